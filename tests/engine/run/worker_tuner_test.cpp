#include "run/worker_tuner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace harvelin {
namespace {

// Runs entries through a tuner on a clock where an entry takes the time
// `cost` gives for the workers wanted at that moment; returns the counts it
// went through, the settled one last.
std::vector<size_t> Trials(size_t most, const std::function<double(size_t)>& cost,
                           size_t entries = 10000) {
    WorkerTuner tuner(most, 100);
    std::vector<size_t> seen{tuner.workers()};
    double now = 1e9;
    for (size_t i = 0; i < entries && !tuner.settled(); ++i) {
        now += cost(tuner.workers());
        if (tuner.EntryDone(static_cast<int64_t>(now)))
            seen.push_back(tuner.workers());
    }
    EXPECT_TRUE(tuner.settled());
    return seen;
}

TEST(WorkerTuner, SettlesOnTheFastestCountOfTheDestination) {
    const struct {
        const char* what;
        std::function<double(size_t)> cost;  // ns an entry, by workers
        std::vector<size_t> counts;
    } cases[] = {
        // More threads, more files: every worker stays, with no middle way
        // tried once they are twice as fast as none.
        {"scales", [](size_t w) { return 30000.0 / static_cast<double>(w + 1); }, {14, 0, 14}},
        // Threads help a little, and half of them most.
        {"peaks",
         [](size_t w) { return w == 7    ? 5000.0
                               : w == 14 ? 20000.0
                                         : 30000.0; },
         {14, 0, 7}},
        // Threads help a little, all of them most.
        {"helps",
         [](size_t w) { return w == 14  ? 20000.0
                               : w == 7 ? 25000.0
                                        : 30000.0; },
         {14, 0, 7, 14}},
        // One lock for the whole tree: every worker slows the run down.
        {"one lock",
         [](size_t w) { return 60000.0 + 10000.0 * static_cast<double>(w); },
         {14, 0, 14, 1, 0}},
        // One worker beside the ordering thread beats both ends.
        {"one helps",
         [](size_t w) { return w == 1   ? 20000.0
                               : w == 0 ? 50000.0
                                        : 60000.0; },
         {14, 0, 14, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Trials(14, c.cost), c.counts) << c.what;
}

TEST(WorkerTuner, FewWorkersOrFewEntriesChooseNothing) {
    // With one worker there is no middle way; with none, nothing to try.
    EXPECT_EQ(Trials(1, [](size_t w) { return w == 0 ? 1000.0 : 5000.0; }),
              (std::vector<size_t>{1, 0, 1, 0}));
    WorkerTuner none(0, 100);
    EXPECT_TRUE(none.settled());
    EXPECT_EQ(none.workers(), 0u);
    // A run shorter than its trials keeps every worker all along.
    WorkerTuner shortRun(8, 100);
    for (int64_t t = 1; t <= 150; ++t)
        shortRun.EntryDone(t * 1000);
    EXPECT_EQ(shortRun.workers(), 8u);
}

// A first trial of every worker slowed by a passing load does not send the
// run to one thread: every worker is timed again before none is believed.
TEST(WorkerTuner, AFirstTrialMetByALoadIsTimedAgain) {
    int calls = 0;
    const std::vector<size_t> seen = Trials(14, [&](size_t w) {
        ++calls;
        if (w == 14)
            return calls < 200 ? 90000.0 : 2000.0;  // the load passes
        return w == 0 ? 30000.0 : 5000.0;
    });
    EXPECT_EQ(seen, (std::vector<size_t>{14, 0, 14}));
}

// A wait for the disk inside a trial is not held against its count.
TEST(WorkerTuner, ExcludedWaitsDoNotCount) {
    WorkerTuner tuner(4, 100);
    int64_t now = 0;
    auto run = [&](size_t entries, int64_t each) {
        for (size_t i = 0; i < entries; ++i)
            tuner.EntryDone(now += each);
    };
    run(WorkerTuner::kSkip > 100 ? 100 : WorkerTuner::kSkip, 1000);
    ASSERT_EQ(tuner.workers(), 4u);
    run(50, 1000);
    tuner.Exclude(10'000'000);  // a sync in the middle of the trial of every worker
    now += 10'000'000;
    run(50, 1000);
    ASSERT_EQ(tuner.workers(), 0u);
    // None is three times slower than every worker without the wait, so
    // the tuner settles on every worker; with the wait counted, none would
    // have looked faster.
    run(25, 3000);
    EXPECT_TRUE(tuner.settled());
    EXPECT_EQ(tuner.workers(), 4u);
}

}  // namespace
}  // namespace harvelin
