#include "prepared_ahead.h"

#include <algorithm>
#include <new>
#include <utility>

#include "block_copy.h"

namespace harvelin {

namespace {

// A worker takes up to this many consecutive small entries of one folder at
// a time, whose blocks it reads together: the workers then mostly make their
// files in different folders, and seldom wait on one folder's lock.
constexpr size_t kRunEntries = 128;
// Entries prepared ahead of the one the ordering thread is at and left
// unnamed, per worker and at most: each holds an open file, so this bounds
// descriptors.
constexpr size_t kAheadPerWorker = 32;
constexpr size_t kMostAhead = 256;
// Entries a worker may be ahead when it names their files itself, per worker
// and at most; a named file holds nothing open.
constexpr size_t kNamedAheadPerWorker = 512;
constexpr size_t kMostNamedAhead = 4096;
// Workers waiting for the window to move are woken one at a time, once per
// this many entries.
constexpr size_t kWakeEvery = 16;
// A worker gives out what it made this many entries at a time.
constexpr size_t kPublishEvery = 16;
// The ordering thread, waiting for an entry, first watches this many times
// for the workers to give states out, each time for up to this many loads
// (some microseconds), before it sleeps.
constexpr int kWatchRounds = 4;
constexpr int kWatchLoads = 4000;

size_t BlockSize(const EntryView& entry) {
    return static_cast<size_t>(std::max<int32_t>(entry.size, 0));
}

}  // namespace

PreparedAhead::PreparedAhead(const RestoreFacts& facts, const platform::Folder& destination,
                             OverwritePolicy& policy, size_t workers)
    : m_facts(facts),
      m_policy(policy),
      m_work(facts, destination, policy),
      m_workers(workers),
      m_wanted(workers > 0 && facts.entries.size() > 1) {}

bool PreparedAhead::ForWorkers(size_t i) const {
    return m_facts.entries[i].size <= kSmallBlock && !m_facts.names.storedTwice[i];
}

// Workers are started only for an entry they can take, from i on.
bool PreparedAhead::WorkAhead(size_t i) {
    m_workScan = std::max(m_workScan, i);
    while (m_workScan < m_facts.entries.size() && !ForWorkers(m_workScan))
        ++m_workScan;
    return m_workScan < m_facts.entries.size();
}

void PreparedAhead::BeforeEntry(size_t i, bool writing, int64_t blockStart) {
    if (m_wanted && m_pool.empty() && writing && WorkAhead(i))
        Start(i, blockStart);
    if (IsPreparedByWorkers(i))
        Await(i);
}

// Workers for the entries from `from` on, whose first block begins at `blockStart`.
void PreparedAhead::Start(size_t from, int64_t blockStart) {
    if (m_slots.empty()) {
        m_slots =
            std::vector<PreparedEntry>(std::min(kMostNamedAhead, kNamedAheadPerWorker * m_workers));
        m_openAhead = std::min(kMostAhead, kAheadPerWorker * m_workers);
    }
    m_takeEntry = from;
    m_takeBlock = blockStart;
    m_current = from;
    // The answers may have changed what can be asked: looked at afresh.
    m_askScan = from;
    m_policy.KnowAnswers();
    AdvanceNameLimit();
    m_halt = false;
    const size_t started = m_pool.Start(
        m_workers, [this](size_t) { Work(); },
        [this] {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_halt = true;
            }
            m_windowMoved.notify_all();
        });
    // Fewer workers, or none: with none the run goes on entry by entry.
    if (started == 0)
        m_wanted = false;
}

void PreparedAhead::Stop() {
    if (m_pool.empty())
        return;
    m_pool.Stop();
    for (PreparedEntry& slot : m_slots) {
        if (slot.state == PreparedEntry::State::Named)
            continue;
        slot.file.Discard();
        slot.folder.reset();
        slot.state = PreparedEntry::State::Empty;
    }
}

size_t PreparedAhead::StopKeepingNamed(size_t from) {
    StopForGood();
    size_t end = 0;
    for (const PreparedEntry& slot : m_slots) {
        if (slot.state == PreparedEntry::State::Named && slot.entry >= from)
            end = std::max(end, slot.entry + 1);
    }
    return end;
}

// Moves m_nameBelow to the first entry from m_current on that may bring a
// question, within the window. Under m_lock, on the ordering thread.
void PreparedAhead::AdvanceNameLimit() {
    m_askScan = std::max(m_askScan, m_current);
    const size_t end = std::min(m_facts.entries.size(), m_current + m_slots.size());
    while (m_askScan < end && !m_policy.MayWaitAt(m_askScan, m_facts.Restored(m_askScan)))
        ++m_askScan;
    // Named in batches, every file is named by the ordering thread.
    m_nameBelow.store(m_facts.durable ? m_current : m_askScan, std::memory_order_relaxed);
}

// Under m_lock: entry j is within the window, and either near enough to
// wait unnamed or to be named by its worker.
bool PreparedAhead::MayTake(size_t j) const {
    if (j >= m_current + m_slots.size())
        return false;
    return j < m_current + m_openAhead || WorkerFinishes(j);
}

void PreparedAhead::Await(size_t i) {
    PreparedEntry& slot = m_slots[i % m_slots.size()];
    auto done = [&] { return slot.entry == i && slot.state > PreparedEntry::State::Pending; };
    std::unique_lock<std::mutex> lock(m_lock);
    if (done())
        return;
    // The ordering thread waits: every worker that can take entries goes on.
    if (m_takeEntry < m_facts.entries.size() && MayTake(m_takeEntry))
        m_windowMoved.notify_all();
    // Workers give states out every few microseconds where an entry costs
    // them little more than a look: watching for that spares the ordering
    // thread a sleep and a wake-up each time it catches up with them.
    for (int round = 0; round < kWatchRounds; ++round) {
        const uint32_t seen = m_publishes.load(std::memory_order_relaxed);
        lock.unlock();
        for (int k = 0; k < kWatchLoads && m_publishes.load(std::memory_order_relaxed) == seen;
             ++k) {
        }
        lock.lock();
        if (done())
            return;
    }
    m_prepared.wait(lock, done);
}

void PreparedAhead::AfterEntry(size_t i) {
    m_preparedFolder.reset();
    if (m_slots.empty())
        return;
    platform::NewFile unnamed;
    std::shared_ptr<const platform::Folder> folder;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        PreparedEntry& slot = m_slots[i % m_slots.size()];
        if (slot.entry == i) {
            unnamed = std::move(slot.file);
            folder = std::move(slot.folder);
            slot.state = PreparedEntry::State::Empty;
        }
        if (m_pool.empty())
            return;
        m_current = i + 1;
        AdvanceNameLimit();
    }
    // Room for one more span: one worker is enough to take it. A wider
    // window is woken into less often, each time for a longer span.
    if ((i + 1) % std::max(kWakeEvery, m_openAhead / 4) == 0)
        m_windowMoved.notify_one();
}

const platform::Folder* PreparedAhead::PreparedFolder(size_t i, std::string_view storedName,
                                                      std::string& leaf) {
    if (m_slots.empty() || !ForWorkers(i))
        return nullptr;
    const PreparedEntry& slot = m_slots[i % m_slots.size()];
    if (slot.entry != i ||
        (slot.state != PreparedEntry::State::Ready && slot.state != PreparedEntry::State::Named))
        return nullptr;
    leaf = std::string(LeafPart(storedName));
    m_preparedFolder = slot.folder;  // kept while the entry is written, workers or not
    return m_preparedFolder.get();
}

// A failure there stops the workers: from this entry on the run goes one
// entry after another, so what a full disk or a refusal leaves is what it
// always left.
bool PreparedAhead::TakePrepared(size_t i, const platform::Folder& folder, platform::NewFile& out) {
    if (!IsPreparedByWorkers(i))
        return false;
    PreparedEntry& slot = m_slots[i % m_slots.size()];
    if (slot.entry != i)
        return false;
    if (slot.state == PreparedEntry::State::Failed) {
        StopForGood();
        return false;
    }
    if (slot.state != PreparedEntry::State::Ready || slot.folder.get() != &folder)
        return false;
    out = std::move(slot.file);
    return true;
}

bool PreparedAhead::SeenByWorker(size_t i) const {
    if (!IsPreparedByWorkers(i))
        return false;
    const PreparedEntry& slot = m_slots[i % m_slots.size()];
    return slot.entry == i && slot.exists &&
           (slot.state == PreparedEntry::State::Passed ||
            slot.state == PreparedEntry::State::Ready);
}

// A failed naming stops the workers as a failed write does; a read-only file
// refused before anything was made, and a name found taken (by a folder, or a
// file that appeared), touch that entry alone and change nothing else.
bool PreparedAhead::NamedByWorker(size_t i, Error& named) {
    if (m_slots.empty() || !ForWorkers(i))
        return false;
    PreparedEntry& slot = m_slots[i % m_slots.size()];
    if (slot.entry != i || slot.state != PreparedEntry::State::Named)
        return false;
    named = std::move(slot.named);
    slot.named = Error();
    if (named.failed() && !slot.refused && named.number() != kErrFileExists)
        StopForGood();
    return true;
}

// ---- on the workers ----

// The next run of consecutive small entries of one folder, at most
// kRunEntries and one batch of bytes, all within the window; the entries not
// for workers are passed over (the ordering thread writes them). False when
// every entry is taken or on a halt.
bool PreparedAhead::TakeSpan(std::unique_lock<std::mutex>& lock, Span& run) {
    const EntryTable& entries = m_facts.entries;
    for (;;) {
        if (m_halt)
            return false;
        while (m_takeEntry < entries.size() && !ForWorkers(m_takeEntry)) {
            m_takeBlock += std::max<int32_t>(entries[m_takeEntry].size, 0);
            ++m_takeEntry;
        }
        if (m_takeEntry >= entries.size())
            return false;
        if (MayTake(m_takeEntry))
            break;
        m_windowMoved.wait(lock);
    }
    run.first = m_takeEntry;
    run.blockStart = m_takeBlock;
    run.length = 0;
    const std::string_view folder = FolderPart(entries.name(run.first));
    // Entries that wait for the ordering thread's look share the narrow
    // window among all workers.
    const size_t most = WorkerFinishes(run.first)
                            ? kRunEntries
                            : std::clamp(m_openAhead / m_workers, 2 * kPublishEvery, kRunEntries);
    while (m_takeEntry < entries.size() && m_takeEntry - run.first < most && MayTake(m_takeEntry)) {
        const int32_t size = std::max<int32_t>(entries[m_takeEntry].size, 0);
        if (!ForWorkers(m_takeEntry) || run.length + static_cast<size_t>(size) > kBatchLength)
            break;
        if (m_takeEntry > run.first && FolderPart(entries.name(m_takeEntry)) != folder)
            break;
        PreparedEntry& slot = m_slots[m_takeEntry % m_slots.size()];
        slot.entry = m_takeEntry;
        slot.state = PreparedEntry::State::Pending;
        slot.exists = false;
        slot.refused = false;
        slot.named = Error();
        run.length += static_cast<size_t>(size);
        m_takeBlock += size;
        ++m_takeEntry;
    }
    run.end = m_takeEntry;
    return true;
}

void PreparedAhead::Work() {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBatchLength]);
    WorkerFolder cache;
    Span run;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            if (!TakeSpan(lock, run))
                return;
        }
        // The names are looked at first, and only the blocks of the files
        // to be made are read: a span of names that are all kept costs no read.
        PreparedEntry::State states[kRunEntries];
        size_t offset = 0;
        size_t readFrom = run.length;
        size_t readTo = 0;
        for (size_t j = run.first; j < run.end; ++j) {
            const size_t size = BlockSize(m_facts.entries[j]);
            PreparedEntry::State& state = states[j - run.first];
            state = PreparedEntry::State::Passed;
            if (!m_halt.load(std::memory_order_relaxed) && m_facts.Restored(j) &&
                run.blockStart + static_cast<int64_t>(offset + size) <= m_facts.fileSize &&
                m_work.LookAtName(j, WorkerFinishes(j), cache, m_slots[j % m_slots.size()])) {
                state = PreparedEntry::State::Pending;
                readFrom = std::min(readFrom, offset);
                readTo = offset + size;
            } else if (m_slots[j % m_slots.size()].refused) {
                state = PreparedEntry::State::Named;  // refused before anything was made
            }
            offset += size;
        }
        // What cannot be read here is left to the ordering thread, which
        // then meets the failure itself, in its place.
        size_t got = 0;
        if (readFrom < readTo &&
            (buffer == nullptr || m_facts.archive
                                      .ReadAt(buffer.get() + readFrom, readTo - readFrom,
                                              run.blockStart + static_cast<int64_t>(readFrom), got)
                                      .failed())) {
            got = 0;
        }
        got += readFrom;
        // The states are given out kPublishEvery entries at a time: one lock
        // and one wake-up for each, and the ordering thread goes on through
        // the span's first entries while its last ones are made.
        offset = 0;
        size_t published = run.first;
        for (size_t j = run.first; j < run.end; ++j) {
            PreparedEntry& slot = m_slots[j % m_slots.size()];
            const EntryView entry = m_facts.entries[j];
            const size_t size = BlockSize(entry);
            PreparedEntry::State& state = states[j - run.first];
            if (state == PreparedEntry::State::Pending) {
                state = PreparedEntry::State::Passed;
                if (!m_halt.load(std::memory_order_relaxed) && offset + size <= got)
                    state = m_work.PrepareFile(j, buffer.get() + offset, size, slot);
                if (state != PreparedEntry::State::Ready)
                    slot.folder.reset();
            }
            if (state == PreparedEntry::State::Ready && WorkerFinishes(j) &&
                !m_halt.load(std::memory_order_relaxed) && !m_work.StopAsked()) {
                slot.named = m_work.FinishPrepared(entry, slot);
                if (slot.named.failed())
                    slot.file.Discard();
                state = PreparedEntry::State::Named;
            }
            offset += size;
            if (j + 1 - published == kPublishEvery || j + 1 == run.end) {
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    for (; published <= j; ++published)
                        m_slots[published % m_slots.size()].state = states[published - run.first];
                    m_publishes.fetch_add(1, std::memory_order_relaxed);
                }
                m_prepared.notify_one();
            }
        }
    }
}

}  // namespace harvelin
