#include "file_looks.h"

#include <algorithm>
#include <atomic>

#include "errors.h"
#include "run/worker_pool.h"

namespace harvelin {

namespace {

// Below this many entries a worker costs more to start than it saves.
constexpr size_t kMinEntriesPerWorker = 64;

// One worker's run of the list and where it stopped, on a line of its own so
// that the workers' ends do not share a cache line.
struct alignas(64) Run {
    size_t begin = 0;
    size_t end = 0;
    LookEnd stop;
    bool failed = false;
};

// Lowers `first` to `i` unless it is lower already.
void LowerTo(std::atomic<size_t>& first, size_t i) {
    size_t now = first.load(std::memory_order_relaxed);
    while (i < now && !first.compare_exchange_weak(now, i, std::memory_order_relaxed)) {
    }
}

// Goes through one run in order and stops at its first failure, or as soon
// as another worker has failed at an entry before this one's next: what
// comes after the first failure in list order is never reported.
void LookAtRun(size_t worker, Run& run, FileLooker& looker, CancelRequest* cancel,
               std::atomic<size_t>& firstFailure, platform::FolderCache& cache) {
    std::string path;
    platform::FileInfo info;
    for (size_t i = run.begin; i < run.end; ++i) {
        if (i > firstFailure.load(std::memory_order_relaxed))
            return;
        Error e;
        if (cancel != nullptr) {
            // Waits while the user is asked; the stop itself is marked by the
            // caller, once it knows that no failure comes before it.
            cancel->WaitWhileHeld();
            if (cancel->requested())
                e = Error(kErrUserInterrupt);
        }
        if (e.ok())
            e = looker.PathOf(worker, i, path);
        if (e.ok()) {
            info = platform::FileInfo();
            const Error looked = cache.Stat(path, info);
            e = looker.Take(worker, i, path, looked, info);
        }
        if (e.failed()) {
            run.stop = LookEnd{e, i};
            run.failed = true;
            LowerTo(firstFailure, i);
            return;
        }
    }
}

}  // namespace

size_t LookWorkers(size_t count, int threads) {
    const size_t most = std::max<size_t>(1, count / kMinEntriesPerWorker);
    return std::clamp<size_t>(static_cast<size_t>(std::max(threads, 1)), 1, most);
}

LookEnd LookAtFiles(size_t count, FileLooker& looker, size_t workers, CancelRequest* cancel,
                    platform::FolderCache* cache) {
    platform::FolderCache own;
    platform::FolderCache& first = cache != nullptr ? *cache : own;
    workers = std::clamp<size_t>(workers, 1, std::max<size_t>(1, count));
    std::vector<Run> runs(workers);
    for (size_t w = 0; w < workers; ++w) {
        runs[w].begin = count * w / workers;
        runs[w].end = count * (w + 1) / workers;
    }
    std::atomic<size_t> firstFailure{count};
    if (workers == 1) {
        LookAtRun(0, runs[0], looker, cancel, firstFailure, first);
    } else {
        // The calling thread takes the first run itself, and any run whose
        // worker the system did not give after it.
        WorkerPool pool;
        const size_t started = pool.Start(workers - 1, [&](size_t i) {
            platform::FolderCache cache;
            LookAtRun(i + 1, runs[i + 1], looker, cancel, firstFailure, cache);
        });
        LookAtRun(0, runs[0], looker, cancel, firstFailure, first);
        for (size_t w = started + 1; w < workers; ++w)
            LookAtRun(w, runs[w], looker, cancel, firstFailure, first);
        pool.Stop();
    }
    // The runs lie in list order, and each stopped at its own first failure.
    for (const Run& run : runs) {
        if (run.failed) {
            if (run.stop.error.number() == kErrUserInterrupt)
                StopRequested(cancel);  // marks the run as stopped at a check
            return run.stop;
        }
    }
    return LookEnd{};
}

namespace {

class PathLooker : public FileLooker {
  public:
    PathLooker(const std::vector<std::string>& paths, std::vector<platform::FileInfo>& infos)
        : m_paths(paths), m_infos(infos) {}
    Error PathOf(size_t, size_t i, std::string& path) override {
        path = m_paths[i];
        return Error();
    }
    Error Take(size_t, size_t i, const std::string&, const Error& looked,
               const platform::FileInfo& info) override {
        if (looked.failed()) {
            Error e = looked;
            return e.WithPath(m_paths[i]);
        }
        m_infos[i] = info;
        return Error();
    }

  private:
    const std::vector<std::string>& m_paths;
    std::vector<platform::FileInfo>& m_infos;
};

}  // namespace

LookEnd LookAtPaths(const std::vector<std::string>& paths, std::vector<platform::FileInfo>& infos,
                    const RunOptions& run) {
    infos.assign(paths.size(), platform::FileInfo());
    PathLooker looker(paths, infos);
    return LookAtFiles(paths.size(), looker, LookWorkers(paths.size(), run.threads));
}

}  // namespace harvelin
