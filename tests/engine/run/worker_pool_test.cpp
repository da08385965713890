#include "run/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "fakes.h"
#include "platform/platform.h"
#include "run/run_options.h"

namespace harvelin {
namespace {

TEST(WorkerPool, RunsEachWorkerOnceWithItsOwnIndex) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{7}}) {
        std::vector<std::atomic<int>> runs(count);
        WorkerPool pool;
        const size_t started = pool.Start(count, [&](size_t i) { ++runs[i]; });
        EXPECT_EQ(started, count);
        pool.Stop();
        EXPECT_TRUE(pool.empty());
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(runs[i], 1) << "worker " << i << " of " << count;
    }
}

// Workers that wait for more work end when the pool is stopped, and the pool
// starts again afterwards, as a restore's workers do after a question.
TEST(WorkerPool, StopHaltsWaitingWorkersAndThePoolStartsAgain) {
    std::mutex lock;
    std::condition_variable wake;
    bool halt = false;
    std::atomic<int> ended{0};
    auto wait = [&](size_t) {
        std::unique_lock<std::mutex> held(lock);
        wake.wait(held, [&] { return halt; });
        ++ended;
    };
    auto halting = [&] {
        {
            std::lock_guard<std::mutex> held(lock);
            halt = true;
        }
        wake.notify_all();
    };
    WorkerPool pool;
    ASSERT_EQ(pool.Start(3, wait, halting), 3u);
    pool.Stop();
    EXPECT_EQ(ended, 3);
    halt = false;
    {
        WorkerPool again;
        ASSERT_EQ(again.Start(2, wait, halting), 2u);
    }  // the destructor stops it
    EXPECT_EQ(ended, 5);
}

TEST(RunOptions, ThreadsFromTheEnvironmentWithinTheLimit) {
    const struct {
        const char* text;
        int expected;  // 0: the machine's count
    } cases[] = {{"1", 1}, {"2", 2},  {"8", 8},  {"16", 16}, {"99", 16},
                 {"0", 0}, {"-3", 0}, {"4x", 0}, {"", 0}};
    const int cores = platform::ProcessorCount();
    // A worker a core beside the calling thread; one thread on one core.
    EXPECT_EQ(MachineThreads(), cores <= 1 ? 1 : cores >= 15 ? 16 : cores + 1);
    EXPECT_EQ(RunOptions{}.threads, MachineThreads());
    for (const auto& c : cases) {
        test::SetEnv("HARVELIN_THREADS", c.text);
        EXPECT_EQ(ThreadsFromEnvironment(), c.expected == 0 ? MachineThreads() : c.expected)
            << "HARVELIN_THREADS=\"" << c.text << "\"";
    }
    test::UnsetEnv("HARVELIN_THREADS");
    EXPECT_EQ(ThreadsFromEnvironment(), MachineThreads());
}

}  // namespace
}  // namespace harvelin
