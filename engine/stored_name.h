// Whether a name can go into an archive and come out of one: the rule every
// pack list, folder scan, writer and extractor decision follows.
#pragma once

#include <string_view>

namespace harvelin {

// A name the pack list may hold, with "/" between its parts: not empty, no
// "\" of its own (it would read back as a separator) and held by code page
// 932. A drop takes only such names, and a folder holding an entry of
// another name fails its scan.
bool IsStorableName(std::string_view name);

// A name the writer stores: a storable name's "\" rule, and a place below
// the folder it is restored into (not absolute, no drive, no empty, "." or
// ".." part). The code page and the length are the writer's own checks,
// since they fail with numbers of their own.
bool IsStorableRelativeName(std::string_view name);

// A stored name the extractor may place, "\" or "/" between its parts: one
// that read as code page 932 and stays below the destination.
bool IsRestorableName(std::string_view name, bool readAsAnsi);

}  // namespace harvelin
