#include "file_looks.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_checks.h"
#include "fakes.h"
#include "options.h"
#include "pack_list.h"
#include "platform/platform.h"
#include "writer.h"

namespace harvelin {
namespace {

using test::ReadBytes;
using test::RecordingWindow;
using test::ScopedThreads;
using test::ScriptedMessages;
using test::TempDir;
using test::WriteBytes;

namespace fs = std::filesystem;

// Keeps the path of each file failure too, as the command line shows it.
class PathMessages : public ScriptedMessages {
  public:
    void ShowFileFailure(const std::string& text, const std::string& title,
                         const Error& error) override {
        ScriptedMessages::ShowFileFailure(text, title, error);
        paths.push_back(error.path());
    }
    std::vector<std::string> paths;
};

std::string Boxes(const PathMessages& messages) {
    std::string text;
    for (size_t i = 0; i < messages.shown.size(); ++i) {
        text += "[" + messages.shown[i].title + "] " + messages.shown[i].text;
        if (i < messages.paths.size())
            text += " (" + messages.paths[i] + ")";
    }
    return text;
}

// `folders` folders of `files` files each, "d000/f00.txt" and on; file i
// holds i % 97 bytes, its last write at 1,000,000,000 + i seconds and its
// last access an hour ahead, so that reading it moves neither.
struct Tree {
    Tree(int folders, int files) {
        ::chmod(dir.path().c_str(), 0755);
        const struct timespec now = {std::time(nullptr) + 3600, 0};
        for (int d = 0; d < folders; ++d) {
            char folder[16];
            std::snprintf(folder, sizeof folder, "d%03d", d);
            fs::create_directory(dir / folder);
            for (int f = 0; f < files; ++f) {
                char name[32];
                std::snprintf(name, sizeof name, "%s/f%02d.txt", folder, f);
                const size_t i = names.size();
                names.push_back(name);
                WriteBytes(dir / name, std::string(i % 97, 'x'));
                const struct timespec times[2] = {now, {static_cast<time_t>(1000000000 + i), 0}};
                ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
            }
        }
        for (const std::string& name : names) {
            list.Add(dir.path() + "/", name);
            paths.push_back(dir / name);
        }
    }
    TempDir dir;
    std::vector<std::string> names;
    std::vector<std::string> paths;
    PackList list;
};

// What the three looks say of the tree: the looks themselves and the pack
// command's checks on `threads` threads, and a pack with times on the threads
// HARVELIN_THREADS gives.
std::string Outcome(const Tree& tree, const std::string& outFolder, bool stopAsked, int threads) {
    std::string text = "looks: ";
    std::vector<platform::FileInfo> infos;
    const LookEnd looked = LookAtPaths(tree.paths, infos, RunOptions{.threads = threads});
    const size_t upTo = looked.error.failed() ? looked.index : infos.size();
    if (looked.error.failed()) {
        text += std::to_string(looked.error.number()) + " at " + std::to_string(looked.index) +
                " (" + looked.error.path() + ")";
    } else {
        text += "ok";
    }
    for (size_t i = 0; i < upTo; ++i) {
        if (infos[i].isDirectory) {
            text += ", entry " + std::to_string(i) + " a folder";
            continue;
        }
        if (!infos[i].isRegular || infos[i].size != static_cast<int64_t>(i % 97) ||
            infos[i].times.lastWrite !=
                platform::kTicksTo1970 + (1000000000ULL + i) * 10000000ULL) {
            text += ", entry " + std::to_string(i) + " wrong";
            break;
        }
    }

    const std::string target = outFolder + "/out.pac";
    PathMessages checks;
    ExistingTarget existing;
    const PackCheck check =
        CheckPackCommand(checks, tree.list, target, existing, RunOptions{.threads = threads});
    text += "\ncheck: " + std::to_string(static_cast<int>(check)) + " " + Boxes(checks);

    RecordingWindow window;
    PathMessages packing;
    CancelRequest cancel;
    if (stopAsked)
        cancel.Request();
    const bool written =
        WriteArchive(window, packing, tree.list, target, ExistingTarget::Keep, OptionTimes, nullptr,
                     "", &cancel, nullptr, RunOptions{.threads = threads});
    text += "\npack: " + std::string(written ? "written" : "failed") +
            (cancel.stopped() ? " stopped " : " ") + Boxes(packing);
    if (written) {
        text += "\narchive: " + std::to_string(std::hash<std::string>()(ReadBytes(target)));
        fs::remove(target);
    }
    return text;
}

// The outcome from a child that runs as nobody when the tests run as root,
// so that permissions hold; with `noThreads` the child may start no thread.
std::string OutcomeAsNobody(const Tree& tree, const std::string& outFolder, bool noThreads,
                            int threads) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(2);
        const struct rlimit one = {1, 1};
        if (noThreads && ::setrlimit(RLIMIT_NPROC, &one) != 0)
            ::_exit(3);
        // Whatever happens, the child never goes on to the rest of the tests.
        try {
            const std::string text = Outcome(tree, outFolder, false, threads);
            const bool sent =
                ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::_exit(sent ? 0 : 1);
        } catch (...) {
            ::_exit(4);
        }
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed";
    return text;
}

enum class Change {
    None,
    TwoMissing,          // entries 170 and 455 removed
    FolderGone,          // the folder of entries 300 to 329 removed
    FolderInPlace,       // entry 300 a folder
    FolderUnsearchable,  // the folder of entries 300 to 329 closed to others
    FileUnreadable,      // entry 250 closed to others: it can be looked at, not read
    StopAsked,           // a stop asked for before the pack
};

// Workers over runs of the list, each with its folder open, report what one
// look after another reports: the first entry in list order that fails, with
// its error and path, the checks' and the writer's boxes and the archive's
// bytes alike, on 1, 2, 8 and the machine's threads.
TEST(LookAtFiles, ManyWorkersReportWhatOneLookAfterAnotherReports) {
    struct Case {
        const char* label;
        Change change = Change::None;
        int folders = 24;  // of 30 files: 8 workers of 90 files
        int files = 30;
        bool asNobody = false;
        bool noThreads = false;  // no thread can be started
        int failedAt = -1;       // the entry every look names
        std::string looks{};     // the looks' failure, "" when they all pass
        int packNumber = 0;
    };
    const std::vector<Case> cases = {
        {.label = "all present"},
        {.label = "many folders", .folders = 400, .files = 2},
        {.label = "two missing, the first named",
         .change = Change::TwoMissing,
         .failedAt = 170,
         .looks = "53",
         .packNumber = 53},
        {.label = "a folder gone",
         .change = Change::FolderGone,
         .failedAt = 300,
         .looks = "76",
         .packNumber = 76},
        {.label = "a folder where a file was",
         .change = Change::FolderInPlace,
         .failedAt = 300,
         .packNumber = 75},
        {.label = "a folder others may not search",
         .change = Change::FolderUnsearchable,
         .asNobody = true,
         .failedAt = 300,
         .looks = "75",
         .packNumber = 75},
        {.label = "a file others may not read",
         .change = Change::FileUnreadable,
         .asNobody = true,
         .failedAt = 250,
         .packNumber = 75},
        {.label = "a stop asked for", .change = Change::StopAsked},
        {.label = "all present, no thread to be had", .asNobody = true, .noThreads = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Tree tree(c.folders, c.files);
        TempDir out;
        ::chmod(out.path().c_str(), 0777);
        const std::string failed = c.failedAt < 0 ? "" : tree.paths[c.failedAt];
        switch (c.change) {
            case Change::TwoMissing:
                fs::remove(tree.paths[170]);
                fs::remove(tree.paths[455]);
                break;
            case Change::FolderGone:
                fs::remove_all(fs::path(failed).parent_path());
                break;
            case Change::FolderInPlace:
                fs::remove(failed);
                fs::create_directory(failed);
                break;
            case Change::FolderUnsearchable:
                ::chmod(fs::path(failed).parent_path().c_str(), 0700);
                break;
            case Change::FileUnreadable:
                ::chmod(failed.c_str(), 0);
                break;
            default:
                break;
        }

        std::string expected = "looks: ";
        expected += c.looks.empty()
                        ? "ok"
                        : c.looks + " at " + std::to_string(c.failedAt) + " (" + failed + ")";
        if (c.change == Change::FolderInPlace)
            expected += ", entry 300 a folder";
        const bool present = c.change == Change::None || c.change == Change::FileUnreadable ||
                             c.change == Change::StopAsked;
        expected += "\ncheck: ";
        expected += present ? "0 " : "2 [Harvelin] 下記ファイルが存在しません\r\n" + failed;
        expected += "\npack: ";
        if (c.change == Change::StopAsked) {
            expected += "failed stopped ";
        } else if (c.packNumber != 0) {
            expected += "failed [エラー番号 " + std::to_string(c.packNumber) + "] ";
        } else {
            expected += "written ";
        }

        std::string first;
        for (int threads : {1, 2, 8, MachineThreads()}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const std::string outcome =
                c.asNobody ? OutcomeAsNobody(tree, out.path(), c.noThreads, threads)
                           : Outcome(tree, out.path(), c.change == Change::StopAsked, threads);
            EXPECT_EQ(outcome.rfind(expected, 0), 0u) << outcome;
            if (c.packNumber != 0) {
                EXPECT_NE(outcome.find("(" + failed + ")", outcome.find("\npack: ")),
                          std::string::npos)
                    << outcome;
            }
            if (threads == 1)
                first = outcome;
            EXPECT_EQ(outcome, first);
        }
        EXPECT_EQ(fs::directory_iterator(out.path()), fs::directory_iterator());
    }
}

// The entry reported is the first in list order whatever the workers meet
// first, and a stop seen by any worker ends the look as a failure there.
TEST(LookAtFiles, TheFirstFailureInListOrderWinsAndAStopIsSeen) {
    TempDir dir;
    WriteBytes(dir / "a", "a");
    // Every entry is the same file; the looker fails where it is told to.
    class Failing : public FileLooker {
      public:
        Failing(std::string path, std::vector<size_t> failAt, CancelRequest* stopAt1000)
            : m_path(std::move(path)), m_failAt(std::move(failAt)), m_cancel(stopAt1000) {}
        Error PathOf(size_t, size_t i, std::string& path) override {
            if (i == 40 && !m_failAt.empty())
                return Error(kErrBadFileName);
            path = m_path;
            return Error();
        }
        Error Take(size_t, size_t i, const std::string&, const Error& looked,
                   const platform::FileInfo&) override {
            if (looked.failed())
                return looked;
            if (m_cancel != nullptr && i == 1000)
                m_cancel->Request();
            for (size_t at : m_failAt) {
                if (at == i)
                    return Error(kErrFileNotFound);
            }
            return Error();
        }

      private:
        std::string m_path;
        std::vector<size_t> m_failAt;
        CancelRequest* m_cancel;
    };
    for (size_t workers : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Failing failing(dir / "a", {1999, 700, 41}, nullptr);
        LookEnd end = LookAtFiles(2000, failing, workers);
        EXPECT_EQ(end.error.number(), kErrBadFileName);
        EXPECT_EQ(end.index, 40u);

        Failing failingLater(dir / "a", {}, nullptr);
        end = LookAtFiles(2000, failingLater, workers);
        EXPECT_TRUE(end.error.ok());

        CancelRequest cancel;
        Failing stopping(dir / "a", {}, &cancel);
        end = LookAtFiles(2000, stopping, workers, &cancel);
        EXPECT_EQ(end.error.number(), kErrUserInterrupt);
        if (workers == 1) {
            EXPECT_EQ(end.index, 1001u);
        }
        EXPECT_TRUE(cancel.stopped());
    }
}

using StatxFn = int (*)(int, const char*, int, unsigned, struct statx*);
std::mutex g_statMutex;
std::set<std::thread::id> g_statThreads;  // the threads that read attributes

int StatxOnThread(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
    {
        std::lock_guard<std::mutex> lock(g_statMutex);
        g_statThreads.insert(std::this_thread::get_id());
    }
    return ::statx(dirfd, path, flags, mask, out);
}

// The count given is the threads that look, the calling thread among them,
// whatever HARVELIN_THREADS says; a short list takes fewer.
TEST(LookAtFiles, TheCountIsTheThreadsThatLookTheCallerIncluded) {
    TempDir dir;
    WriteBytes(dir / "a", "a");
    // Keeps the thread that looked at each entry, in the entry's own place.
    class ThreadsSeen : public FileLooker {
      public:
        ThreadsSeen(std::string path, size_t count) : m_path(std::move(path)), m_seen(count) {}
        Error PathOf(size_t, size_t, std::string& path) override {
            path = m_path;
            return Error();
        }
        Error Take(size_t, size_t i, const std::string&, const Error& looked,
                   const platform::FileInfo&) override {
            m_seen[i] = std::this_thread::get_id();
            return looked;
        }
        std::set<std::thread::id> Threads() const {
            return std::set<std::thread::id>(m_seen.begin(), m_seen.end());
        }

      private:
        std::string m_path;
        std::vector<std::thread::id> m_seen;
    };
    ScopedThreads environment(5);
    constexpr size_t kCount = 2000;
    for (size_t threads : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ThreadsSeen seen(dir / "a", kCount);
        EXPECT_TRUE(LookAtFiles(kCount, seen, threads).error.ok());
        const std::set<std::thread::id> used = seen.Threads();
        EXPECT_EQ(used.size(), threads);
        EXPECT_EQ(used.count(std::this_thread::get_id()), 1u);
    }

    struct Case {
        size_t count;
        int threads;
        size_t expected;
    };
    const Case cases[] = {
        {kCount, 1, 1}, {kCount, 2, 2},     {kCount, 8, 8}, {kCount, 0, 1},
        {3 * 64, 8, 3}, {3 * 64 - 1, 8, 2}, {10, 8, 1},     {0, 8, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LookWorkers(c.count, c.threads), c.expected)
            << c.count << " entries, " << c.threads << " threads";
    }

    // LookAtPaths takes its count from the options it is given.
    const std::vector<std::string> paths(kCount, dir / "a");
    for (int threads : {1, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads for the paths");
        g_statThreads.clear();
        std::vector<platform::FileInfo> infos;
        {
            test::ScopedSysCall<StatxFn> hook(&platform::SysCallTable::statx, StatxOnThread);
            EXPECT_TRUE(LookAtPaths(paths, infos, RunOptions{.threads = threads}).error.ok());
        }
        EXPECT_EQ(g_statThreads.size(), static_cast<size_t>(threads));
        EXPECT_EQ(g_statThreads.count(std::this_thread::get_id()), 1u);
    }
}

}  // namespace
}  // namespace harvelin
