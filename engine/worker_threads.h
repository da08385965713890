// How many threads a pack or a restore runs on.
#pragma once

namespace harvelin {

// Never more threads than this, however many cores there are.
constexpr int kMaxWorkerThreads = 16;

// One per core the process may use, at most kMaxWorkerThreads;
// HARVELIN_THREADS (1 and more) overrides. One thread means no workers: the
// run goes entry by entry on the calling thread.
int WorkerThreads();

}  // namespace harvelin
