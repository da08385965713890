// Calls on files and folders named by path ("/" between parts, UTF-8): their
// facts, their times and attributes, and the few changes the engine makes by
// name. Failures come as the run-time errors a Windows build raises.
#pragma once

#include <cstdint>
#include <string>

#include "errors.h"
#include "file.h"
#include "file_facts.h"

namespace harvelin::platform {

// Follows links; times and attributes as GetFileTimes and GetAttributes give
// them, in one call. ENOENT with a missing folder on the way gives 76, else 53.
Error StatPath(const std::string& path, FileInfo& info);
// True when the path exists, following links, and is not a folder.
bool IsExistingFile(const std::string& path);
bool IsExistingFolder(const std::string& path);

// The times of a file: birth time where the file system keeps one, else the
// last-write time; last access; last write.
Error GetFileTimes(const std::string& path, FileTimes& times);
// Read-only (1) when the owner may not write, hidden (2) for a dot name,
// archive (32) for a regular file, directory (16) for a folder.
Error GetAttributes(const std::string& path, uint32_t& attributes);
// Sets last access and last write; a birth time cannot be set on Linux.
Error SetFileTimes(const std::string& path, const FileTimes& times);
// Read-only clears every write bit, no read-only gives the owner write again.
Error SetAttributes(const std::string& path, uint32_t attributes);

// Refuses (75) to delete a file whose owner-write bit is clear, as Windows
// refuses a read-only file, also for root.
Error DeleteFile(const std::string& path);
// An existing name gives 75, as Windows does.
Error CreateFolder(const std::string& path);
// Replaces `to` atomically; refused (75) when `to` is a read-only file.
Error RenameOver(const std::string& from, const std::string& to);
// A new, empty, unique file beside `target` (same folder), for writing.
Error CreateTempSibling(const std::string& target, std::string& tempPath, File& out);

// True when the running user may create and replace files in the folder.
bool IsWritableFolder(const std::string& path);
// Why the missing folder `path` could not be made, by a look at the nearest
// folder above it that exists: "Read-only file system: /mnt" or
// "Permission denied: /srv" when it cannot take a new folder, "Not a
// directory: ..." when a file stands there; "" when nothing tells.
std::string MissingFolderCause(const std::string& path);

// The drive of an absolute path, as the unpack command checks it: on a system
// of lettered drives the text up to and including the first ":/" ("/C:/" of
// "/C:/dir"), on Linux the leading "/"; "" when the path shows none.
std::string DrivePartOf(const std::string& path);
// Whether `text` names the root of one of the system's drives, one that holds
// no medium included. Linux: true exactly for "/", the text left alone.
// Windows: "x" and "x:" become "x:/" in the caller's text first; any other
// text must end in ":/" (or ":\") and is compared, without case and without
// the engine's leading "/", with the drive roots the system lists.
bool IsDriveRoot(std::string& text);

}  // namespace harvelin::platform
