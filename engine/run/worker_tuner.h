// How many workers make a run fastest where it writes, found while it runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace harvelin {

// Some file systems make files faster with more threads, others slower (one
// lock for the whole tree): the same count cannot suit them all, and the
// cores say nothing of it. The tuner times the run's own entries on a few
// worker counts, a window of entries each (a quarter of one for none), and
// settles on the fastest: first all the workers, then none (and, when none
// looks faster, all of them again), then, unless all of them were twice as
// fast as none, the middle way on the side that won.
// The count never changes what a run makes, only how fast.
class WorkerTuner {
  public:
    // Counts from 0 to `most`; each trial lasts `window` entries. With
    // `most` 0 there is nothing to choose.
    WorkerTuner(size_t most, size_t window);

    // The workers wanted now.
    size_t workers() const { return m_workers; }
    bool settled() const { return m_step == Step::Settled; }

    // An entry is done, at `nanoseconds` on a steady clock. Returns true
    // when workers() changed.
    bool EntryDone(int64_t nanoseconds);
    // Time the run spent on what does not depend on the workers (a wait for
    // the disk), taken out of the trial under way.
    void Exclude(int64_t nanoseconds) { m_excluded += nanoseconds; }
    // The trial under way begins again at `nanoseconds`: the entries so far
    // were made under the count before it (files workers named ahead), and
    // would time that count instead.
    void Restart(int64_t nanoseconds) {
        if (m_step != Step::Settled && m_step != Step::Skip)
            Begin(m_step, m_workers, nanoseconds);
    }

    // Entries a trial lasts by default, and the entries before the first
    // trial, while the workers start.
    static constexpr size_t kWindow = 512;
    static constexpr size_t kSkip = 256;

  private:
    enum class Step { Skip, All, None, AllAgain, Middle, Settled };
    void Begin(Step step, size_t workers, int64_t now);
    void ChooseMiddle(int64_t now);
    void Settle(size_t workers);

    const size_t m_most;
    const size_t m_window;
    Step m_step;
    size_t m_workers;
    size_t m_entries = 0;    // done in the trial under way
    int64_t m_began = -1;    // when it began; -1 at the first entry
    int64_t m_excluded = 0;  // within it
    double m_allRate = 0;    // entries a second with every worker
    double m_noneRate = 0;   // with none
    size_t m_middle = 0;     // the count tried third
};

}  // namespace harvelin
