// Reads an archive's header and directory, for the extractor, the contents
// list and the command line. The data blocks are not touched.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive_format.h"
#include "errors.h"
#include "platform/platform.h"

namespace harvelin {

struct DirectoryEntry {
    std::string name;       // UTF-8, "\" between parts as stored
    bool nameValid = true;  // false when the stored bytes are not code page 932
    int32_t size = 0;
    uint64_t creationTime = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint32_t attributes = 0;
};

enum class DirectoryStatus {
    Ok,
    NotArchive,  // the header breaks a reader rule, or the file is too short for one
    Truncated,   // the file ends before the directory is complete
    IoError,     // see `error`
};

struct ArchiveDirectory {
    ArchiveHeader header;
    std::vector<DirectoryEntry> entries;
    int64_t dataOffset = 0;  // where block 0 begins
    int64_t blocksEnd = 0;   // dataOffset + every Size: the length a whole archive has
    int64_t fileSize = 0;
};

// Opens `path`, checks the header and reads the whole directory, leaving
// `file` positioned at block 0. Truncated also covers a directory that the
// file's length cannot hold (an EntryCount or NameLength larger than what
// follows, a NameLength not positive), so a crafted header never makes it
// allocate without bound. A whole directory is Ok even when the blocks run
// past the end of the file: compare blocksEnd with fileSize. On any other
// status `file` is closed and `header` holds what the file's first 21 bytes
// gave (when it had them); NotArchive carries the open error, if any.
DirectoryStatus ReadArchiveDirectory(const std::string& path, platform::File& file,
                                     ArchiveDirectory& directory, Error& error);

// The same reading with the same rules, handing each entry to `visit` as it is
// decoded instead of keeping a table (directory.entries stays empty), for a
// listing that only passes the entries on.
DirectoryStatus WalkArchiveDirectory(const std::string& path, platform::File& file,
                                     ArchiveDirectory& directory, Error& error,
                                     const std::function<void(const EntryHeader&)>& visit);

}  // namespace harvelin
