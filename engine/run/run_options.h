// What a pack, a restore or a folder scan is told to run with.
#pragma once

#include "durability.h"

namespace harvelin {

// Never more threads than this, however many cores there are.
constexpr int kMaxThreads = 16;

// The machine's count: a worker for each core the process may use beside
// the calling thread, which spends most of a run waiting for its workers
// (none on one core), at most kMaxThreads.
int MachineThreads();

// The count HARVELIN_THREADS asks for (1 and more, at most kMaxThreads), else
// MachineThreads(). Read by the programs' main functions only; the engine
// takes its count from RunOptions.
int ThreadsFromEnvironment();

struct RunOptions {
    // Threads that do a run's work, the calling thread included: 1 runs
    // everything on the calling thread, N adds N - 1 workers beside it.
    int threads = MachineThreads();
    Durability durability = kDefaultDurability;
};

}  // namespace harvelin
