// A folder's names, listed in the order Windows gives them on NTFS.
#pragma once

#include <string>
#include <vector>

#include "errors.h"
#include "file_facts.h"

namespace harvelin::platform {

struct FolderEntry {
    std::string name;
    // Filled only by ListFolderInfo; `statError` is the failure to read them.
    FileInfo info;
    Error statError;
};

// Sorts a folder's entries into name order (NameOrderBefore).
void SortByName(std::vector<FolderEntry>& entries);

// The names in a folder in name order, "." and ".." included as the system
// delivers them.
Error ListFolder(const std::string& path, std::vector<FolderEntry>& entries);
// As ListFolder, and each entry's FileInfo (links followed), read afresh
// relative to the open folder so the kernel walks one name per entry. "." and
// ".." get no FileInfo. A failing entry keeps its error and the listing goes on.
Error ListFolderInfo(const std::string& path, std::vector<FolderEntry>& entries);

}  // namespace harvelin::platform
