#include "block_copy.h"

#include <algorithm>
#include <new>

#include "cipher_binding.h"
#include "progress_steps.h"

namespace harvelin {

namespace {

// Enciphered blocks move in pieces of about this many bytes (see CipherPieceLength).
constexpr size_t kCipherPieceTarget = size_t{1} << 20;

}  // namespace

Error DecipherInPlace(const CipherKey& key, uint8_t* data, size_t size) {
    return CallVorlix(data, static_cast<uint32_t>(size), key.bytes.data(), key.length(), 1);
}

void ApplyTimes(const EntryView& entry, platform::File& out) {
    platform::FileTimes times;
    times.creation = entry.creationTime;
    times.lastAccess = entry.lastAccessTime;
    times.lastWrite = entry.lastWriteTime;
    out.SetTimes(times);
    out.SetAttributes(entry.attributes);
}

Error BlockCopier::Copy(platform::File& out, size_t i, int32_t size, int64_t blockStart,
                        const Between& between, Error& cipherFailure) {
    if (size == 0)
        return Error();
    if (size <= kSmallBlock)
        return CopySmallBlock(out, i, size, blockStart, cipherFailure);
    if (m_key != nullptr)
        return DecipherBlock(out, size, blockStart, between, cipherFailure);
    return CopyLargeBlock(out, size, blockStart, between);
}

// A plain block is moved by the kernel without passing through a buffer here.
Error BlockCopier::CopyLargeBlock(platform::File& out, int32_t size, int64_t blockStart,
                                  const Between& between) {
    Error e = MoveTo(blockStart);
    if (e.failed())
        return e;
    m_position = -1;  // known again only when the whole block has moved
    // Piece by piece, so that a stop is seen and the bar moves within a large file.
    int64_t done = 0;
    while (done < size) {
        if (done > 0 && between(done, size))
            return Error(kErrUserInterrupt);
        const int64_t want = std::min<int64_t>(size - done, kProgressPiece);
        int64_t copied = 0;
        e = out.CopyFrom(m_archive, want, copied);
        if (e.failed())
            return e;
        if (copied != want)
            return PastEndOfFile();
        done += copied;
    }
    m_position = blockStart + size;
    return Error();
}

// A small block comes from the batch in memory, read first when the batch
// does not hold it; deciphered there in one call (each block is used once).
Error BlockCopier::CopySmallBlock(platform::File& out, size_t i, int32_t size, int64_t blockStart,
                                  Error& cipherFailure) {
    auto held = [&] {
        return m_batchLength > 0 && blockStart >= m_batchStart &&
               blockStart + size <= m_batchStart + static_cast<int64_t>(m_batchLength);
    };
    if (!held()) {
        Error e = FillBatch(i, blockStart);
        if (e.failed())
            return e;
        if (!held())
            return PastEndOfFile();  // the archive shrank during the run
    }
    uint8_t* data = m_buffer.get() + (blockStart - m_batchStart);
    if (m_key != nullptr) {
        if (Error e = DecipherInPlace(*m_key, data, static_cast<size_t>(size)); e.failed())
            cipherFailure = e;
    }
    return out.Write(data, static_cast<size_t>(size));
}

// Reads block i and the small blocks that follow it, as far as one batch
// holds; the directory gives their sizes, and blocks lie one after another.
Error BlockCopier::FillBatch(size_t i, int64_t blockStart) {
    m_batchLength = 0;
    Error e = ReserveBuffer(kBatchLength);
    if (e.failed())
        return e;
    int64_t end = blockStart;
    for (size_t j = i; j < m_entries.size(); ++j) {
        const int64_t size = std::max<int32_t>(m_entries[j].size, 0);
        if (size > kSmallBlock || end - blockStart + size > static_cast<int64_t>(kBatchLength))
            break;
        end += size;
    }
    end = std::min(end, m_fileSize);
    e = MoveTo(blockStart);
    if (e.failed())
        return e;
    size_t got = 0;
    e = m_archive.Read(m_buffer.get(), static_cast<size_t>(end - blockStart), got);
    if (e.failed()) {
        m_position = -1;
        return e;
    }
    m_position = blockStart + static_cast<int64_t>(got);
    m_batchStart = blockStart;
    m_batchLength = got;
    return Error();
}

// A larger enciphered block passes through one piece buffer, piece by piece.
// A cipher call that cannot be made leaves the whole block as read (no later
// piece is tried), which is then written so.
Error BlockCopier::DecipherBlock(platform::File& out, int32_t size, int64_t blockStart,
                                 const Between& between, Error& cipherFailure) {
    const size_t pieceLength = CipherPieceLength(m_key->length(), size, kCipherPieceTarget);
    m_batchLength = 0;  // the piece takes the batch's buffer
    Error e = ReserveBuffer(pieceLength);
    if (e.failed())
        return e;
    e = MoveTo(blockStart);
    if (e.failed())
        return e;
    m_position = -1;  // known again only when the whole block has moved
    bool decipher = true;
    size_t left = static_cast<size_t>(size);
    int64_t nextCheck = kProgressPiece;
    while (left > 0) {
        // Past each whole MiB of the block: the bar by the bytes written, and a check.
        const int64_t done = size - static_cast<int64_t>(left);
        if (done >= nextCheck) {
            nextCheck = (done / kProgressPiece + 1) * kProgressPiece;
            if (between(done, size))
                return Error(kErrUserInterrupt);
        }
        const size_t want = std::min(left, pieceLength);
        size_t got = 0;
        e = m_archive.Read(m_buffer.get(), want, got);
        if (e.failed())
            return e;
        if (got != want)
            return PastEndOfFile();
        if (decipher) {
            e = DecipherInPlace(*m_key, m_buffer.get(), want);
            if (e.failed()) {
                cipherFailure = e;
                decipher = false;
            }
        }
        e = out.Write(m_buffer.get(), want);
        if (e.failed())
            return e;
        left -= want;
    }
    m_position = blockStart + size;
    return Error();
}

// Seeks only when the archive is not at the block already.
Error BlockCopier::MoveTo(int64_t blockStart) {
    if (m_position == blockStart)
        return Error();
    Error e = m_archive.Seek(blockStart);
    m_position = e.ok() ? blockStart : -1;
    return e;
}

Error BlockCopier::ReserveBuffer(size_t length) {
    if (m_bufferLength >= length)
        return Error();
    length = std::max(length, kBatchLength);
    m_buffer.reset();
    m_bufferLength = 0;
    m_buffer.reset(new (std::nothrow) uint8_t[length]);
    if (!m_buffer)
        return Error(kErrOutOfMemory);
    m_bufferLength = length;
    return Error();
}

}  // namespace harvelin
