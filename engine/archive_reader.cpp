#include "archive_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codepage.h"

namespace harvelin {

namespace {

// NameLength is at least 1, so no entry is shorter than this.
constexpr int64_t kMinEntrySize = static_cast<int64_t>(kEntryFixedSize) + 1;
// The largest entry (a 32767-byte name) fits many times over.
constexpr int64_t kReadChunk = 1 << 20;

uint16_t PeekNameLength(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

DirectoryStatus WalkArchiveDirectory(const std::string& path, platform::File& file,
                                     ArchiveDirectory& directory, Error& error,
                                     const std::function<void(const EntryHeader&)>& visit) {
    directory = ArchiveDirectory{};
    error = Error();
    file = platform::File();
    auto fail = [&](DirectoryStatus status, Error e = Error()) {
        error = e;
        file = platform::File();
        return status;
    };

    Error e = platform::File::OpenRead(path, file);
    if (e.failed())
        return fail(DirectoryStatus::NotArchive, e);
    e = file.Size(directory.fileSize);
    if (e.failed())
        return fail(DirectoryStatus::NotArchive, e);
    uint8_t head[kArchiveHeaderSize];
    size_t got = 0;
    e = file.Read(head, sizeof head, got);
    if (e.failed())
        return fail(DirectoryStatus::NotArchive, e);
    if (got < sizeof head)
        return fail(DirectoryStatus::NotArchive);
    directory.header = DecodeArchiveHeader(head);
    if (!IsValidArchiveHeader(directory.header))
        return fail(DirectoryStatus::NotArchive);

    // Every entry takes at least kMinEntrySize bytes of the file, so the
    // file's length bounds the count before anything is sized by it.
    const int64_t count = directory.header.EntryCount;
    const int64_t afterHeader = directory.fileSize - static_cast<int64_t>(kArchiveHeaderSize);
    if (count * kMinEntrySize > afterHeader)
        return fail(DirectoryStatus::Truncated);

    // Reads are never longer than the least the rest of the directory can
    // take, so they never go past it and the file ends up at block 0 without
    // seeking back.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(kReadChunk, afterHeader)));
    size_t pos = 0;                                               // next undecoded byte in buffer
    size_t len = 0;                                               // bytes held in buffer
    int64_t consumed = static_cast<int64_t>(kArchiveHeaderSize);  // bytes read from the file
    int64_t left = count;
    int64_t blocks = 0;
    EntryHeader entry;
    while (left > 0) {
        size_t have = len - pos;
        int64_t missing;
        if (have >= 2) {
            auto nameLength = static_cast<int16_t>(PeekNameLength(buffer.data() + pos));
            if (nameLength <= 0)
                return fail(DirectoryStatus::Truncated);
            size_t need = kEntryFixedSize + static_cast<size_t>(nameLength);
            if (have >= need) {
                DecodeEntryHeader(buffer.data() + pos, have, entry);
                pos += need;
                --left;
                visit(entry);
                blocks += std::max<int32_t>(entry.Size, 0);
                continue;
            }
            missing = static_cast<int64_t>(need - have);
        } else {
            missing = kMinEntrySize - static_cast<int64_t>(have);
        }
        int64_t want = missing + (left - 1) * kMinEntrySize;
        if (consumed + want > directory.fileSize)
            return fail(DirectoryStatus::Truncated);

        std::memmove(buffer.data(), buffer.data() + pos, have);
        pos = 0;
        len = have;
        size_t toRead =
            static_cast<size_t>(std::min<int64_t>(want, static_cast<int64_t>(buffer.size() - len)));
        e = file.Read(buffer.data() + len, toRead, got);
        if (e.failed())
            return fail(DirectoryStatus::IoError, e);
        consumed += static_cast<int64_t>(got);
        len += got;
        if (got < toRead)
            return fail(DirectoryStatus::Truncated);  // shrank while being read
    }

    directory.dataOffset = consumed - static_cast<int64_t>(len - pos);
    directory.blocksEnd = directory.dataOffset + blocks;
    return DirectoryStatus::Ok;
}

// A table too large for memory fails like an unreadable directory (7), never
// by an exception through the callers.
DirectoryStatus ReadArchiveDirectory(const std::string& path, platform::File& file,
                                     ArchiveDirectory& directory, Error& error) {
    std::vector<DirectoryEntry> entries;
    bool reserved = false;
    auto keep = [&](const EntryHeader& entry) {
        // The count is bounded by the file's length by now, so the whole table
        // is reserved at once; a count that a large (say, sparse) file allows
        // but memory does not is read without it, growing with the entries.
        if (!reserved) {
            reserved = true;
            try {
                entries.reserve(static_cast<size_t>(directory.header.EntryCount));
            } catch (const std::bad_alloc&) {
            }
        }
        DirectoryEntry row;
        if (!FromAnsi(std::string_view(reinterpret_cast<const char*>(entry.Name.data()),
                                       entry.Name.size()),
                      row.name)) {
            row.name.clear();
            row.nameValid = false;
        }
        row.size = entry.Size;
        row.creationTime = entry.CreationTime;
        row.lastAccessTime = entry.LastAccessTime;
        row.lastWriteTime = entry.LastWriteTime;
        row.attributes = entry.Attributes;
        entries.push_back(std::move(row));
    };
    try {
        DirectoryStatus status = WalkArchiveDirectory(path, file, directory, error, keep);
        // A directory cut short keeps the entries read in full.
        directory.entries = std::move(entries);
        return status;
    } catch (const std::bad_alloc&) {
        directory.entries = std::vector<DirectoryEntry>();
        file = platform::File();
        error = Error(kErrOutOfMemory);
        return DirectoryStatus::IoError;
    }
}

}  // namespace harvelin
