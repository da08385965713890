// The second pass's reads on worker threads: the blocks that lie in the
// output buffers, read (and enciphered) ahead into the buffers of a pool,
// each piece exactly where the block plan puts it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "pack/block_plan.h"
#include "pack/first_pass.h"
#include "pack_list.h"
#include "platform/platform.h"
#include "run/worker_pool.h"

namespace harvelin::pack {

// Bytes of one block that readers read ahead: `length` bytes of entry
// `entry` from `fileOffset`, placed at `buffer` + `at`. Length 0 stands for
// an empty file, which is only opened.
struct AheadPiece {
    uint8_t* buffer = nullptr;
    uint32_t at = 0;
    uint32_t length = 0;
    int32_t fileOffset = 0;
    bool done = false;
    bool ok = false;       // read whole (and enciphered); else the output reads it itself
    bool changed = false;  // the whole file in this piece, and it changed since the first pass
    size_t entry = 0;
};

// The readers walk the block plan over the list, one buffer of the pool
// after another, and take the pieces in that order, a few at a time, reading
// each straight into its place. The output walks the same plan and takes the
// pieces in the same order, reading the next ones itself while the piece it
// needs is still being read; it writes each buffer out where the plan says
// and gives it back. Memory is the pool's buffers and a bounded window of pieces,
// whatever the number of files.
class ReadAhead {
  public:
    ReadAhead(const PackList& list, const SourceLooks& looks, const BlockPlan& plan,
              const CipherKey* key)
        : m_list(list), m_looks(looks), m_plan(plan), m_key(key) {}
    ~ReadAhead() { Stop(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Up to `readers` threads, fewer when the list has less work for them.
    // Without memory or threads for them, none run and the output reads for itself.
    void Start(size_t readers);
    bool running() const { return !m_pool.empty(); }
    // Ends the readers and drops every piece not taken; the buffers stay
    // until this object goes.
    void Stop();

    // The next piece of the plan, once read; false when the plan has none left.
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
    size_t Estimate() const;
    void Halt();
    void Work();
    bool PlanPiece();
    bool Claim(std::unique_lock<std::mutex>& lock, std::vector<AheadPiece>& job, size_t& first);
    bool TakeJob(std::vector<AheadPiece>& job, size_t& first);
    void ReadJob(std::vector<AheadPiece>& job, Reader& reader);
    bool ReadPiece(const AheadPiece& piece, Reader& reader);
    void Finish(const std::vector<AheadPiece>& job, size_t first);

    const PackList& m_list;
    const SourceLooks& m_looks;
    const BlockPlan& m_plan;
    const CipherKey* m_key;

    std::vector<OutputBuffer> m_buffers;
    WorkerPool m_pool;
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
    // of entry m_planEntry are planned; the buffer being planned holds
    // m_planUsed, and is null when it holds nothing.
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

}  // namespace harvelin::pack
