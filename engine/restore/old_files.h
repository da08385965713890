// The replaced files of a restore, released beside its ordering thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/platform.h"
#include "run/worker_pool.h"

namespace harvelin {

// Each file a replacement took the name of is freed when its last hold goes,
// which on ext4 costs several times the rename itself: one after another on
// the ordering thread, that is most of a restore over existing files. Here
// workers release them while the run goes on. Nothing that can be seen
// depends on when: the names are the new files' already, and a kill drops
// the holds at once. At most kMostWaiting wait, so the descriptors and the
// space not yet freed stay bounded; beyond that the caller releases the
// oldest itself.
class OldFiles {
  public:
    static constexpr size_t kMostWaiting = 64;
    // A sleeping worker is woken, and the workers are started, once this
    // many wait: a wake-up costs the caller a good part of what a release
    // costs, and a thread's start more.
    static constexpr size_t kWakeAt = 8;

    OldFiles() = default;
    ~OldFiles() { ReleaseAll(); }
    OldFiles(const OldFiles&) = delete;
    OldFiles& operator=(const OldFiles&) = delete;

    // Up to `workers` workers release them; with none, Add releases at once.
    // The caller releases what is left when ReleaseAll finds no worker.
    void SetWorkers(size_t workers) { m_workers = workers; }
    void Add(platform::ReplacedFile file);
    // Every file added is released and the workers are joined.
    void ReleaseAll();

  private:
    void Work();

    size_t m_workers = 0;
    WorkerPool m_pool;
    std::mutex m_lock;
    std::condition_variable m_added;
    std::deque<platform::ReplacedFile> m_waiting;
    size_t m_sleeping = 0;
    bool m_halt = false;
};

}  // namespace harvelin
