// Where a restore puts its entries: the destination opened once, the folders
// the stored names need made once, and each entry's folder reached beneath it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive_reader.h"
#include "errors.h"
#include "platform/platform.h"

namespace harvelin {

class NamingBatch;
struct StoredNames;

class Destination {
  public:
    // `path` ends in "/".
    explicit Destination(const std::string& path) : m_path(path) {}

    const std::string& path() const { return m_path; }
    bool isOpen() const { return m_folder.isOpen(); }
    // Every entry is placed beneath the destination as opened once, never
    // through a link found there.
    const platform::Folder& folder() const { return m_folder; }

    // Opens the destination and makes the folders `names` needs; returns the
    // latest failure, as making every level of every prefix in turn ends.
    Error MakeFolders(const StoredNames& names);
    // Once the folders are made: which entries lie in one of them with a
    // name stored once. Nothing was in those folders before, so such a name
    // can only be new.
    std::vector<bool> EntriesInMadeFolders(const EntryTable& entries,
                                           const StoredNames& names) const;

    // The open folder of a stored name beneath the destination, and its last
    // part; null with `error` when it cannot be reached. A folder left for
    // another is kept by `batch` while files made in it wait there.
    const platform::Folder* EntryFolder(std::string_view storedName, std::string& leaf,
                                        Error& error, NamingBatch& batch);
    // The folder of a name the user typed, with its last part in `leaf`: like
    // the destination, a typed path is the user's, taken as it reads, links
    // and all.
    const platform::Folder* TypedFolder(const std::string& typedName, std::string& leaf,
                                        Error& error);

  private:
    const std::string& m_path;
    platform::Folder m_folder;
    Error m_openError;
    // The folders this run made (their stored prefixes).
    std::unordered_set<std::string_view> m_made;
    // Entries of one folder follow one another, so the folder of the
    // previous entry stays open, known by its stored prefix.
    platform::Folder m_entryFolder;
    std::string m_entryPrefix;
    platform::Folder m_parentFolder;  // the folder above m_entryFolder
    std::string m_parentPrefix;
    platform::Folder m_typedFolder;
};

}  // namespace harvelin
