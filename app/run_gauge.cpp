#include "run_gauge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace harvelin {

namespace {

// The speed is the bytes of this window of time, so one slow or quick MiB
// does not swing it.
constexpr int64_t kSpeedWindowMsec = 5000;
constexpr int64_t kFirstMeasureMsec = 1000;

std::string Printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Coarser the further away: 5 s under a minute, 10 s under ten minutes,
// then whole minutes; always rounded up, so the end is never promised early.
int64_t RoundedLeft(double seconds) {
    const auto up = [&](int64_t unit) {
        return static_cast<int64_t>(std::ceil(seconds / static_cast<double>(unit))) * unit;
    };
    if (seconds < 60)
        return std::max<int64_t>(up(5), 5);
    if (seconds < 600)
        return up(10);
    return up(60);
}

}  // namespace

std::string SizeText(int64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " バイト";
    const double kb = static_cast<double>(bytes) / 1024;
    if (kb < 1024)
        return Printed("%.1f KB", kb);
    const double mb = kb / 1024;
    if (mb < 1024)
        return Printed("%.1f MB", mb);
    return Printed("%.2f GB", mb / 1024);
}

void RunGauge::Start(const std::vector<int64_t>& sizes, int64_t msec) {
    m_prefix.assign(sizes.size() + 1, 0);
    for (size_t i = 0; i < sizes.size(); ++i)
        m_prefix[i + 1] = m_prefix[i] + std::max<int64_t>(sizes[i], 0);
    m_files = 0;
    m_bytes = 0;
    m_samples.clear();
    m_samples.emplace_back(msec, 0);
    m_left = -1;
}

void RunGauge::Sample(int64_t files, int64_t bytes, int64_t msec) {
    if (m_prefix.empty())
        return;
    m_files = std::clamp<int64_t>(files, 0, static_cast<int64_t>(m_prefix.size()) - 1);
    m_bytes = std::max<int64_t>(bytes, 0);
    m_samples.emplace_back(msec, done());
    while (m_samples.size() > 2 && msec - m_samples[1].first >= kSpeedWindowMsec)
        m_samples.pop_front();
    const double rate = speed();
    if (rate <= 0) {
        m_left = -1;
        return;
    }
    const double seconds = static_cast<double>(total() - done()) / rate;
    const int64_t rounded = RoundedLeft(seconds);
    // Only a change of a whole step shows, and a count-down never goes up by one.
    if (m_left < 0 || rounded < m_left || rounded > m_left + (m_left < 60 ? 5 : 10))
        m_left = rounded;
}

int64_t RunGauge::current() const {
    if (m_prefix.empty() || m_files >= static_cast<int64_t>(m_prefix.size()) - 1)
        return -1;
    return m_files;
}

int64_t RunGauge::done() const {
    if (m_prefix.empty())
        return 0;
    const auto at = static_cast<size_t>(m_files);
    if (at + 1 >= m_prefix.size())
        return total();
    // Never past the file's own end, whatever its size is now.
    return m_prefix[at] + std::min(m_bytes, m_prefix[at + 1] - m_prefix[at]);
}

double RunGauge::speed() const {
    if (m_samples.size() < 2)
        return 0;
    const auto& [fromMsec, fromDone] = m_samples.front();
    const auto& [toMsec, toDone] = m_samples.back();
    if (toMsec - fromMsec < kFirstMeasureMsec)
        return 0;
    return static_cast<double>(toDone - fromDone) * 1000.0 / static_cast<double>(toMsec - fromMsec);
}

int64_t RunGauge::secondsLeft() const {
    return m_left;
}

std::string RunGauge::BytesText() const {
    const int64_t all = total();
    const int percent = all > 0 ? static_cast<int>(done() * 100 / all) : 0;
    return SizeText(done()) + " / " + SizeText(all) + " (" + std::to_string(percent) + "%)";
}

std::string RunGauge::SpeedText() const {
    const double rate = speed();
    if (rate <= 0)
        return std::string();
    return SizeText(static_cast<int64_t>(rate)) + "/秒";
}

std::string RunGauge::LeftText() const {
    if (m_left < 0)
        return "残り 計算中";
    const int64_t h = m_left / 3600;
    const int64_t m = m_left % 3600 / 60;
    const int64_t s = m_left % 60;
    std::string text = "残り 約";
    if (h > 0)
        text += " " + std::to_string(h) + " 時間";
    if (m > 0)
        text += " " + std::to_string(m) + " 分";
    if (s > 0 || m_left == 0)
        text += " " + std::to_string(s) + " 秒";
    return text;
}

}  // namespace harvelin
