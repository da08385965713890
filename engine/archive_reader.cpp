#include "archive_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codepage.h"
#include "options.h"

namespace harvelin {

namespace {

// A NameLength of 0 makes an entry of its own (with no usable name, refused
// where it would be used), so no entry is shorter than its fixed fields.
constexpr int64_t kMinEntrySize = static_cast<int64_t>(kEntryFixedSize);
// The largest entry (a 32767-byte name) fits many times over.
constexpr int64_t kReadChunk = 1 << 20;

uint16_t PeekNameLength(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The 21 bytes at the file's position as a header; `whole` false for a file
// that ends before them.
Error ReadHeader(platform::File& file, ArchiveHeader& header, bool& whole) {
    uint8_t head[kArchiveHeaderSize];
    size_t got = 0;
    Error e = file.Read(head, sizeof head, got);
    whole = e.ok() && got == sizeof head;
    if (whole)
        header = DecodeArchiveHeader(head);
    return e;
}

}  // namespace

bool ProbeArchiveHeader(const std::string& path, ArchiveHeader& header) {
    platform::File file;
    bool whole = false;
    return platform::File::OpenRead(path, file).ok() && ReadHeader(file, header, whole).ok() &&
           whole && IsValidArchiveHeader(header);
}

DirectoryStatus WalkArchiveDirectory(const std::string& path, platform::File& file,
                                     ArchiveDirectory& directory, Error& error,
                                     const std::function<bool(const EntryHeader&)>& visit) {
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
    bool whole = false;
    e = ReadHeader(file, directory.header, whole);
    if (e.failed())
        return fail(DirectoryStatus::NotArchive, e);
    if (!whole || !IsValidArchiveHeader(directory.header))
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
            if (nameLength < 0)
                return fail(DirectoryStatus::Truncated);
            size_t need = kEntryFixedSize + static_cast<size_t>(nameLength);
            if (have >= need) {
                DecodeEntryHeader(buffer.data() + pos, have, entry);
                pos += need;
                --left;
                if (!visit(entry))
                    return fail(DirectoryStatus::IoError);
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
        size_t got = 0;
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
        return true;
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

namespace {

// Names are kept in chunks of this many bytes; a longer name gets its own.
constexpr size_t kNameChunk = size_t{1} << 20;

}  // namespace

std::string_view EntryTable::name(size_t i) const {
    const Row& row = m_rows[i];
    return std::string_view(m_chunks[row.chunk].get() + row.offset, row.length & ~kInvalidName);
}

EntryView EntryTable::operator[](size_t i) const {
    const Row& row = m_rows[i];
    EntryView view;
    const size_t length = row.length & ~kInvalidName;
    view.name = std::string_view(m_chunks[row.chunk].get() + row.offset, length);
    view.nameValid = (row.length & kInvalidName) == 0;
    view.size = row.size;
    if (m_withTimes) {
        const Times& times = m_times[i];
        view.creationTime = times.creation;
        view.lastAccessTime = times.lastAccess;
        view.lastWriteTime = times.lastWrite;
        view.attributes = times.attributes;
    }
    return view;
}

char* EntryTable::Place(size_t length, Row& row) {
    if (m_chunks.empty() || m_chunkLength - m_chunkUsed < length) {
        m_chunkLength = std::max(kNameChunk, length);
        m_chunks.emplace_back(new char[m_chunkLength]);
        m_chunkUsed = 0;
    }
    row.chunk = static_cast<uint32_t>(m_chunks.size() - 1);
    row.offset = static_cast<uint32_t>(m_chunkUsed);
    row.length = static_cast<uint32_t>(length);
    char* at = m_chunks.back().get() + m_chunkUsed;
    m_chunkUsed += length;
    return at;
}

void EntryTable::Rename(size_t i, std::string_view name) {
    Row& row = m_rows[i];
    std::memcpy(Place(name.size(), row), name.data(), name.size());
}

void EntryTable::Reserve(size_t count, bool withTimes) {
    m_withTimes = withTimes;
    m_rows.reserve(count);
    if (withTimes)
        m_times.reserve(count);
}

void EntryTable::Add(const EntryHeader& entry) {
    Row row{};
    const bool valid = FromAnsi(
        std::string_view(reinterpret_cast<const char*>(entry.Name.data()), entry.Name.size()),
        m_decoded);
    if (!valid)
        m_decoded.clear();
    std::memcpy(Place(m_decoded.size(), row), m_decoded.data(), m_decoded.size());
    if (!valid)
        row.length |= kInvalidName;
    row.size = entry.Size;
    m_rows.push_back(row);
    if (m_withTimes) {
        m_times.push_back(
            {entry.CreationTime, entry.LastAccessTime, entry.LastWriteTime, entry.Attributes});
    }
}

DirectoryStatus ReadEntryTable(const std::string& path, platform::File& file,
                               ArchiveDirectory& directory, EntryTable& table, Error& error) {
    table = EntryTable();
    bool reserved = false;
    auto keep = [&](const EntryHeader& entry) {
        // As ReadArchiveDirectory: reserved at once for the count the file's
        // length allows, grown entry by entry when memory refuses that.
        if (!reserved) {
            reserved = true;
            try {
                table.Reserve(static_cast<size_t>(directory.header.EntryCount),
                              ReaderHasTimes(directory.header.OptionFlags));
            } catch (const std::bad_alloc&) {
                table.Reserve(0, ReaderHasTimes(directory.header.OptionFlags));
            }
        }
        table.Add(entry);
        return true;
    };
    try {
        return WalkArchiveDirectory(path, file, directory, error, keep);
    } catch (const std::bad_alloc&) {
        table = EntryTable();
        file = platform::File();
        error = Error(kErrOutOfMemory);
        return DirectoryStatus::IoError;
    }
}

}  // namespace harvelin
