#include "pack/output.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <new>

#include "cipher_binding.h"
#include "messages.h"

namespace harvelin::pack {

namespace {

Error ShrunkError(const std::string& path) {
    return Error(kErrPastEndOfFile, std::string(messages::kPastEndOfFile) +
                                        "（結合中にファイルが小さくなりました）: " + path);
}

}  // namespace

Error WriteDirectory(platform::File& archive, const ArchiveHeader& header, const PackList& list,
                     const SourceLooks& looks) {
    constexpr size_t kPiece = size_t{1} << 20;
    std::vector<uint8_t> piece(kArchiveHeaderSize);
    piece.reserve(kPiece + kEntryFixedSize + static_cast<size_t>(kMaxNameLength));
    EncodeArchiveHeader(header, piece.data());
    EntryHeader entry;
    std::string name;
    for (size_t i = 0; i < list.size(); ++i) {
        name.assign(list.name(i));
        Error e = StoredName(name, entry.Name);
        if (e.failed())
            return e;
        entry.NameLength = static_cast<int16_t>(entry.Name.size());
        entry.Size = looks.sizes[i];
        if (!looks.stamps.empty()) {
            const SourceLooks::Stamp& stamp = looks.stamps[i];
            entry.CreationTime = stamp.times.creation;
            entry.LastAccessTime = stamp.times.lastAccess;
            entry.LastWriteTime = stamp.times.lastWrite;
            entry.Attributes = stamp.attributes;
        }
        AppendEntryHeader(piece, entry);
        if (piece.size() >= kPiece) {
            e = archive.Write(piece.data(), piece.size());
            if (e.failed())
                return e;
            piece.clear();
        }
    }
    return archive.Write(piece.data(), piece.size());
}

// Where a block's bytes come from: its source file, opened when they are
// first needed, or the pieces the readers read ahead.
class BlockSource {
  public:
    BlockSource(platform::FolderCache& cache, const SourceRecord& source, size_t entry, bool ahead)
        : m_cache(cache), m_source(source), m_entry(entry), m_ahead(ahead) {}

    const SourceRecord& source() const { return m_source; }
    size_t entry() const { return m_entry; }
    bool ahead() const { return m_ahead; }
    // From here on the bytes are read here.
    void ReadHere() { m_ahead = false; }
    platform::File& file() { return m_in; }
    // Whether the file was opened here, so the last of its bytes were read here.
    bool opened() const { return m_open; }

    Error Open() {
        Error e = m_cache.OpenRead(m_source.path(), m_in);
        if (e.failed())
            return e.WithPath(m_source.path());
        m_open = true;
        return Error();
    }

    // Read failures as the kernel copy gives them, without the path.
    void BareReadFailures() { m_bare = true; }

    // `count` bytes from `offset`; opens the file first when a reader had it.
    Error Read(uint8_t* at, size_t count, int64_t offset, size_t& got) {
        got = 0;
        if (!m_open) {
            Error e = Open();
            if (e.failed())
                return e;
            m_position = 0;
        }
        if (m_position != offset) {
            Error e = m_in.Seek(offset);
            if (e.failed())
                return e.WithPath(m_source.path());
            m_position = offset;
        }
        Error e = m_in.Read(at, count, got);
        m_position += static_cast<int64_t>(got);
        return e.failed() && !m_bare ? e.WithPath(m_source.path()) : e;
    }

  private:
    platform::FolderCache& m_cache;
    const SourceRecord& m_source;
    size_t m_entry;
    bool m_ahead;
    platform::File m_in;
    bool m_open = false;
    bool m_bare = false;
    int64_t m_position = 0;
};

// The failure of a block, after the bytes before it went out (or failed
// first, as they would have without the buffer).
Error ArchiveOutput::Fail(const Error& error) {
    Error e = Flush();
    return e.failed() ? e : error;
}

Error ArchiveOutput::AppendBlock(platform::FolderCache& cache, const SourceRecord& source,
                                 size_t entry) {
    const BlockWay way = m_plan.WayOf(source.size);
    const bool ahead = m_ahead != nullptr && m_ahead->running() && way != BlockWay::Alone;
    BlockSource in(cache, source, entry, ahead);
    m_aheadPieces = 0;
    m_lastAheadChanged = false;
    Error e;
    if (!ahead) {
        e = in.Open();
        if (e.failed())
            return Fail(e);
    } else if (source.size == 0) {
        e = TakeEmpty(in);
        if (e.failed())
            return e;
    }
    e = AppendPieces(in, way, ahead);
    if (e.failed())
        return e;
    if (ChangedWhileRead(cache, in))
        m_changed.push_back(entry);
    FileDone();
    return Error();
}

// Whether the block's file changed since the first pass. Read here, its
// own descriptor says; read by one reader in one piece, that reader's
// look after its read; read in several pieces, perhaps at once and out of
// order, a look once the last is in.
bool ArchiveOutput::ChangedWhileRead(platform::FolderCache& cache, BlockSource& in) {
    const SourceRecord& source = in.source();
    if (in.opened())
        return ChangedSinceLook(in.file(), source.changeStamp, source.size);
    if (m_aheadPieces <= 1)
        return m_lastAheadChanged;
    platform::FileInfo info;
    return cache.Stat(source.path(), info).ok() &&
           (info.changeStamp != source.changeStamp || info.size != source.size);
}

Error ArchiveOutput::Flush() {
    if (m_used == 0)
        return Error();
    size_t written = 0;
    Error e = m_file.Write(m_buffer, m_used, written);
    m_start += static_cast<int64_t>(written);
    if (e.failed()) {
        ReportWritten();
        return e;
    }
    m_used = 0;
    ReportWritten();
    // The next bytes are in the next buffer the readers filled.
    if (m_ahead != nullptr && m_buffer != m_ownBuffer && m_ahead->running()) {
        m_ahead->Release(m_buffer);
        m_buffer = nullptr;
    }
    return Error();
}

void ArchiveOutput::FileDone() {
    if (m_used == 0 && m_pending.empty())
        m_steps.FileDone();
    else
        m_pending.push_back(End());
}

// Files whose last byte is now in the archive.
void ArchiveOutput::ReportWritten() {
    size_t done = 0;
    while (done < m_pending.size() && m_pending[done] <= m_start) {
        m_steps.FileDone();
        ++done;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(done));
}

// The block piece by piece as the plan lays it out. Past each whole MiB of
// the file the bar moves by the bytes written and a cancel is seen, so that
// a large file is no silent stretch.
Error ArchiveOutput::AppendPieces(BlockSource& in, BlockWay way, bool ahead) {
    const SourceRecord& source = in.source();
    if (way == BlockWay::Copied && ahead)
        in.BareReadFailures();
    const int64_t fileStart = End();
    std::unique_ptr<uint8_t[]> own;
    int64_t done = 0;
    int64_t nextCheck = kProgressPiece;
    while (done < source.size) {
        if (done >= nextCheck) {
            nextCheck = (done / kProgressPiece + 1) * kProgressPiece;
            if (m_pending.empty())
                m_steps.Within(m_start - fileStart, source.size);
            if (StopRequested(m_cancel))
                return Error(kErrUserInterrupt);
        }
        const PiecePlace place = m_plan.Place(source.size, done, m_used);
        Error e;
        if (place.writeBefore)
            e = Flush();
        if (e.failed())
            return e;
        if (way == BlockWay::Alone) {
            e = WriteAlone(in, place.length, done, own);
        } else if (way == BlockWay::Copied && !ahead) {
            e = CopyPiece(in, static_cast<int64_t>(place.length));
        } else {
            e = TakePiece(in, place, done, way == BlockWay::Enciphered);
            if (e.ok() && place.writeAfter)
                e = Flush();
        }
        if (e.failed())
            return e;
        done += static_cast<int64_t>(place.length);
    }
    return Error();
}

// The readers stop, and everything from here on is read here, into the
// buffer being filled (or this output's own when it has just written one).
void ArchiveOutput::ReadHereOn(BlockSource& in) {
    m_ahead->Stop();
    if (m_buffer == nullptr)
        m_buffer = m_ownBuffer;
    in.ReadHere();
}

// The next piece from the readers, when it was read whole. The readers walk
// the same plan, so it is this piece, where the plan puts it.
bool ArchiveOutput::TakeAhead([[maybe_unused]] const BlockSource& in, const PiecePlace& place,
                              [[maybe_unused]] int64_t offset) {
    AheadPiece piece;
    if (!m_ahead->Next(piece) || !piece.ok)
        return false;
    assert(piece.entry == in.entry() && piece.fileOffset == offset && piece.length == place.length);
    m_lastAheadChanged = piece.changed;
    ++m_aheadPieces;
    if (place.length == 0)
        return true;
    if (m_buffer == nullptr)
        m_buffer = piece.buffer;
    assert(piece.buffer == m_buffer && piece.at == place.at && place.at == m_used);
    return true;
}

// An empty file read ahead was only opened; one that could not be is opened here.
Error ArchiveOutput::TakeEmpty(BlockSource& in) {
    if (TakeAhead(in, m_plan.Place(0, 0, m_used), 0))
        return Error();
    ReadHereOn(in);
    Error e = in.Open();
    return e.failed() ? Fail(e) : e;
}

// The piece's bytes at the end of the buffer, enciphered when `enciphered`,
// and m_used past them: as a reader placed them, or read here. A read that
// fails or comes short fails the block; the bytes it got count when plain.
Error ArchiveOutput::TakePiece(BlockSource& in, const PiecePlace& place, int64_t offset,
                               bool enciphered) {
    const size_t want = place.length;
    if (in.ahead()) {
        if (TakeAhead(in, place, offset)) {
            m_used += want;
            return Error();
        }
        ReadHereOn(in);
    }
    uint8_t* at = m_buffer + m_used;
    size_t got = 0;
    Error e = in.Read(at, want, offset, got);
    if (!enciphered)
        m_used += got;
    if (e.failed())
        return Fail(e);
    if (got < want)
        return Fail(ShrunkError(in.source().path()));
    if (enciphered) {
        e = CallVorlix(at, static_cast<uint32_t>(want), m_key->bytes.data(), m_key->length(), 0);
        if (e.failed())
            return Fail(e);
        m_used += want;
    }
    return Error();
}

// By the kernel's copy, straight from the file to the archive.
Error ArchiveOutput::CopyPiece(BlockSource& in, int64_t want) {
    int64_t copied = 0;
    Error e = m_file.CopyFrom(in.file(), want, copied);
    m_start += copied;
    if (e.failed())
        return e;
    return copied < want ? ShrunkError(in.source().path()) : Error();
}

// Through the block's own buffer, as long as its first (and longest) piece.
Error ArchiveOutput::WriteAlone(BlockSource& in, size_t want, int64_t offset,
                                std::unique_ptr<uint8_t[]>& own) {
    if (!own) {
        own.reset(new (std::nothrow) uint8_t[want]);
        if (!own)
            return Error(kErrOutOfMemory);
    }
    size_t got = 0;
    Error e = in.Read(own.get(), want, offset, got);
    if (e.failed())
        return Fail(e);
    if (got < want)
        return Fail(ShrunkError(in.source().path()));
    e = CallVorlix(own.get(), static_cast<uint32_t>(want), m_key->bytes.data(), m_key->length(), 0);
    if (e.failed())
        return Fail(e);
    e = m_file.Write(own.get(), want);
    if (e.failed())
        return e;
    m_start += static_cast<int64_t>(want);
    return Error();
}

}  // namespace harvelin::pack
