#include "worker_tuner.h"

#include <algorithm>

namespace harvelin {

WorkerTuner::WorkerTuner(size_t most, size_t window)
    : m_most(most),
      m_window(std::max<size_t>(window, 1)),
      m_step(most == 0 ? Step::Settled : Step::Skip),
      m_workers(most) {}

void WorkerTuner::Begin(Step step, size_t workers, int64_t now) {
    m_step = step;
    m_workers = workers;
    m_entries = 0;
    m_began = now;
    m_excluded = 0;
}

// The middle way on the winning side: half the workers when they help, one
// when none is faster. Where every worker makes files at twice the rate of
// none or more, the middle way is not tried.
void WorkerTuner::ChooseMiddle(int64_t now) {
    m_middle = m_allRate >= m_noneRate ? m_most / 2 : 1;
    if (m_middle == 0 || m_middle == m_most || m_allRate >= 2 * m_noneRate)
        Settle(m_allRate >= m_noneRate ? m_most : 0);
    else
        Begin(Step::Middle, m_middle, now);
}

void WorkerTuner::Settle(size_t workers) {
    m_step = Step::Settled;
    m_workers = workers;
}

bool WorkerTuner::EntryDone(int64_t nanoseconds) {
    if (m_step == Step::Settled)
        return false;
    if (m_began < 0)
        m_began = nanoseconds;
    ++m_entries;
    const size_t before = m_workers;
    if (m_step == Step::Skip) {
        if (m_entries >= std::min(kSkip, m_window))
            Begin(Step::All, m_most, nanoseconds);
        return m_workers != before;
    }
    // None is the slow end where threads help, and the trial that costs the
    // most there: a quarter of the window tells it apart.
    if (m_entries < (m_step == Step::None ? std::max<size_t>(m_window / 4, 1) : m_window))
        return false;
    const int64_t spent = nanoseconds - m_began - m_excluded;
    // Entries a second; a trial too short to time counts as the fastest.
    const double rate =
        spent > 0 ? static_cast<double>(m_entries) * 1e9 / static_cast<double>(spent) : 1e300;
    switch (m_step) {
        case Step::All:
            m_allRate = rate;
            Begin(Step::None, 0, nanoseconds);
            break;
        case Step::None:
            m_noneRate = rate;
            // Fewer workers cost the most where threads help: before none is
            // believed faster, every worker is timed once more, in case the
            // first trial met the workers' start or a passing load.
            if (m_noneRate > m_allRate) {
                Begin(Step::AllAgain, m_most, nanoseconds);
                break;
            }
            ChooseMiddle(nanoseconds);
            break;
        case Step::AllAgain:
            m_allRate = std::max(m_allRate, rate);
            ChooseMiddle(nanoseconds);
            break;
        case Step::Middle: {
            size_t best = m_allRate >= m_noneRate ? m_most : 0;
            const double bestRate = std::max(m_allRate, m_noneRate);
            Settle(rate > bestRate ? m_middle : best);
            break;
        }
        case Step::Skip:
        case Step::Settled:
            break;
    }
    return m_workers != before;
}

}  // namespace harvelin
