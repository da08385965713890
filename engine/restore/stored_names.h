// The stored names of a restore's entries as paths beneath its destination.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "archive_reader.h"

namespace harvelin {

// A safe stored name may separate its parts with "/" as well as "\"; both
// make a path, so both split it here, and no part is ever handed on with a
// separator inside, which the system would resolve through links.
constexpr const char* kSeparators = "\\/";

std::string BackslashesToSlashes(std::string text);

// A stored name decides a path, so it must stay below the destination: no
// empty name, no leading separator, no drive ("X:" at the start), no empty,
// "." or ".." part, whichever of "\" and "/" separates the parts, and no NUL,
// which would cut the path short. The name is decoded text, so the second
// byte of a kanji such as 表 (95 5C) is never taken for a separator.
bool IsSafeStoredName(const EntryView& entry);

// Orders names as they are stored: "/" and "\\" both separate, so they compare alike.
int CompareAsStored(std::string_view a, std::string_view b);
// The folder levels of a prefix: one per separator, each ending a level.
size_t LevelCount(std::string_view prefix);
// The levels two prefixes share from their start, "/" and "\\" read alike.
size_t SharedLevels(std::string_view a, std::string_view b);
// Where the level `level` (from 0) of a prefix ends: the position of its separator.
size_t LevelEnd(std::string_view prefix, size_t level);
// The folder part of a stored name, "" for none.
std::string_view FolderPart(std::string_view name);
// The last part of a stored name.
std::string_view LeafPart(std::string_view name);

// Whether entry i is restored: all are without `only`, else those it marks.
inline bool IsWanted(const std::vector<bool>* only, size_t i) {
    return only == nullptr || (i < only->size() && (*only)[i]);
}

// What the names of an archive's entries say before anything is made.
struct StoredNames {
    std::vector<bool> safe;  // see IsSafeStoredName
    // A name stored twice meets its own first copy: it is looked at as usual.
    std::vector<bool> storedTwice;
    // The folder prefixes of the wanted entries in order of first
    // appearance; a prefix equal to the one just before is not repeated.
    // Unsafe names contribute none.
    std::vector<std::string> folders;

    // `only`, when given, marks the entries to be restored.
    void Read(const EntryTable& entries, const std::vector<bool>* only);

  private:
    void FindStoredTwice(const EntryTable& entries);
};

}  // namespace harvelin
