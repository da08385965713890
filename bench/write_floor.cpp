// The restore floor: makes the folders of a list, then creates and writes
// every file of it with its size in bytes, and does nothing else.
//
//   write_floor [-j THREADS] [--by-folder] [--tmpfile[=ordered] | --hidden[=ordered]]
//               LIST DESTINATION
//
// LIST holds NUL-terminated records "SIZE NAME", NAME relative, "/" between
// its parts. The folders are made first, in list order, on one thread, as a
// restore makes them; the files are then shared among the threads.
//
// How a file comes to its name:
//   (default)   open(O_CREAT | O_EXCL) under the name, write, close.
//   --tmpfile   open(O_TMPFILE) in the file's folder, write, linkat to the
//               name, close: a file that has a name is complete.
//   --hidden    open(O_CREAT | O_EXCL) under a hidden name beside it,
//               write, close, renameat2(RENAME_NOREPLACE) to the name.
// With "=ordered" the THREADS threads only create and write, and one more
// thread gives every file its name in list order, as a restore names its
// entries; at most 32 files a thread (256 in all) wait for it, open.
// With --by-folder (not with "=ordered") a thread takes all the files of one
// folder that follow one another in the list at a time, instead of one file,
// so that threads seldom create in the same folder at once.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "floor_common.h"

namespace {

enum class Mode { Plain, Tmpfile, Hidden };

struct Options {
    Mode mode = Mode::Plain;
    bool ordered = false;
    bool byFolder = false;
};

// "--tmpfile", "--hidden", each with an optional "=ordered", before LIST.
Options ParseMode(int& argc, char**& argv) {
    Options options;
    while (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0) {
        const std::string arg = argv[1];
        if (arg == "--by-folder") {
            options.byFolder = true;
            --argc;
            ++argv;
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
        if ((name != "--tmpfile" && name != "--hidden") || (!value.empty() && value != "ordered")) {
            std::fprintf(stderr, "unknown option %s\n", argv[1]);
            std::exit(2);
        }
        options.mode = name == "--tmpfile" ? Mode::Tmpfile : Mode::Hidden;
        options.ordered = value == "ordered";
        --argc;
        ++argv;
    }
    return options;
}

bool WriteAll(int fd, const std::string& bytes, size_t size, const std::string& path) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), size - done));
        if (n <= 0) {
            std::perror(path.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// By the descriptor where the process may (CAP_DAC_READ_SEARCH), else through /proc.
bool LinkUnnamed(int fd, const std::string& path) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    std::perror(path.c_str());
    return false;
}

std::string HiddenName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".tmp";
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0)
        return true;
    std::perror(to.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = floor_bench::Threads(argc, argv);
    const Options options = ParseMode(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: write_floor [-j THREADS] [--by-folder]"
                     " [--tmpfile[=ordered] | --hidden[=ordered]] LIST DESTINATION\n");
        return 2;
    }
    const std::vector<std::string> records = floor_bench::ReadRecords(argv[1]);
    const std::string destination = std::string(argv[2]) + "/";
    std::vector<std::string> paths;
    std::vector<std::string> folderOf;  // for O_TMPFILE
    std::vector<size_t> sizes;
    size_t largest = 0;
    std::set<std::string> folders;
    for (const std::string& record : records) {
        const size_t space = record.find(' ');
        if (space == std::string::npos) {
            std::fprintf(stderr, "bad record: %s\n", record.c_str());
            return 2;
        }
        sizes.push_back(std::stoull(record.substr(0, space)));
        largest = std::max(largest, sizes.back());
        const std::string name = record.substr(space + 1);
        for (size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            const std::string folder = destination + name.substr(0, slash);
            if (folders.insert(folder).second && ::mkdir(folder.c_str(), 0777) != 0 &&
                errno != EEXIST) {
                std::perror(folder.c_str());
                return 1;
            }
        }
        paths.push_back(destination + name);
        if (options.mode == Mode::Tmpfile)
            folderOf.push_back(paths.back().substr(0, paths.back().rfind('/')));
    }
    // Large files are written from one bounded buffer, again and again.
    constexpr size_t kBuffer = size_t{1} << 20;
    const std::string bytes(std::min(largest, kBuffer), 'x');

    // Made and written, not yet named: a descriptor (or 0 for a closed hidden
    // file) per entry for the naming thread; -1 until it is there, -2 failed.
    const size_t count = paths.size();
    std::unique_ptr<std::atomic<int>[]> ready;
    // The naming thread wakes a worker only when it waits for that one's
    // file, and the workers ahead of the window only every 16 names.
    std::atomic<size_t> named{0};
    std::atomic<size_t> awaited{SIZE_MAX};
    std::atomic<int> sleepers{0};
    const size_t window = std::min<size_t>(256, 32 * static_cast<size_t>(threads));
    if (options.ordered) {
        ready.reset(new std::atomic<int>[count]);
        for (size_t i = 0; i < count; ++i)
            ready[i].store(-1, std::memory_order_relaxed);
    }

    auto make = [&](size_t i) {
        if (options.ordered) {
            for (size_t n = named.load(); i >= n + window; n = named.load()) {
                sleepers.fetch_add(1);
                if (i >= named.load() + window)
                    named.wait(n);
                sleepers.fetch_sub(1);
            }
        }
        int fd = -1;
        if (options.mode == Mode::Tmpfile)
            fd = ::open(folderOf[i].c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        else if (options.mode == Mode::Hidden)
            fd =
                ::open(HiddenName(paths[i]).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        else
            fd = ::open(paths[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        bool ok = fd >= 0;
        if (!ok)
            std::perror(paths[i].c_str());
        ok = ok && WriteAll(fd, bytes, sizes[i], paths[i]);
        if (ok && options.mode == Mode::Hidden) {
            ok = ::close(fd) == 0;
            fd = 0;
        }
        if (options.ordered) {
            ready[i].store(ok ? fd : -2);
            if (awaited.load() == i)
                ready[i].notify_one();
            return ok;
        }
        if (ok && options.mode == Mode::Tmpfile)
            ok = LinkUnnamed(fd, paths[i]);
        else if (ok && options.mode == Mode::Hidden)
            ok = RenameNoReplace(HiddenName(paths[i]), paths[i]);
        if (fd > 0 && ::close(fd) != 0)
            ok = false;
        return ok;
    };
    if (!options.ordered && !options.byFolder)
        return floor_bench::RunAll(count, threads, make) ? 0 : 1;
    if (!options.ordered) {
        std::vector<size_t> starts;  // of each run of one folder's files, and the end
        for (size_t i = 0; i < count; ++i) {
            if (i == 0 || paths[i].compare(0, paths[i].rfind('/'), paths[i - 1], 0,
                                           paths[i - 1].rfind('/')) != 0)
                starts.push_back(i);
        }
        starts.push_back(count);
        return floor_bench::RunAll(starts.size() - 1, threads,
                                   [&](size_t run) {
                                       bool ok = true;
                                       for (size_t i = starts[run]; i < starts[run + 1]; ++i)
                                           ok = make(i) && ok;
                                       return ok;
                                   })
                   ? 0
                   : 1;
    }

    std::atomic<bool> made{true};
    std::thread workers([&] { made = floor_bench::RunAll(count, threads, make); });
    bool ok = true;
    for (size_t i = 0; i < count; ++i) {
        int fd = ready[i].load();
        if (fd == -1) {
            awaited.store(i);
            while ((fd = ready[i].load()) == -1)
                ready[i].wait(-1);
        }
        if (fd == -2) {
            ok = false;
        } else if (options.mode == Mode::Tmpfile) {
            ok = LinkUnnamed(fd, paths[i]) && ok;
            ::close(fd);
        } else {
            ok = RenameNoReplace(HiddenName(paths[i]), paths[i]) && ok;
        }
        named.store(i + 1);
        if ((i + 1) % 16 == 0 && sleepers.load() > 0)
            named.notify_all();
    }
    workers.join();
    return ok && made ? 0 : 1;
}
