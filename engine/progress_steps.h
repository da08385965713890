// The progress bar of a pack or restore run: 0 to 100 in steps of 100 / n
// per finished file, and between two steps the bytes of the file at work.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "file_utils.h"
#include "ui.h"

namespace harvelin {

// Files and restore entries move the bar after every one of them up to 100,
// about once per whole percent beyond: a step is taken when step x finished
// passes the number of steps taken so far, and shows step x finished rounded
// half to even, with a repaint. Between steps the bar follows the bytes of
// the current file, whole percents only and without a repaint (a moving bar
// paints itself): never below what it shows, never past what the file's own
// step will show, so it never goes back when that step comes.
class ProgressSteps {
  public:
    ProgressSteps(ProgressBar* bar, BusyWindow& window) : m_bar(bar), m_window(window) {}

    // Value 0, maximum 100, minimum 0, in that order; `step` is 100 / n.
    void Start(double step) {
        if (m_bar == nullptr)
            return;
        m_bar->SetValue(0);
        m_bar->SetMax(100);
        m_bar->SetMin(0);
        m_step = step;
        m_started = true;
        m_bar->Advance(0, 0);
    }
    bool started() const { return m_started; }

    void FileDone() {
        if (!m_started)
            return;
        ++m_finished;
        m_bar->Advance(m_finished, 0);
        if (m_step * static_cast<double>(m_finished) > static_cast<double>(m_updates)) {
            ++m_updates;
            m_shown = RoundHalfEven(m_step * static_cast<double>(m_finished));
            m_bar->SetValue(static_cast<float>(m_shown));
            m_window.Repaint();
        }
    }

    // `done` of `size` bytes of the current file (the one after the finished
    // ones) have been handled; only a part strictly inside the file counts.
    void Within(int64_t done, int64_t size) {
        if (!m_started || done <= 0 || done >= size)
            return;
        m_bar->Advance(m_finished, done);
        const double fraction = static_cast<double>(done) / static_cast<double>(size);
        int value =
            static_cast<int>(std::floor(m_step * (static_cast<double>(m_finished) + fraction)));
        const int ownStep = RoundHalfEven(m_step * static_cast<double>(m_finished + 1));
        if (value > ownStep)
            value = ownStep;
        if (value <= m_shown)
            return;
        m_shown = value;
        m_bar->SetValue(static_cast<float>(value));
    }

    // After a successful run.
    void Reset() {
        if (m_started)
            m_bar->SetValue(0);
    }

  private:
    ProgressBar* m_bar;
    BusyWindow& m_window;
    bool m_started = false;
    double m_step = 0;
    // 64-bit, so that any entry count the format allows moves the bar.
    int64_t m_finished = 0;
    int64_t m_updates = 0;
    int m_shown = 0;
};

// Files are moved in pieces of this size between two checks for a cancel
// and two moves of the bar.
constexpr int64_t kProgressPiece = int64_t{1} << 20;

}  // namespace harvelin
