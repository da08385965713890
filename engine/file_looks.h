// Looks at many files at once: the facts of every entry of a list, taken by
// worker threads, judged in the order a loop over the list would judge them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/run_options.h"
#include "ui.h"

namespace harvelin {

// What a look at a list does with each entry. The calls come from the
// workers: each takes one contiguous run of the list and goes through it in
// order, so one worker's entries of one folder share one open folder. Calls
// for different entries may come at the same time; keep what they learn in
// the entry's own place (or the worker's), never in one shared place.
class FileLooker {
  public:
    virtual ~FileLooker() = default;
    // Entry i's path into `path`, or the entry's failure before it is looked at.
    virtual Error PathOf(size_t worker, size_t i, std::string& path) = 0;
    // Entry i's look: `looked` is the failure of the stat (and `info` then
    // says nothing), else `info` holds the file's facts, links followed.
    // A failure returned ends the look at this entry.
    virtual Error Take(size_t worker, size_t i, const std::string& path, const Error& looked,
                       const platform::FileInfo& info) = 0;
};

// Where a look at a list stopped.
struct LookEnd {
    Error error;       // ok when every entry passed
    size_t index = 0;  // the entry that failed: the first in list order
};

// The threads a look at `count` entries uses: `threads`, fewer for a short
// list, so that each thread has enough files to be worth starting.
size_t LookWorkers(size_t count, int threads);

// Looks at entries 0 to count - 1 on `workers` threads, the calling one
// among them (1 looks on the calling thread, one entry after another), and
// reports what the loop `for each i: PathOf, stat, Take` stops at: the first
// entry in list order whose PathOf or Take failed. Entries after it may have
// been looked at or not. A cancel is seen at each entry and ends the look
// there with kErrUserInterrupt, as a failure of that entry; cancel->stopped()
// is then true. `cache`, when given, is the calling thread's, kept open for
// what follows.
LookEnd LookAtFiles(size_t count, FileLooker& looker, size_t workers,
                    CancelRequest* cancel = nullptr, platform::FolderCache* cache = nullptr);

// The facts of each of `paths` in their order (sizes, times, attributes), on
// LookWorkers(paths.size(), run.threads) threads; when one cannot be looked
// at, the LookEnd names the first in order, with its failure and path, and
// what follows it is not known. One FileInfo an entry: for lists a window
// shows, not for a whole pack.
LookEnd LookAtPaths(const std::vector<std::string>& paths, std::vector<platform::FileInfo>& infos,
                    const RunOptions& run = {});

}  // namespace harvelin
