/*
 * Checks the worker count against the core count and the HARVELIN_THREADS variable, which belongs
 * to the whole process: the tests that need it unset clear it first, and none leaves it set.
 */
#include "worker_threads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fakes.h"
#include "platform/platform.h"

namespace harvelin {
namespace {

TEST(WorkerThreads, OnePerUsableCoreAtMostSixteen) {
    ::unsetenv("HARVELIN_THREADS");
    const int cores = platform::ProcessorCount();
    EXPECT_EQ(WorkerThreads(), cores < 1 ? 1 : cores > 16 ? 16 : cores);
}

TEST(WorkerThreads, EnvironmentOverridesWithinTheLimit) {
    const struct {
        const char* text;
        int expected;  // 0: the count from the cores
    } cases[] = {{"1", 1}, {"2", 2},  {"8", 8},  {"16", 16}, {"99", 16},
                 {"0", 0}, {"-3", 0}, {"4x", 0}, {"", 0}};
    ::unsetenv("HARVELIN_THREADS");
    // Taken while the variable is unset, so it is what refused texts must fall back to: "4x" is
    // not read as 4, while "99" is cut to 16.
    const int fromCores = WorkerThreads();
    for (const auto& c : cases) {
        ::setenv("HARVELIN_THREADS", c.text, 1);
        EXPECT_EQ(WorkerThreads(), c.expected == 0 ? fromCores : c.expected)
            << "HARVELIN_THREADS=\"" << c.text << "\"";
    }
    ::unsetenv("HARVELIN_THREADS");
}

TEST(WorkerThreads, ScopedThreadsSetsAndClears) {
    {
        test::ScopedThreads threads(3);
        EXPECT_EQ(WorkerThreads(), 3);
    }
    EXPECT_EQ(std::getenv("HARVELIN_THREADS"), nullptr);
}

}  // namespace
}  // namespace harvelin
