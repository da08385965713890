#include "writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "archive_format.h"
#include "cipher_binding.h"
#include "codepage.h"
#include "errors.h"
#include "file_looks.h"
#include "file_utils.h"
#include "messages.h"
#include "options.h"
#include "platform/platform.h"
#include "progress_steps.h"
#include "worker_threads.h"

namespace harvelin {

namespace {

constexpr int32_t kMaxNameLength = std::numeric_limits<int16_t>::max();
constexpr int64_t kMaxBlockSize = std::numeric_limits<int32_t>::max();

// What the second pass needs of one source: the size the first pass found,
// and its path, made from the pack list into one reused string only when
// the file is opened here or named in a failure (workers read most files).
class SourceRecord {
  public:
    SourceRecord(const PackList& list, size_t index, int32_t size, uint64_t changeStamp,
                 std::string& path)
        : size(size), changeStamp(changeStamp), m_list(list), m_index(index), m_path(path) {}
    const std::string& path() const {
        if (!m_made) {
            m_list.PathOf(m_index, m_path);
            m_made = true;
        }
        return m_path;
    }
    const int32_t size;
    const uint64_t changeStamp;

  private:
    const PackList& m_list;
    size_t m_index;
    std::string& m_path;
    mutable bool m_made = false;
};

Error TooLargeError(const std::string& path) {
    return Error(kErrOverflow,
                 "ファイルが大きすぎます（2 GB 以上のファイルは結合できません）: " + path);
}

Error ShrunkError(const std::string& path) {
    return Error(kErrPastEndOfFile, std::string(messages::kPastEndOfFile) +
                                        "（結合中にファイルが小さくなりました）: " + path);
}

// The stored form of a native name: "/" becomes "\" and the text becomes code
// page 932. A native "\" would read back as a separator, so it cannot be
// stored; nor can a name the extractor would refuse to place in its
// destination (absolute, a drive, or with an empty, "." or ".." part).
bool IsStorableRelativeName(const std::string& name) {
    return name.find('\\') == std::string::npos && IsContainedRelativeName(name);
}

Error StoredName(const std::string& name, std::vector<uint8_t>& bytes) {
    if (!IsStorableRelativeName(name))
        return Error(kErrBadFileName);
    std::string stored = name;
    for (char& c : stored) {
        if (c == '/')
            c = '\\';
    }
    int32_t length = AnsiLength(stored);
    if (length < 0)
        return Error(kErrBadFileName);
    if (length > kMaxNameLength)
        return Error(kErrOverflow);
    if (!StringToBytes(stored, bytes))
        return Error(kErrBadFileName);
    return Error();
}

// What the first pass learns of each source beyond its name: its size and,
// with OptionTimes, its times and attribute word. The directory's bytes are
// made from this and the pack list again as they are written, so a pack of
// millions of files holds neither the directory nor a path per file.
struct SourceLooks {
    struct Stamp {
        platform::FileTimes times;
        uint32_t attributes;
    };
    std::vector<int32_t> sizes;
    std::vector<uint64_t> changes;  // each file's change stamp, to see it rewritten meanwhile
    std::vector<Stamp> stamps;      // only with OptionTimes
};

// Whether the open file is no longer the one the first pass looked at: its
// change stamp or its size differ. Its bytes in the archive may then be part
// old, part new. One fstat of the open file, once its bytes are read: a
// change before the open or during the reads moves the stamp as well.
bool ChangedSinceLook(platform::File& file, uint64_t changeStamp, int32_t size) {
    uint64_t now = 0;
    int64_t nowSize = 0;
    return file.Stamp(now, nowSize).ok() && (now != changeStamp || nowSize != size);
}

// First pass: every name, size, time and attribute word, before anything is
// written, so that a source the format cannot describe stops the run early.
// The files are looked at by several workers at once, each filling the
// entries of its own run; the entry reported is the first in list order that
// fails, with the failure a loop over the list would meet first.
class EntryLooker : public FileLooker {
  public:
    EntryLooker(const PackList& list, bool withTimes, SourceLooks& looks, size_t workers)
        : m_list(list), m_withTimes(withTimes), m_looks(looks), m_workers(workers) {}

    Error PathOf(size_t worker, size_t i, std::string& path) override {
        Worker& w = m_workers[worker];
        w.name.assign(m_list.name(i));
        Error e = StoredName(w.name, w.stored);
        if (e.failed())
            return e;
        w.directoryLength += static_cast<int64_t>(kEntryFixedSize + w.stored.size());
        m_list.PathOf(i, path);
        return Error();
    }

    // One look at each file gives its size, times and attributes together.
    Error Take(size_t, size_t i, const std::string& path, const Error& looked,
               const platform::FileInfo& info) override {
        if (looked.failed()) {
            Error e = looked;
            return e.WithPath(path);
        }
        // A folder, pipe or device has no contents a Windows file could hold.
        if (!info.isRegular)
            return Error(kErrPathFileAccess).WithReason("not a regular file").WithPath(path);
        if (info.size > kMaxBlockSize)
            return TooLargeError(path);
        m_looks.sizes[i] = static_cast<int32_t>(info.size);
        m_looks.changes[i] = info.changeStamp;
        if (m_withTimes)
            m_looks.stamps[i] = {info.times, info.attributes};
        return Error();
    }

    int64_t directoryLength() const {
        int64_t length = static_cast<int64_t>(kArchiveHeaderSize);
        for (const Worker& w : m_workers)
            length += w.directoryLength;
        return length;
    }

  private:
    // Each worker's own, on lines of their own.
    struct alignas(64) Worker {
        std::string name;
        std::vector<uint8_t> stored;
        int64_t directoryLength = 0;
    };
    const PackList& m_list;
    const bool m_withTimes;
    SourceLooks& m_looks;
    std::vector<Worker> m_workers;
};

Error CollectEntries(const PackList& list, bool withTimes, platform::FolderCache& cache,
                     SourceLooks& looks, int64_t& directoryLength, CancelRequest* cancel) {
    const size_t count = list.size();
    looks.sizes.resize(count);
    looks.changes.resize(count);
    if (withTimes)
        looks.stamps.resize(count);
    const size_t workers = LookWorkers(count, WorkerThreads());
    EntryLooker looker(list, withTimes, looks, workers);
    const LookEnd end = LookAtFiles(count, looker, workers, cancel, &cache);
    if (end.error.failed())
        return end.error;
    directoryLength = looker.directoryLength();
    return Error();
}

// Writes the header and the directory, in pieces of about a megabyte: one
// write for all but the largest directories, as when it was made whole.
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

// Enciphered blocks move in pieces of about this many bytes (see CipherPieceLength).
constexpr size_t kCipherPieceTarget = size_t{1} << 17;

// Blocks up to this size gather in the output buffer; larger ones are copied
// straight from their file.
constexpr size_t kGatherLimit = size_t{64} << 10;
constexpr size_t kOutputBufferSize = size_t{1} << 20;

// A page-aligned output buffer, so that the writes copy whole cache lines where they can.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using OutputBuffer = std::unique_ptr<uint8_t, FreeDeleter>;
OutputBuffer NewOutputBuffer() {
    return OutputBuffer(static_cast<uint8_t*>(std::aligned_alloc(4096, kOutputBufferSize)));
}

// Whether, with workers, a block passes through the output buffers piece by
// piece: every plain block (the large ones a MiB at a time, each piece in a
// buffer of its own), and enciphered ones whose pieces fit. Only those are
// read ahead by workers; the rest are written by the output's own thread.
// Parallel reads into aligned buffers and one writer outrun one thread's
// kernel copy of a large file at most offsets.
bool PassesThroughBuffer(int32_t size, const CipherKey* key) {
    if (key == nullptr)
        return true;
    return CipherPieceLength(key->length(), size, kCipherPieceTarget) <= kOutputBufferSize;
}

bool IsCopiedPlain(int32_t size, const CipherKey* key) {
    return key == nullptr && static_cast<size_t>(size) > kGatherLimit;
}
static_assert(kProgressPiece <= static_cast<int64_t>(kOutputBufferSize));

// Bytes of one block that workers read (and encipher) ahead: `length` bytes
// of entry `entry` from `fileOffset`, placed at `buffer` + `at`, exactly
// where the output will have them when it reaches them. Length 0 stands for
// an empty file, which is only opened.
struct AheadPiece {
    uint8_t* buffer = nullptr;
    uint32_t at = 0;
    uint32_t length = 0;
    int32_t fileOffset = 0;
    bool done = false;
    bool ok = false;
    bool changed = false;  // the whole file in this piece, and it changed since the first pass
    size_t entry = 0;
};

// The second pass's reads on worker threads. The blocks that pass through
// the output buffer are laid out here as the output will fill its buffer, one
// buffer after another, and workers take the pieces in that order, a few at
// a time, reading each straight into its place in a buffer of the pool. The
// output takes the pieces in order, checks that each is the one it expects
// where it expects it, and writes each buffer when the plain loop would:
// write sizes, the bar, cancel checks and errors stay those of that loop.
// A piece that failed, or one not where it was expected, stops the workers,
// and from that byte on the output reads for itself, so it meets the failure
// itself in its place. Memory is the pool's buffers and a bounded window of
// pieces, whatever the number of files.
class ReadAhead {
  public:
    ReadAhead(const PackList& list, const SourceLooks& looks, const CipherKey* key)
        : m_list(list), m_looks(looks), m_key(key) {}
    ~ReadAhead() { Stop(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Up to `threads` workers, fewer when the list has less work for them.
    // Without memory or threads for them, none run and the output reads for itself.
    void Start(int threads);
    bool running() const { return !m_workers.empty(); }
    // Ends the workers and drops every piece not taken; the buffers stay
    // until this object goes.
    void Stop();

    // The next piece in the output's order, once read; false when the plan
    // has none left.
    bool Next(AheadPiece& piece);
    // The output has written `buffer`; it may be filled again.
    void Release(uint8_t* buffer);

  private:
    // What one thread keeps between pieces: the file of the entry it reads.
    struct Reader {
        platform::FolderCache cache;
        std::string path;
        platform::File in;
        size_t entry = SIZE_MAX;
        int64_t position = 0;
    };
    static int Estimate(const SourceLooks& looks, const CipherKey* key);
    void Work();
    bool PlanPiece();
    void EndChunk();
    bool Claim(std::unique_lock<std::mutex>& lock, std::vector<AheadPiece>& job, size_t& first);
    bool TakeJob(std::vector<AheadPiece>& job, size_t& first);
    void ReadJob(std::vector<AheadPiece>& job, Reader& reader);
    bool ReadPiece(const AheadPiece& piece, Reader& reader);
    void Finish(const std::vector<AheadPiece>& job, size_t first);

    const PackList& m_list;
    const SourceLooks& m_looks;
    const CipherKey* m_key;

    std::vector<OutputBuffer> m_buffers;
    std::vector<std::thread> m_workers;
    std::atomic<bool> m_halt{false};
    size_t m_mostAhead = 0;

    std::mutex m_lock;
    std::condition_variable m_room;       // pieces or a buffer to work on
    std::condition_variable m_pieceDone;  // a job is done; the output may wait for one
    // Guarded by m_lock: the pieces planned and not yet taken by the output,
    // the first of them the m_front-th of the run. A piece is given to a
    // reader as it is planned.
    std::deque<AheadPiece> m_pieces;
    size_t m_front = 0;
    std::vector<uint8_t*> m_free;
    // Guarded by m_lock: the plan, as far as it has gone. m_planDone bytes
    // of entry m_planEntry are planned; the buffer being planned holds m_planUsed.
    size_t m_planEntry = 0;
    int64_t m_planDone = 0;
    uint8_t* m_planBuffer = nullptr;
    size_t m_planUsed = 0;

    // The output's own: pieces taken from the window in one go, and its
    // reader for the pieces it reads itself while it waits.
    std::vector<AheadPiece> m_taken;
    size_t m_nextTaken = 0;
    Reader m_ownReader;
    std::vector<AheadPiece> m_ownJob;
};

// A worker takes this many pieces, or this many bytes, at a time.
constexpr size_t kJobPieces = 32;
constexpr size_t kJobBytes = size_t{256} << 10;
// Per worker: output buffers in the pool, and pieces planned ahead.
constexpr size_t kBuffersPerWorker = 2;
constexpr size_t kPiecesAheadPerWorker = 4096;
// Pieces the output takes from the window at most in one go.
constexpr size_t kMostTaken = 256;

// About how many jobs the list holds: no more workers than that.
int ReadAhead::Estimate(const SourceLooks& looks, const CipherKey* key) {
    size_t pieces = 0;
    int64_t bytes = 0;
    for (int32_t size : looks.sizes) {
        if (!PassesThroughBuffer(size, key))
            continue;
        ++pieces;
        bytes += size;
    }
    if (pieces == 0)
        return 0;
    const int64_t jobs =
        static_cast<int64_t>(pieces / kJobPieces) + bytes / static_cast<int64_t>(kJobBytes) + 1;
    return static_cast<int>(std::min<int64_t>(jobs, kMaxWorkerThreads));
}

void ReadAhead::Start(int threads) {
    // One job is read as fast by the output as by a worker.
    const int workers = std::min(threads, Estimate(m_looks, m_key));
    if (workers < 2)
        return;
    const size_t buffers = 2 + kBuffersPerWorker * static_cast<size_t>(workers);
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
    m_mostAhead = kPiecesAheadPerWorker * static_cast<size_t>(workers);
    m_halt = false;
    for (int t = 0; t < workers; ++t) {
        try {
            m_workers.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // fewer workers, or none: the output reads for itself
        }
    }
}

void ReadAhead::Stop() {
    if (m_workers.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_halt = true;
    }
    m_room.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
    m_workers.clear();
    m_pieces.clear();
    m_taken.clear();
    m_nextTaken = 0;
}

// The piece after the last planned, as the output's loops will lay it out;
// false when none can be planned now (no buffer free, or the plan is
// complete). Called with m_lock held.
bool ReadAhead::PlanPiece() {
    const size_t count = m_looks.sizes.size();
    while (m_planEntry < count) {
        const int32_t size = m_looks.sizes[m_planEntry];
        if (!PassesThroughBuffer(size, m_key)) {
            // The output writes it for itself, after writing its buffer out.
            EndChunk();
            ++m_planEntry;
            m_planDone = 0;
            continue;
        }
        AheadPiece piece;
        piece.entry = m_planEntry;
        const bool copied = IsCopiedPlain(size, m_key);
        if (size > 0) {
            const size_t left = static_cast<size_t>(size - m_planDone);
            size_t want = 0;
            if (copied) {
                EndChunk();
                want = std::min(left, static_cast<size_t>(kProgressPiece));
            } else if (m_key != nullptr) {
                want = std::min(left, CipherPieceLength(m_key->length(), size, kCipherPieceTarget));
                if (kOutputBufferSize - m_planUsed < want)
                    EndChunk();
            } else {
                if (m_planUsed == kOutputBufferSize)
                    EndChunk();
                want = std::min(left, kOutputBufferSize - m_planUsed);
            }
            if (m_planBuffer == nullptr) {
                if (m_free.empty())
                    return false;
                m_planBuffer = m_free.back();
                m_free.pop_back();
            }
            piece.buffer = m_planBuffer;
            piece.at = static_cast<uint32_t>(m_planUsed);
            piece.length = static_cast<uint32_t>(want);
            piece.fileOffset = static_cast<int32_t>(m_planDone);
            m_planUsed += want;
            m_planDone += static_cast<int64_t>(want);
            if (copied)
                EndChunk();
        }
        if (m_planDone == size) {
            ++m_planEntry;
            m_planDone = 0;
        }
        m_pieces.push_back(piece);
        return true;
    }
    return false;
}

// The output writes its buffer here, when it holds anything; an empty
// buffer goes on being filled.
void ReadAhead::EndChunk() {
    if (m_planUsed == 0)
        return;
    m_planBuffer = nullptr;
    m_planUsed = 0;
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

// What cannot be opened, read or enciphered here is left to the output,
// which then meets the failure itself.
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
            if (!m_pieces.empty()) {
                if (m_pieces.front().done)
                    break;
                m_pieceDone.wait(lock);
                continue;
            }
            // Everything planned is taken: plan and read the next pieces
            // here rather than wait for a worker to wake.
            size_t first = 0;
            if (!TakeJob(m_ownJob, first))
                return false;  // the plan holds no more
            lock.unlock();
            ReadJob(m_ownJob, m_ownReader);
            Finish(m_ownJob, first);
            lock.lock();
        }
        wasFull = m_pieces.size() >= m_mostAhead;
        while (!m_pieces.empty() && m_pieces.front().done && m_taken.size() < kMostTaken) {
            m_taken.push_back(m_pieces.front());
            m_pieces.pop_front();
            ++m_front;
        }
    }
    // Workers wait for room in the window only when it was full.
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

// Where a block's bytes come from: its source file, opened when they are
// first needed, or the pieces the workers read ahead.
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

    // `count` bytes from `offset`; opens the file first when a worker had it.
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

// The archive after its directory: small blocks gather in one buffer written
// when full, so many small files cost a few large writes. A file counts as
// done for the bar only once its last byte has been written, and a failure
// first writes out what came before it, so the bar's moves and the error
// reported are those of writing every block as it comes.
//
// With `ahead`, the blocks that pass through the buffer are read by its
// workers into the pool's buffers, and the output moves from one such
// buffer to the next each time it writes one out.
class ArchiveOutput {
  public:
    ArchiveOutput(platform::File& file, ProgressSteps& steps, uint8_t* buffer, int64_t offset,
                  CancelRequest* cancel, ReadAhead* ahead)
        : m_file(file),
          m_steps(steps),
          m_buffer(ahead != nullptr ? nullptr : buffer),
          m_ownBuffer(buffer),
          m_start(offset),
          m_cancel(cancel),
          m_ahead(ahead) {}

    // The failure of a block, after the bytes before it went out (or failed
    // first, as they would have without the buffer).
    Error Fail(const Error& error) {
        Error e = Flush();
        return e.failed() ? e : error;
    }

    Error AppendBlock(platform::FolderCache& cache, const SourceRecord& source, size_t entry,
                      const CipherKey* key) {
        const bool ahead =
            m_ahead != nullptr && m_ahead->running() && PassesThroughBuffer(source.size, key);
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
        if (key != nullptr)
            e = AppendEnciphered(in, *key);
        else if (static_cast<size_t>(source.size) <= kGatherLimit)
            e = AppendGathered(in);
        else
            e = AppendCopied(in, ahead);
        if (e.failed())
            return e;
        if (ChangedWhileRead(cache, in))
            m_changed.push_back(entry);
        FileDone();
        return Error();
    }

    // Whether the block's file changed since the first pass. Read here, its
    // own descriptor says; read by one worker in one piece, that worker's
    // look after its read; read in several pieces, perhaps at once and out of
    // order, a look once the last is in.
    bool ChangedWhileRead(platform::FolderCache& cache, BlockSource& in) {
        const SourceRecord& source = in.source();
        if (in.opened())
            return ChangedSinceLook(in.file(), source.changeStamp, source.size);
        if (m_aheadPieces <= 1)
            return m_lastAheadChanged;
        platform::FileInfo info;
        return cache.Stat(source.path(), info).ok() &&
               (info.changeStamp != source.changeStamp || info.size != source.size);
    }

    // The entries whose files changed while they were packed, in list order.
    const std::vector<size_t>& changed() const { return m_changed; }

    Error Flush() {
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
        // The next bytes are in the next buffer the workers filled.
        if (m_ahead != nullptr && m_buffer != m_ownBuffer && m_ahead->running()) {
            m_ahead->Release(m_buffer);
            m_buffer = nullptr;
        }
        return Error();
    }

  private:
    int64_t End() const { return m_start + static_cast<int64_t>(m_used); }

    void FileDone() {
        if (m_used == 0 && m_pending.empty())
            m_steps.FileDone();
        else
            m_pending.push_back(End());
    }

    // Files whose last byte is now in the archive.
    void ReportWritten() {
        size_t done = 0;
        while (done < m_pending.size() && m_pending[done] <= m_start) {
            m_steps.FileDone();
            ++done;
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(done));
    }

    // The workers stop, and everything from here on is read here, into the
    // buffer being filled (or this output's own when it has just written one).
    void ReadHereOn(BlockSource& in) {
        m_ahead->Stop();
        if (m_buffer == nullptr)
            m_buffer = m_ownBuffer;
        in.ReadHere();
    }

    // The next piece from the workers, when it is the one expected: `length`
    // bytes of this block from `offset`, at the end of the buffer.
    bool TakeAhead(const BlockSource& in, size_t length, int64_t offset) {
        AheadPiece piece;
        if (!m_ahead->Next(piece) || !piece.ok || piece.entry != in.entry() ||
            piece.length != length || piece.fileOffset != offset) {
            return false;
        }
        m_lastAheadChanged = piece.changed;
        ++m_aheadPieces;
        if (length == 0)
            return true;
        if (m_buffer == nullptr) {
            if (m_used != 0 || piece.at != 0)
                return false;
            m_buffer = piece.buffer;
            return true;
        }
        return piece.buffer == m_buffer && piece.at == m_used;
    }

    // An empty file read ahead was only opened; one that could not be is opened here.
    Error TakeEmpty(BlockSource& in) {
        if (TakeAhead(in, 0, 0))
            return Error();
        ReadHereOn(in);
        Error e = in.Open();
        return e.failed() ? Fail(e) : e;
    }

    // `want` bytes of the block from `offset` at the end of the buffer,
    // enciphered with `key` when given, and m_used past them: as a worker
    // placed them, or read here. A read that fails or comes short fails the
    // block; the bytes it got count when `keepShort`.
    Error TakePiece(BlockSource& in, size_t want, int64_t offset, const CipherKey* key,
                    bool keepShort) {
        if (in.ahead()) {
            if (TakeAhead(in, want, offset)) {
                m_used += want;
                return Error();
            }
            ReadHereOn(in);
        }
        uint8_t* at = m_buffer + m_used;
        size_t got = 0;
        Error e = in.Read(at, want, offset, got);
        if (keepShort)
            m_used += got;
        if (e.failed())
            return Fail(e);
        if (got < want)
            return Fail(ShrunkError(in.source().path()));
        if (key != nullptr) {
            e = CallVorlix(at, static_cast<uint32_t>(want), key->bytes.data(), key->length(), 0);
            if (e.failed())
                return Fail(e);
        }
        if (!keepShort)
            m_used += want;
        return Error();
    }

    // Piece by piece into the buffer; a block may run over into the next fill.
    Error AppendGathered(BlockSource& in) {
        const size_t size = static_cast<size_t>(in.source().size);
        size_t left = size;
        while (left > 0) {
            if (m_used == kOutputBufferSize) {
                Error e = Flush();
                if (e.failed())
                    return e;
            }
            const size_t want = std::min(left, kOutputBufferSize - m_used);
            Error e = TakePiece(in, want, static_cast<int64_t>(size - left), nullptr, true);
            if (e.failed())
                return e;
            left -= want;
        }
        return Error();
    }

    // Piece by piece, so that a cancel is seen and the bar moves within a large
    // file: by the kernel's copy, or from the pieces the workers read ahead,
    // each MiB filling a buffer written on its own, with the same bar moves,
    // checks and failures.
    Error AppendCopied(BlockSource& in, bool ahead) {
        const SourceRecord& source = in.source();
        if (ahead)
            in.BareReadFailures();
        Error e = Flush();
        if (e.failed())
            return e;
        int64_t done = 0;
        while (done < source.size) {
            if (done > 0) {
                m_steps.Within(done, source.size);
                if (StopRequested(m_cancel))
                    return Error(kErrUserInterrupt);
            }
            const int64_t want = std::min<int64_t>(source.size - done, kProgressPiece);
            e = ahead ? TakeCopiedPiece(in, want, done) : CopyPiece(in, want, done);
            if (e.failed())
                return e;
        }
        return Error();
    }

    Error CopyPiece(BlockSource& in, int64_t want, int64_t& done) {
        int64_t copied = 0;
        Error e = m_file.CopyFrom(in.file(), want, copied);
        m_start += copied;
        done += copied;
        if (e.failed())
            return e;
        return copied < want ? ShrunkError(in.source().path()) : Error();
    }

    Error TakeCopiedPiece(BlockSource& in, int64_t want, int64_t& done) {
        Error e = TakePiece(in, static_cast<size_t>(want), done, nullptr, true);
        if (e.ok())
            e = Flush();
        if (e.ok())
            done += want;
        return e;
    }

    // Each piece is enciphered where it lies in the buffer; a piece longer
    // than the buffer gets a buffer of its own.
    Error AppendEnciphered(BlockSource& in, const CipherKey& key) {
        const SourceRecord& source = in.source();
        const int64_t fileStart = End();
        const size_t pieceLength = CipherPieceLength(key.length(), source.size, kCipherPieceTarget);
        std::unique_ptr<uint8_t[]> own;
        if (pieceLength > kOutputBufferSize) {
            Error e = Flush();
            if (e.failed())
                return e;
            own.reset(new (std::nothrow) uint8_t[pieceLength]);
            if (!own)
                return Error(kErrOutOfMemory);
        }
        size_t left = static_cast<size_t>(source.size);
        int64_t nextCheck = kProgressPiece;
        while (left > 0) {
            // Past each whole MiB of the file: the bar by the bytes written, and a check.
            const int64_t done = source.size - static_cast<int64_t>(left);
            if (done >= nextCheck) {
                nextCheck = (done / kProgressPiece + 1) * kProgressPiece;
                if (m_pending.empty())
                    m_steps.Within(m_start - fileStart, source.size);
                if (StopRequested(m_cancel))
                    return Error(kErrUserInterrupt);
            }
            const size_t want = std::min(left, pieceLength);
            if (own) {
                size_t got = 0;
                Error e = in.Read(own.get(), want, done, got);
                if (e.failed())
                    return Fail(e);
                if (got < want)
                    return Fail(ShrunkError(source.path()));
                e = CallVorlix(own.get(), static_cast<uint32_t>(want), key.bytes.data(),
                               key.length(), 0);
                if (e.failed())
                    return Fail(e);
                e = m_file.Write(own.get(), want);
                if (e.failed())
                    return e;
                m_start += static_cast<int64_t>(want);
            } else {
                if (kOutputBufferSize - m_used < want) {
                    Error e = Flush();
                    if (e.failed())
                        return e;
                }
                Error e = TakePiece(in, want, done, &key, false);
                if (e.failed())
                    return e;
            }
            left -= want;
        }
        return Error();
    }

    platform::File& m_file;
    ProgressSteps& m_steps;
    uint8_t* m_buffer;  // null while the next buffer from the workers is not yet taken
    uint8_t* m_ownBuffer;
    size_t m_used = 0;
    int64_t m_start;                 // archive offset of the buffer's first byte
    std::vector<int64_t> m_pending;  // end offsets of files done but not all written
    CancelRequest* m_cancel;
    ReadAhead* m_ahead;
    // Of the block being written: the pieces taken from the workers, and
    // what the last one's reader saw.
    size_t m_aheadPieces = 0;
    bool m_lastAheadChanged = false;
    std::vector<size_t> m_changed;
};

Error AppearedMeanwhile(const std::string& target) {
    return Error(kErrFileExists,
                 "結合中に同じ名前のファイルが作られたため、置き換えずに中止しました: " + target);
}

Error WriteAll(BusyWindow& window, const PackList& list, const std::string& targetPath,
               ExistingTarget existing, int32_t optionFlags, ProgressBar* progress,
               const std::string& password, CancelRequest* cancel, PackReport* report,
               Durability durability) {
    ProgressSteps steps(progress, window);
    steps.Start(100.0 / static_cast<int32_t>(list.size()));

    const bool withCipher = WriterHasCipher(optionFlags);
    CipherKey key;
    if (withCipher) {
        std::string defaultKey = password.empty() ? DefaultKey() : std::string();
        if (!PrepareCipherKey(password, defaultKey, key)) {
            return Error(kErrBadFileName, messages::kPasswordNotAnsi);
        }
    }

    ArchiveHeader header;
    header.EntryCount = static_cast<int32_t>(list.size());
    header.OptionFlags = optionFlags;
    // A plain archive keeps Reserved2 0.
    if (withCipher)
        header.Reserved2 = KeyCheckValue(key);
    SourceLooks looks;
    int64_t directoryLength = 0;
    platform::FolderCache cache;
    Error e =
        CollectEntries(list, WriterHasTimes(optionFlags), cache, looks, directoryLength, cancel);
    if (e.failed())
        return e;
    OutputBuffer buffer = NewOutputBuffer();
    if (!buffer)
        return Error(kErrOutOfMemory);

    const size_t slash = targetPath.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
    platform::Folder folder;
    e = platform::Folder::Open(slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : targetPath.substr(0, slash),
                               folder);
    platform::NewFile archive;
    if (e.ok())
        e = platform::NewFile::Prepare(folder, archive);
    if (e.failed())
        return e;

    // The workers read ahead while the directory is written.
    ReadAhead ahead(list, looks, withCipher ? &key : nullptr);
    const int threads = WorkerThreads();
    if (threads > 1)
        ahead.Start(threads);
    e = WriteDirectory(archive.file(), header, list, looks);
    ArchiveOutput output(archive.file(), steps, buffer.get(), directoryLength, cancel,
                         ahead.running() ? &ahead : nullptr);
    std::string path;
    for (size_t i = 0; e.ok() && i < looks.sizes.size(); ++i) {
        if (StopRequested(cancel)) {
            e = Error(kErrUserInterrupt);
        } else {
            e = output.AppendBlock(cache,
                                   SourceRecord(list, i, looks.sizes[i], looks.changes[i], path), i,
                                   withCipher ? &key : nullptr);
        }
    }
    if (e.ok())
        e = output.Flush();
    ahead.Stop();
    // Named only once on the disk: a power cut then leaves the old target or the whole archive.
    if (e.ok() && durability == Durability::On)
        e = archive.file().SyncData();
    if (e.ok())
        e = existing == ExistingTarget::Replace ? archive.Replace(leaf, false) : archive.Name(leaf);
    if (e.number() == kErrFileExists)
        e = AppearedMeanwhile(targetPath);
    if (e.failed()) {
        archive.Discard();
        return e;
    }
    steps.Reset();
    if (report != nullptr) {
        for (size_t i : output.changed()) {
            list.PathOf(i, path);
            report->Changed(i, path);
        }
    }
    return Error();
}

}  // namespace

bool WriteArchive(BusyWindow& window, Messages& messages, const std::vector<std::string>& folders,
                  const std::vector<std::string>& names, const std::string& targetPath,
                  ExistingTarget existing, int32_t optionFlags, ProgressBar* progress,
                  const std::string& password, CancelRequest* cancel, PackReport* report,
                  Durability durability) {
    if (folders.size() != names.size()) {
        // An archive of no entries is one no reader accepts.
        return WriteArchive(window, messages, PackList(), targetPath, existing, optionFlags,
                            progress, password, cancel, report, durability);
    }
    return WriteArchive(window, messages, PackList(folders, names), targetPath, existing,
                        optionFlags, progress, password, cancel, report, durability);
}

bool WriteArchive(BusyWindow& window, Messages& messages, const PackList& list,
                  const std::string& targetPath, ExistingTarget existing, int32_t optionFlags,
                  ProgressBar* progress, const std::string& password, CancelRequest* cancel,
                  PackReport* report, Durability durability) {
    window.SetEnabled(false);
    window.SetPointer(BusyWindow::Pointer::Hourglass);
    window.Repaint();

    // An archive of no entries is one no reader accepts.
    if (list.empty()) {
        window.SetPointer(BusyWindow::Pointer::Default);
        window.SetEnabled(true);
        return false;
    }

    Error e;
    if (list.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        e = Error(kErrOverflow);
    } else {
        e = WriteAll(window, list, targetPath, existing, optionFlags, progress, password, cancel,
                     report, durability);
    }
    // The design's box, and the source's path and the system's reason when
    // known. A stop the user asked for is no failure: the caller says it stopped.
    if (e.failed() && e.number() != kErrUserInterrupt)
        messages.ShowFileFailure(e.description(), "エラー番号 " + std::to_string(e.number()), e);
    window.SetPointer(BusyWindow::Pointer::Default);
    window.SetEnabled(true);
    return e.ok();
}

Error SourceTooLarge(const std::string& path) {
    return TooLargeError(path);
}

}  // namespace harvelin
