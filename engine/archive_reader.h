// Reads an archive's header and directory, for the extractor, the contents
// list and the command line. The data blocks are not touched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

// The header at the start of `path`, for a command that needs to know only
// whether the archive is enciphered: false when the file cannot be opened or
// read, is shorter than a header, or breaks the header's rules.
bool ProbeArchiveHeader(const std::string& path, ArchiveHeader& header);

// Opens `path`, checks the header and reads the whole directory, leaving
// `file` positioned at block 0. Truncated also covers a directory that the
// file's length cannot hold (an EntryCount or NameLength larger than what
// follows, a NameLength below 0), so a crafted header never makes it
// allocate without bound. A NameLength of 0 is an entry with an empty name
// (nameValid stays true), which no name check lets through. A whole directory is Ok even when the
// blocks run past the end of the file: compare blocksEnd with fileSize. On any other status `file`
// is closed and `header` holds what the file's first 21 bytes gave (when it had them); NotArchive
// carries the open error, if any.
DirectoryStatus ReadArchiveDirectory(const std::string& path, platform::File& file,
                                     ArchiveDirectory& directory, Error& error);

// The same reading with the same rules, handing each entry to `visit` as it is
// decoded instead of keeping a table (directory.entries stays empty), for a
// listing that only passes the entries on. When `visit` returns false the
// walk ends there with IoError and no error of its own.
DirectoryStatus WalkArchiveDirectory(const std::string& path, platform::File& file,
                                     ArchiveDirectory& directory, Error& error,
                                     const std::function<bool(const EntryHeader&)>& visit);

// One entry of an EntryTable, as DirectoryEntry has it; `name` stays valid as
// long as the table does.
struct EntryView {
    std::string_view name;
    bool nameValid = true;
    int32_t size = 0;
    uint64_t creationTime = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint32_t attributes = 0;
};

// The directory as a restore keeps it, compact for archives of millions of
// entries: 16 bytes an entry and its decoded name in one shared arena, plus 32
// bytes for times and attributes only when the archive carries them
// (OptionTimes); without them they read as 0, as such an archive stores them.
class EntryTable {
  public:
    size_t size() const { return m_rows.size(); }
    EntryView operator[](size_t i) const;
    std::string_view name(size_t i) const;
    // Replaces the name of entry i (a name the user typed); the old text is
    // left in the arena.
    void Rename(size_t i, std::string_view name);

    // For the reader: sizes the table for `count` entries; adds one.
    void Reserve(size_t count, bool withTimes);
    void Add(const EntryHeader& entry);

  private:
    struct Row {
        uint32_t chunk;
        uint32_t offset;
        uint32_t length;  // kInvalidName set when the stored bytes were not code page 932
        int32_t size;
    };
    struct Times {
        uint64_t creation;
        uint64_t lastAccess;
        uint64_t lastWrite;
        uint32_t attributes;
    };
    static constexpr uint32_t kInvalidName = 0x80000000u;
    // Where `length` bytes of name go: the end of the last chunk, or a new one.
    char* Place(size_t length, Row& row);

    std::vector<Row> m_rows;
    std::vector<Times> m_times;
    bool m_withTimes = false;
    // Fixed chunks, never moved, so views of names stay valid while names are added.
    std::vector<std::unique_ptr<char[]>> m_chunks;
    size_t m_chunkUsed = 0;
    size_t m_chunkLength = 0;
    std::string m_decoded;  // reused by Add
};

// As ReadArchiveDirectory, the entries going into `table` instead
// (directory.entries stays empty). Times are kept when the header carries
// OptionTimes.
DirectoryStatus ReadEntryTable(const std::string& path, platform::File& file,
                               ArchiveDirectory& directory, EntryTable& table, Error& error);

}  // namespace harvelin
