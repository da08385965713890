// What follows each entry of a restore: its report and its step of the bar,
// told at once, or, where files wait for the disk before they are named,
// when the batch that holds its file is named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "errors.h"
#include "naming_batch.h"
#include "old_files.h"
#include "platform/platform.h"
#include "progress_steps.h"
#include "ui.h"

namespace harvelin {

class EntryNaming {
  public:
    // `runFailure` hears a naming that fails.
    EntryNaming(bool durable, RestoreReport* report, ProgressSteps& steps, CancelRequest* cancel,
                Error& runFailure)
        : m_durable(durable),
          m_report(report),
          m_steps(steps),
          m_cancel(cancel),
          m_runFailure(runFailure) {}

    // Files are named a batch at a time once their data is on the disk.
    bool durable() const { return m_durable; }
    // The batch, which keeps the folders of the files waiting in it.
    NamingBatch& batch() { return m_batch; }
    // Where the files that namings replaced are released.
    OldFiles& oldFiles() { return m_old; }

    // The entry's finished file, named with its batch once the entry is
    // done. With `key` (the stored name, for a name stored more than once)
    // it takes the place of a waiting copy of the same name.
    void Hold(platform::NewFile file, NamingBatch::Naming naming) {
        m_unnamed = std::move(file);
        m_unnamedAs = std::move(naming);
    }
    void SetKey(std::string key) { m_unnamedKey = std::move(key); }
    const std::string& key() const { return m_unnamedKey; }
    void ClearKey() { m_unnamedKey.clear(); }

    // Entry i is done: `failure` and `written` say what became of it, and
    // `report` whether it is reported (an entry not wanted only moves the
    // bar). `folder` holds the folder of its file, when a worker opened it;
    // `size` is its block's.
    void EntryDone(size_t i, const std::string& storedName, const Error& failure, bool written,
                   int64_t size, std::shared_ptr<const void> folder, bool report = true);
    // Names the batch; false when a stop asked for while the names move the
    // bar is met between two entries, where a run without batches meets it:
    // the entries after it stay unnamed.
    bool NameAll();
    // Names the batch before the entry at hand goes on. The names moved the
    // bar, and a stop asked for meanwhile is met here as it would have been
    // before the entry: true when the run stops so.
    bool StopsBeforeEntry();
    // A stopped run: every file still waiting is dropped unnamed.
    void Discard() {
        m_unnamed.Discard();
        m_batch.Discard();
    }

  private:
    void Report(size_t i, const std::string& storedName, const Error& failure, bool written);

    const bool m_durable;
    RestoreReport* m_report;
    ProgressSteps& m_steps;
    CancelRequest* m_cancel;
    Error& m_runFailure;
    OldFiles m_old;
    NamingBatch m_batch;
    platform::NewFile m_unnamed;  // the entry's file, until the entry is done
    NamingBatch::Naming m_unnamedAs;
    std::string m_unnamedKey;
};

}  // namespace harvelin
