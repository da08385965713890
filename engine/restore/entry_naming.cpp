/*
 * Settles restore entries in the order they are done. An entry with no file of its own and none
 * waiting is settled at once; otherwise its report and bar step travel in a callback that runs
 * when NameAll reaches it. Hold and SetKey must come before the EntryDone that takes the file.
 */
#include "entry_naming.h"

#include <algorithm>
#include <utility>

namespace harvelin {

void EntryNaming::Report(size_t i, const std::string& storedName, const Error& failure,
                         bool written) {
    if (m_report == nullptr)
        return;
    if (failure.failed())
        m_report->Failed(i, storedName, failure);
    else if (written)
        m_report->Restored(i, storedName);
    else
        m_report->Skipped(i, storedName);
}

void EntryNaming::EntryDone(size_t i, const std::string& storedName, const Error& failure,
                            bool written, int64_t size, std::shared_ptr<const void> folder,
                            bool report) {
    // An entry without a file still queues behind waiting ones, or its report would come before
    // theirs.
    if (!m_unnamed.file().isOpen() && m_batch.empty()) {
        if (report)
            Report(i, storedName, failure, written);
        m_steps.FileDone();
        return;
    }
    NamingBatch::Done done = [this, i, storedName, report, failure = Error(failure),
                              written](const Error& named) mutable {
        if (named.failed()) {
            m_runFailure = named;
            failure = named;
            written = false;
        }
        if (report)
            Report(i, storedName, failure, written);
        m_steps.FileDone();
    };
    if (m_unnamed.file().isOpen()) {
        m_batch.Keep(std::move(folder));
        // The exchange leaves the key empty, so the next entry cannot inherit it.
        m_batch.Add(std::move(m_unnamed), std::max<int64_t>(size, 0), std::move(m_unnamedAs),
                    std::move(done), std::exchange(m_unnamedKey, {}));
    } else {
        m_batch.Add(std::move(done));
    }
    if (m_batch.full())
        NameAll();
}

bool EntryNaming::NameAll() {
    return m_batch.empty() || m_batch.NameAll([this] { return StopRequested(m_cancel); }, &m_old);
}

bool EntryNaming::StopsBeforeEntry() {
    if (m_batch.empty())
        return false;
    // NameAll asks for a stop only between items, so it is asked once more after the last.
    return !NameAll() || StopRequested(m_cancel);
}

}  // namespace harvelin
