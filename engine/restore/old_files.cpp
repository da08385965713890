#include "old_files.h"

#include <utility>

namespace harvelin {

void OldFiles::Add(platform::ReplacedFile file) {
    if (!file.held())
        return;
    if (m_workers == 0) {
        file.Release();
        return;
    }
    platform::ReplacedFile oldest;
    bool wake = false;
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_waiting.size() >= kMostWaiting) {
            oldest = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        m_waiting.push_back(std::move(file));
        waiting = m_waiting.size();
        wake = m_sleeping > 0 && waiting >= kWakeAt;
    }
    if (wake)
        m_added.notify_one();
    // A few replacements start no thread: ReleaseAll releases them.
    if (m_pool.empty() && waiting >= kWakeAt) {
        m_halt = false;
        const size_t started = m_pool.Start(
            m_workers, [this](size_t) { Work(); },
            [this] {
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_halt = true;
                }
                m_added.notify_all();
            });
        // No worker to be had: from here on each is released at once.
        if (started == 0) {
            m_workers = 0;
            ReleaseAll();
        }
    }
    oldest.Release();
}

void OldFiles::ReleaseAll() {
    m_pool.Stop();
    std::deque<platform::ReplacedFile> rest;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        rest.swap(m_waiting);
    }
    rest.clear();
}

// Until halted with nothing left.
void OldFiles::Work() {
    for (;;) {
        platform::ReplacedFile file;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // A worker that finds files waiting goes on; one that finds none sleeps.
            while (!m_halt && m_waiting.empty()) {
                ++m_sleeping;
                m_added.wait(lock);
                --m_sleeping;
            }
            if (m_waiting.empty())
                return;
            file = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        file.Release();
    }
}

}  // namespace harvelin
