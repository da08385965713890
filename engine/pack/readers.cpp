#include "pack/readers.h"

#include <algorithm>

#include "cipher_binding.h"
#include "run/run_options.h"

namespace harvelin::pack {

namespace {

// A reader takes this many pieces, or this many bytes, at a time.
constexpr size_t kJobPieces = 32;
constexpr size_t kJobBytes = size_t{256} << 10;
// Per reader: output buffers in the pool, and pieces planned ahead.
constexpr size_t kBuffersPerWorker = 2;
constexpr size_t kPiecesAheadPerWorker = 4096;
// Pieces the output takes from the window at most in one go.
constexpr size_t kMostTaken = 256;

}  // namespace

// About how many jobs the list holds: no more readers than that.
size_t ReadAhead::Estimate() const {
    size_t pieces = 0;
    int64_t bytes = 0;
    for (int32_t size : m_looks.sizes) {
        if (!m_plan.ThroughBuffers(size))
            continue;
        ++pieces;
        bytes += size;
    }
    if (pieces == 0)
        return 0;
    const int64_t jobs =
        static_cast<int64_t>(pieces / kJobPieces) + bytes / static_cast<int64_t>(kJobBytes) + 1;
    return static_cast<size_t>(std::min<int64_t>(jobs, kMaxThreads));
}

void ReadAhead::Start(size_t readers) {
    // One job is read as fast by the output as by a reader.
    const size_t jobs = Estimate();
    if (jobs < 2)
        return;
    readers = std::min(readers, jobs);
    if (readers == 0)
        return;
    const size_t buffers = 2 + kBuffersPerWorker * readers;
    for (size_t b = 0; b < buffers; ++b) {
        OutputBuffer buffer = NewOutputBuffer();
        if (!buffer)
            break;
        m_free.push_back(buffer.get());
        m_buffers.push_back(std::move(buffer));
    }
    // Two buffers at least: one the output fills while the next is read.
    if (m_buffers.size() < 2)
        return;
    m_mostAhead = kPiecesAheadPerWorker * readers;
    m_halt = false;
    // Fewer readers, or none: the output reads for itself.
    m_pool.Start(
        readers, [this](size_t) { Work(); }, [this] { Halt(); });
}

void ReadAhead::Halt() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_halt = true;
    }
    m_room.notify_all();
}

void ReadAhead::Stop() {
    if (m_pool.empty())
        return;
    m_pool.Stop();
    m_pieces.clear();
    m_taken.clear();
    m_nextTaken = 0;
}

// The piece after the last planned; false when none can be planned now (no
// buffer free, or the plan is complete). Called with m_lock held.
bool ReadAhead::PlanPiece() {
    const size_t count = m_looks.sizes.size();
    while (m_planEntry < count) {
        const int32_t size = m_looks.sizes[m_planEntry];
        const PiecePlace place = m_plan.Place(size, m_planDone, m_planUsed);
        if (place.writeBefore) {
            m_planBuffer = nullptr;
            m_planUsed = 0;
        }
        if (!m_plan.ThroughBuffers(size)) {
            // The output writes it for itself, after writing its buffer out.
            ++m_planEntry;
            m_planDone = 0;
            continue;
        }
        if (place.length > 0 && m_planBuffer == nullptr) {
            if (m_free.empty())
                return false;
            m_planBuffer = m_free.back();
            m_free.pop_back();
        }
        AheadPiece piece;
        piece.entry = m_planEntry;
        if (place.length > 0) {
            piece.buffer = m_planBuffer;
            piece.at = static_cast<uint32_t>(place.at);
            piece.length = static_cast<uint32_t>(place.length);
            piece.fileOffset = static_cast<int32_t>(m_planDone);
        }
        m_planUsed = place.usedAfter();
        if (m_planUsed == 0)
            m_planBuffer = nullptr;
        m_planDone += static_cast<int64_t>(place.length);
        if (m_planDone == size) {
            ++m_planEntry;
            m_planDone = 0;
        }
        m_pieces.push_back(piece);
        return true;
    }
    return false;
}

// The next pieces to read, planned as far as needed; waits while the window
// is full or no buffer is free. False on a halt or when every piece is read.
bool ReadAhead::Claim(std::unique_lock<std::mutex>& lock, std::vector<AheadPiece>& job,
                      size_t& first) {
    for (;;) {
        if (m_halt)
            return false;
        if (TakeJob(job, first))
            return true;
        if (m_planEntry >= m_looks.sizes.size())
            return false;
        m_room.wait(lock);
    }
}

// The next pieces of the plan, up to kJobPieces or kJobBytes bytes, as far
// as the window and the free buffers allow. Called with m_lock held.
bool ReadAhead::TakeJob(std::vector<AheadPiece>& job, size_t& first) {
    job.clear();
    first = m_front + m_pieces.size();
    size_t bytes = 0;
    while (job.size() < kJobPieces && bytes < kJobBytes && m_pieces.size() < m_mostAhead &&
           PlanPiece()) {
        job.push_back(m_pieces.back());
        bytes += job.back().length;
    }
    return !job.empty();
}

void ReadAhead::Work() {
    Reader reader;
    std::vector<AheadPiece> job;
    job.reserve(kJobPieces);
    size_t first = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            if (!Claim(lock, job, first))
                return;
        }
        ReadJob(job, reader);
        Finish(job, first);
        m_pieceDone.notify_one();
    }
}

void ReadAhead::ReadJob(std::vector<AheadPiece>& job, Reader& reader) {
    for (AheadPiece& piece : job) {
        // Once halted, nothing read here is used.
        piece.ok = !m_halt.load(std::memory_order_relaxed) && ReadPiece(piece, reader);
        // A file read in one piece is looked at by its reader; the output
        // looks at one read in several once all are in.
        const int32_t size = m_looks.sizes[piece.entry];
        piece.changed = piece.ok && piece.fileOffset == 0 &&
                        piece.length == static_cast<uint32_t>(size) &&
                        ChangedSinceLook(reader.in, m_looks.changes[piece.entry], size);
    }
}

// What cannot be opened, read whole or enciphered here is left to the
// output, which then meets the failure itself.
bool ReadAhead::ReadPiece(const AheadPiece& piece, Reader& reader) {
    if (reader.entry != piece.entry) {
        reader.in = platform::File();
        reader.entry = SIZE_MAX;
        m_list.PathOf(piece.entry, reader.path);
        if (reader.cache.OpenRead(reader.path, reader.in).failed())
            return false;
        reader.entry = piece.entry;
        reader.position = 0;
    }
    if (piece.length == 0)
        return true;
    uint8_t* at = piece.buffer + piece.at;
    size_t got = 0;
    Error e;
    if (reader.position == piece.fileOffset) {
        e = reader.in.Read(at, piece.length, got);
        reader.position += static_cast<int64_t>(got);
    } else {
        e = reader.in.ReadAt(at, piece.length, piece.fileOffset, got);
    }
    if (e.failed() || got < piece.length)
        return false;
    if (m_key != nullptr)
        return CallVorlix(at, piece.length, m_key->bytes.data(), m_key->length(), 0).ok();
    return true;
}

// The job's states are given out together: one lock for the whole job.
void ReadAhead::Finish(const std::vector<AheadPiece>& job, size_t first) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (size_t j = 0; j < job.size(); ++j) {
        AheadPiece& piece = m_pieces[first + j - m_front];
        piece.ok = job[j].ok;
        piece.changed = job[j].changed;
        piece.done = true;
    }
}

bool ReadAhead::Next(AheadPiece& piece) {
    if (m_nextTaken < m_taken.size()) {
        piece = m_taken[m_nextTaken++];
        return true;
    }
    if (!running())
        return false;
    m_taken.clear();
    m_nextTaken = 0;
    bool wasFull = false;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            if (!m_pieces.empty() && m_pieces.front().done)
                break;
            // The next piece is not read yet: read the next pieces of the
            // plan here rather than wait for a reader.
            size_t first = 0;
            if (TakeJob(m_ownJob, first)) {
                lock.unlock();
                ReadJob(m_ownJob, m_ownReader);
                Finish(m_ownJob, first);
                lock.lock();
                continue;
            }
            if (m_pieces.empty())
                return false;  // the plan holds no more
            m_pieceDone.wait(lock);
        }
        wasFull = m_pieces.size() >= m_mostAhead;
        while (!m_pieces.empty() && m_pieces.front().done && m_taken.size() < kMostTaken) {
            m_taken.push_back(m_pieces.front());
            m_pieces.pop_front();
            ++m_front;
        }
    }
    // Readers wait for room in the window only when it was full.
    if (wasFull)
        m_room.notify_all();
    piece = m_taken[m_nextTaken++];
    return true;
}

void ReadAhead::Release(uint8_t* buffer) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_free.push_back(buffer);
    }
    m_room.notify_one();
}

}  // namespace harvelin::pack
