// How far a pack or restore has gone, as the window tells it beside the
// bar: the file at work, bytes done of the total, the speed and the time
// left. Fed with the run's position and the time; holds no widgets.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace harvelin {

class RunGauge {
  public:
    // `sizes`: the bytes of each file or entry in the order the run takes them.
    void Start(const std::vector<int64_t>& sizes, int64_t msec);
    // The run has finished `files` of them and handled `bytes` of the next.
    void Sample(int64_t files, int64_t bytes, int64_t msec);

    // The file or entry at work, -1 when none (before the start, after the last).
    int64_t current() const;
    int64_t done() const;
    int64_t total() const { return m_prefix.empty() ? 0 : m_prefix.back(); }
    // Bytes a second over the last few seconds; 0 until a second has been measured.
    double speed() const;
    // Seconds left at that speed, rounded so the text does not jump; -1 until known.
    int64_t secondsLeft() const;

    // "1.25 GB / 6.00 GB (20%)"
    std::string BytesText() const;
    // "85.3 MB/秒", or "" until known.
    std::string SpeedText() const;
    // "残り 約 1 分 10 秒", "残り 計算中".
    std::string LeftText() const;

  private:
    std::vector<int64_t> m_prefix;  // bytes before each file, and the total last
    int64_t m_files = 0;
    int64_t m_bytes = 0;
    std::deque<std::pair<int64_t, int64_t>> m_samples;  // (msec, done) of the last seconds
    int64_t m_left = -1;
};

// A size in bytes, KB, MB or GB (of 1024), as a file manager writes it.
std::string SizeText(int64_t bytes);

}  // namespace harvelin
