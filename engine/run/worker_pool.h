// The one place the engine starts threads.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace harvelin {

// Worker threads for one run. Start makes up to the count asked for and says
// how many it made: the system may give fewer, or none, and the caller then
// does the work on its own thread. Stop (and the destructor) tell the work to
// end through the caller's halt and join every worker.
class WorkerPool {
  public:
    WorkerPool() = default;
    ~WorkerPool() { Stop(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs work(i) on worker i, for i from 0 to the count returned - 1.
    // `halt`, when given, is called by Stop before the joins, so that work
    // waiting for more can end; work that ends on its own needs none.
    size_t Start(size_t workers, std::function<void(size_t)> work, std::function<void()> halt = {});
    // Halts and joins the workers; the pool can then be started again.
    void Stop();

    size_t size() const { return m_threads.size(); }
    bool empty() const { return m_threads.empty(); }

  private:
    std::function<void(size_t)> m_work;
    std::function<void()> m_halt;
    std::vector<std::thread> m_threads;
};

// The workers a run of `threads` threads starts beside its calling thread.
inline size_t WorkersBeside(int threads) {
    return threads > 1 ? static_cast<size_t>(threads - 1) : 0;
}

}  // namespace harvelin
