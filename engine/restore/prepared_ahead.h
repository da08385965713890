// Small entries prepared ahead of a restore's ordering thread by workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "overwrite_policy.h"
#include "platform/platform.h"
#include "prepared_entry.h"
#include "restore_facts.h"
#include "run/worker_pool.h"

namespace harvelin {

// Workers make each small entry's file unnamed in its folder, written,
// deciphered and stamped; the ordering thread still does everything in entry
// order that can be seen: the look at the name, the question, the naming,
// the report and the bar. A file it does not name is dropped and leaves
// nothing. Once a worker meets a failure, or No to all is chosen, the
// workers stop and the run goes on entry by entry, as it would have.
//
// Naming one file after another on the ordering thread would make it the
// limit, so a worker finishes an entry itself where no entry before it, back
// to the one the ordering thread is at, could bring a question that waits
// for the user (the overwrite policy's MayWaitAt) and its name is stored
// once: whatever the user answers later changes nothing before that point.
// In a folder this run made the name can only be new; elsewhere the worker
// looks at it first, as the ordering thread would, and names the file or,
// after Yes to all, puts it in place of the old one. For a name that exists
// otherwise it prepares nothing: it is asked about or kept, and the ordering
// thread makes it if the answer wants it. A stop keeps every named file: the
// run goes on to the last of them and stops there (StopKeepingNamed), so
// what stays is what a sequential run stopped there leaves.
class PreparedAhead {
  public:
    // Up to `workers` workers, none for a run of one entry.
    PreparedAhead(const RestoreFacts& facts, const platform::Folder& destination,
                  OverwritePolicy& policy, size_t workers);
    ~PreparedAhead() { Stop(); }
    PreparedAhead(const PreparedAhead&) = delete;
    PreparedAhead& operator=(const PreparedAhead&) = delete;

    // Before the ordering thread restores entry i, whose block begins at
    // `blockStart`: starts the workers once the run writes (`writing`: a run
    // that only keeps files starts none for nothing), and waits until entry
    // i's worker is done with it.
    void BeforeEntry(size_t i, bool writing, int64_t blockStart);
    // The workers it starts, at most.
    size_t workers() const { return m_workers; }
    // Entry i is done with: its slot is free and the window moves past it.
    void AfterEntry(size_t i);
    // Joins the workers and drops every file they made that was not named;
    // the named ones stay, to be reported in their turn. They start again
    // at a later entry.
    void Stop();
    // As Stop, and the rest of the run goes entry by entry.
    void StopForGood() {
        Stop();
        m_wanted = false;
    }
    // On a stop before entry `from` (or inside the one before it): stops for
    // good and says where the entries that workers named from there on end,
    // 0 when there are none. Those files are complete, so rather than leave a
    // gap before them, the run restores the entries up to the last of them
    // (making the ones between itself, with no look and no question, as none
    // can come there) and stops after it.
    size_t StopKeepingNamed(size_t from);

    // What the workers did for entry i, as the ordering thread comes to it.
    // True when a worker finished entry i, with the naming's outcome in
    // `named`, which is then taken as the ordering thread's own.
    bool NamedByWorker(size_t i, Error& named);
    // The folder a worker made entry i's file in, which is then the entry's
    // folder, and the name's last part; kept while the entry is written.
    const platform::Folder* PreparedFolder(size_t i, std::string_view storedName,
                                           std::string& leaf);
    const std::shared_ptr<const platform::Folder>& preparedFolder() const {
        return m_preparedFolder;
    }
    // Entry i's prepared file when a worker made it in `folder`.
    bool TakePrepared(size_t i, const platform::Folder& folder, platform::NewFile& out);
    // True when entry i's worker found a file of its name, whether it then
    // made a file to replace it or not. The run removes no file, so it is
    // there still, and the ordering thread need not look again.
    bool SeenByWorker(size_t i) const;

  private:
    struct Span {
        size_t first = 0;
        size_t end = 0;
        int64_t blockStart = 0;
        size_t length = 0;
    };

    // Workers take the small entries whose names are stored once: whether a
    // name stored twice exists depends on the entries before it, so its look
    // is the ordering thread's alone, as is a large entry.
    bool ForWorkers(size_t i) const;
    bool IsPreparedByWorkers(size_t i) const { return !m_pool.empty() && ForWorkers(i); }
    bool WorkAhead(size_t i);
    void Start(size_t from, int64_t blockStart);
    void AdvanceNameLimit();
    bool WorkerFinishes(size_t j) const { return j < m_nameBelow.load(std::memory_order_relaxed); }
    bool MayTake(size_t j) const;
    void Await(size_t i);

    // On the workers.
    void Work();
    bool TakeSpan(std::unique_lock<std::mutex>& lock, Span& run);

    const RestoreFacts& m_facts;
    OverwritePolicy& m_policy;
    const AheadWork m_work;
    const size_t m_workers;
    WorkerPool m_pool;
    bool m_wanted;          // false once the rest of the run goes entry by entry
    size_t m_workScan = 0;  // see WorkAhead
    std::mutex m_lock;
    std::condition_variable m_prepared;     // a slot is done
    std::condition_variable m_windowMoved;  // an entry was named or passed
    std::vector<PreparedEntry> m_slots;     // entry i in m_slots[i % size]
    size_t m_openAhead = 0;                 // entries ahead that may wait unnamed
    std::atomic<bool> m_halt{false};
    std::atomic<uint32_t> m_publishes{0};  // how often workers gave states out
    // Guarded by m_lock: the next entry a worker takes, where its block
    // begins, and the entry the ordering thread is at; workers stay below it
    // plus the slots' number, and below it plus m_openAhead unless they name
    // the files themselves.
    size_t m_takeEntry = 0;
    int64_t m_takeBlock = 0;
    size_t m_current = 0;
    // Workers name the files of entries below this; the ordering thread
    // alone moves it, looking at entries from m_current on as far as m_askScan.
    std::atomic<size_t> m_nameBelow{0};
    size_t m_askScan = 0;
    std::shared_ptr<const platform::Folder> m_preparedFolder;  // the entry's, from a worker
};

}  // namespace harvelin
