/*
 * Runs one shared work function on a set of threads, which Stop halts and joins before Start
 * replaces that function.
 */
#include "worker_pool.h"

#include <system_error>
#include <utility>

namespace harvelin {

size_t WorkerPool::Start(size_t workers, std::function<void(size_t)> work,
                         std::function<void()> halt) {
    Stop();
    m_work = std::move(work);
    m_halt = std::move(halt);
    m_threads.reserve(workers);
    for (size_t i = 0; i < workers; ++i) {
        try {
            m_threads.emplace_back([this, i] { m_work(i); });
        } catch (const std::system_error&) {
            break;  // the system gives no more: the ones made do the work
        }
    }
    return m_threads.size();
}

void WorkerPool::Stop() {
    // With no workers the halt is not called, so a second Stop, or the destructor after one, does
    // nothing.
    if (m_threads.empty())
        return;
    if (m_halt)
        m_halt();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

}  // namespace harvelin
