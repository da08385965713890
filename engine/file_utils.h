// Small path procedures shared by the engine and the windows. None shows a message.
#pragma once

#include <string>
#include <string_view>

namespace harvelin {

// True when the path names an existing file (links followed); folders,
// missing paths and the empty text give false.
bool FileExists(const std::string& path);

// The part after the last "/"; the whole path without one; "" when it ends in "/".
std::string FileNameOf(const std::string& path);

// True for a relative name that stays below the folder it is joined to: not
// empty, no NUL, no drive ("X:" at the start), and no empty, "." or ".." part,
// whichever of "\" and "/" separates the parts. The writer refuses to store
// any other name and the extractor to place one.
bool IsContainedRelativeName(std::string_view name);

// Creates every missing folder level of the path, never trying the root "/".
// True when no failure was remembered or the latest failure was 75 (the name
// is taken, or access refused) or 52 (a name the file system rejects).
bool MakeFolderPath(const std::string& path);

// True when the text names the root of one of the system's drives
// (platform::IsDriveRoot): exactly "/" on Linux, the text left as it is.
bool IsValidDrive(std::string& text);

// Rounds half to even, as the conversions of the design do.
int RoundHalfEven(double value);

}  // namespace harvelin
