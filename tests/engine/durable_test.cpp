// A durable run names a file, a replacement and the archive only once the
// data is on the disk, waiting for a batch of files at a time; a failed wait
// names nothing of its batch. Seen through the system-call table: every
// write into a file, every wait for the disk and every naming, in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extractor.h"
#include "fakes.h"
#include "platform/platform.h"
#include "restore/naming_batch.h"
#include "writer.h"

namespace harvelin {
namespace {

using test::ReadBytes;
using test::RecordingProgress;
using test::RecordingWindow;
using test::ScopedSysCall;
using test::ScriptedMessages;
using test::ScriptedQuestion;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// What the calls did to each file (known by its inode: descriptors are
// reused), in the order the calls were made, from any thread.
struct Ledger {
    std::mutex lock;
    uint64_t clock = 0;
    std::map<ino_t, uint64_t> lastWrite;  // the latest move of bytes into it
    std::map<ino_t, uint64_t> synced;     // the latest fdatasync of it
    uint64_t fileSystemSynced = 0;        // the latest syncfs (one file system here)
    int syncfsCalls = 0;
    int fdatasyncCalls = 0;
    int names = 0;
    std::vector<std::string> early;  // names given before their data was on the disk
    int failWith = 0;                // the waits fail with this errno, 0 for none

    void Wrote(int fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return;  // the pipe of a splice
        std::lock_guard<std::mutex> held(lock);
        lastWrite[st.st_ino] = ++clock;
    }
    void Named(const struct stat& st, const std::string& what) {
        std::lock_guard<std::mutex> held(lock);
        ++clock;
        ++names;
        auto written = lastWrite.find(st.st_ino);
        if (written == lastWrite.end())
            return;  // no bytes: nothing to wait for
        auto own = synced.find(st.st_ino);
        const uint64_t onDisk =
            std::max(fileSystemSynced, own == synced.end() ? uint64_t{0} : own->second);
        if (onDisk < written->second)
            early.push_back(what);
    }
};
Ledger* g_ledger = nullptr;

ssize_t LoggedWrite(int fd, const void* buf, size_t count) {
    const ssize_t n = ::write(fd, buf, count);
    if (n > 0)
        g_ledger->Wrote(fd);
    return n;
}
ssize_t LoggedCopyFileRange(int in, off_t* inOff, int out, off_t* outOff, size_t len,
                            unsigned flags) {
    const ssize_t n = ::copy_file_range(in, inOff, out, outOff, len, flags);
    if (n > 0)
        g_ledger->Wrote(out);
    return n;
}
ssize_t LoggedSplice(int in, off_t* inOff, int out, off_t* outOff, size_t len, unsigned flags) {
    const ssize_t n = ::splice(in, inOff, out, outOff, len, flags);
    if (n > 0)
        g_ledger->Wrote(out);
    return n;
}
int LoggedFdatasync(int fd) {
    if (g_ledger->failWith != 0) {
        errno = g_ledger->failWith;
        return -1;
    }
    const int r = ::fdatasync(fd);
    struct stat st;
    if (r == 0 && ::fstat(fd, &st) == 0) {
        std::lock_guard<std::mutex> held(g_ledger->lock);
        g_ledger->synced[st.st_ino] = ++g_ledger->clock;
        ++g_ledger->fdatasyncCalls;
    }
    return r;
}
int LoggedSyncfs(int fd) {
    if (g_ledger->failWith != 0) {
        errno = g_ledger->failWith;
        return -1;
    }
    const int r = ::syncfs(fd);
    if (r == 0) {
        std::lock_guard<std::mutex> held(g_ledger->lock);
        g_ledger->fileSystemSynced = ++g_ledger->clock;
        ++g_ledger->syncfsCalls;
    }
    return r;
}
// A link gives a name to an unnamed file (by descriptor, or through
// /proc/self/fd) or to a named stand-in; a rename moves a name onto another.
int LoggedLinkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    struct stat st;
    const bool known = (flags & AT_EMPTY_PATH) != 0 && from[0] == '\0'
                           ? ::fstat(fromDir, &st) == 0
                           : ::fstatat(fromDir, from, &st, 0) == 0;
    const int r = ::linkat(fromDir, from, toDir, to, flags);
    if (r == 0 && known)
        g_ledger->Named(st, to);
    return r;
}
int LoggedRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    struct stat st;
    const bool known = ::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int r = ::renameat2(fromDir, from, toDir, to, flags);
    if (r == 0 && known)
        g_ledger->Named(st, to);
    return r;
}

// The calls above in the table for one scope.
class ScopedLedger {
  public:
    ScopedLedger()
        : m_write(&platform::SysCallTable::write, &LoggedWrite),
          m_copy(&platform::SysCallTable::copy_file_range, &LoggedCopyFileRange),
          m_splice(&platform::SysCallTable::splice, &LoggedSplice),
          m_fdatasync(&platform::SysCallTable::fdatasync, &LoggedFdatasync),
          m_syncfs(&platform::SysCallTable::syncfs, &LoggedSyncfs),
          m_linkat(&platform::SysCallTable::linkat, &LoggedLinkat),
          m_rename(&platform::SysCallTable::renameat2, &LoggedRenameat2) {
        g_ledger = &ledger;
    }
    ~ScopedLedger() { g_ledger = nullptr; }
    Ledger ledger;

  private:
    ScopedSysCall<ssize_t (*)(int, const void*, size_t)> m_write;
    ScopedSysCall<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)> m_copy;
    ScopedSysCall<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)> m_splice;
    ScopedSysCall<int (*)(int)> m_fdatasync;
    ScopedSysCall<int (*)(int)> m_syncfs;
    ScopedSysCall<int (*)(int, const char*, int, const char*, int)> m_linkat;
    ScopedSysCall<int (*)(int, const char*, int, const char*, unsigned)> m_rename;
};

class RecordingReport : public RestoreReport {
  public:
    void Restored(size_t, const std::string& name) override { events.push_back("+ " + name); }
    void Skipped(size_t, const std::string& name) override { events.push_back("= " + name); }
    void Failed(size_t, const std::string& name, const Error& error) override {
        events.push_back("! " + name + " " + std::to_string(error.number()));
    }
    void Stopped(const Error&) override { events.push_back("stopped"); }
    std::vector<std::string> events;
};

// A source folder "src" of `small` files of a few bytes in four folders, one
// of 200,000 bytes and one of 3 MiB (which the kernel copies), packed
// without waiting into "archive.pac".
struct Fixture {
    TempDir tmp;
    std::string source = tmp / "src";
    std::string archive = tmp / "archive.pac";
    std::string dest = tmp / "dest";
    std::vector<std::string> files;  // relative to the restored "src"

    explicit Fixture(int small) {
        for (int n = 0; n < small; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "d%d/f%05d.txt", n % 4, n);
            files.push_back(name);
        }
        files.push_back("mid.bin");
        files.push_back("big.bin");
        for (const std::string& f : files) {
            fs::create_directories(fs::path(source + "/" + f).parent_path());
            WriteBytes(source + "/" + f, Contents(f));
        }
        fs::create_directories(dest);
        EXPECT_TRUE(Pack(archive, Durability::Off, ExistingTarget::Keep));
    }
    static std::string Contents(const std::string& f) {
        if (f == "mid.bin")
            return std::string(200000, 'm');
        if (f == "big.bin")
            return std::string(3 << 20, 'b');
        return "data of " + f;
    }
    bool Pack(const std::string& target, Durability durability, ExistingTarget existing) {
        RecordingWindow window;
        ScriptedMessages messages;
        std::vector<std::string> folders(files.size(), tmp.path() + "/");
        std::vector<std::string> names;
        for (const std::string& f : files)
            names.push_back("src/" + f);
        return WriteArchive(window, messages, folders, names, target, existing, 0, nullptr, "",
                            nullptr, nullptr, RunOptions{.durability = durability});
    }
    int32_t Restore(const RunOptions& run, RecordingReport& report) {
        RecordingWindow window;
        ScriptedMessages messages;
        ScriptedQuestion question;
        AnswerVariables answers;
        answers.YesToAll = true;
        RecordingProgress progress;
        std::string destination = dest;
        return ExtractArchive(window, messages, question, answers, archive, destination, &progress,
                              "", nullptr, &report, nullptr, run);
    }
    // The restored files with their bytes as they should be.
    void ExpectRestored() const {
        for (const std::string& f : files)
            EXPECT_EQ(ReadBytes(dest + "/src/" + f), Contents(f)) << f;
    }
    std::vector<std::string> RestoredFiles() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(dest)) {
            if (!e.is_directory())
                found.push_back(fs::relative(e.path(), dest).string());
        }
        return found;
    }
};

// Every name a run gives comes after the wait that put the named file's data
// on the disk, for new files and replacements, whether workers or the run's
// own thread wrote them, and on a file system without unnamed files; a run
// without the guarantee names files before their data is there. The waits
// come a batch at a time: one syncfs for many files, never one per file.
TEST(Durable, EveryNameComesAfterItsDataIsOnTheDisk) {
    constexpr int kSmall = 1300;  // more than two batches
    struct Case {
        const char* what;
        int threads;
        bool replacing;
        bool namedStandIn;
        Durability durability;
    } cases[] = {
        {"one thread", 1, false, false, Durability::On},
        {"workers", 4, false, false, Durability::On},
        {"replacements, one thread", 1, true, false, Durability::On},
        {"replacements, workers", 4, true, false, Durability::On},
        {"named stand-ins", 4, false, true, Durability::On},
        {"without the guarantee", 4, false, false, Durability::Off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(kSmall);
        if (c.replacing) {
            for (const std::string& file : f.files) {
                fs::create_directories(fs::path(f.dest + "/src/" + file).parent_path());
                WriteBytes(f.dest + "/src/" + file, "old");
            }
        }
        RecordingReport report;
        std::optional<ScopedSysCall<test::OpenatFn>> named;
        if (c.namedStandIn)
            named.emplace(&platform::SysCallTable::openat, &test::OpenatWithoutTmpfile);
        ScopedLedger scoped;
        EXPECT_EQ(f.Restore(RunOptions{.threads = c.threads, .durability = c.durability}, report),
                  1);
        named.reset();
        f.ExpectRestored();
        const Ledger& l = scoped.ledger;
        EXPECT_GE(l.names, static_cast<int>(f.files.size()));
        if (c.durability == Durability::Off) {
            EXPECT_FALSE(l.early.empty());
            EXPECT_EQ(l.syncfsCalls + l.fdatasyncCalls, 0);
            continue;
        }
        EXPECT_EQ(l.early, std::vector<std::string>{}) << "named before the disk had the data";
        EXPECT_EQ(l.fdatasyncCalls, 0);
        // A batch ends where it is full (of files, or of the folders they
        // lie in), before the large file and at the end.
        const size_t batch = c.namedStandIn ? NamingBatch::kMostStandIns : NamingBatch::kMostOpen;
        EXPECT_GE(l.syncfsCalls, static_cast<int>(kSmall / batch));
        EXPECT_LE(l.syncfsCalls, static_cast<int>(kSmall / (batch / 2)) + 3);
    }
}

// A name stored many times meets the copy before it while that copy still
// waits for the disk: the batch is not named for it, so the run waits a few
// times in all, not once a copy, and ends as a run without the guarantee
// does: every copy reported, the last one's bytes under the name (Yes to
// all, or Yes at once), the first one's (No at once); an old file there
// before the run is replaced only by a Yes.
TEST(Durable, ANameStoredManyTimesWaitsForTheDiskOnlyABatchAtATime) {
    constexpr int kCopies = 600;
    TempDir tmp;
    std::vector<std::string> folders;
    std::vector<std::string> names;
    for (int n = 0; n < kCopies; ++n) {
        const std::string folder = tmp / ("c" + std::to_string(n)) + "/";
        fs::create_directories(folder);
        WriteBytes(folder + "x.txt", "copy " + std::to_string(n));
        folders.push_back(folder);
        names.push_back("x.txt");
    }
    const std::string archive = tmp / "copies.pac";
    {
        RecordingWindow window;
        ScriptedMessages messages;
        ASSERT_TRUE(WriteArchive(window, messages, folders, names, archive, ExistingTarget::Keep, 0,
                                 nullptr, "", nullptr, nullptr,
                                 RunOptions{.durability = Durability::Off}));
    }
    struct Case {
        const char* what;
        bool yesToAll;
        test::Answer answer;
        bool oldFile;
    } cases[] = {
        {"Yes to all", true, test::Answer::Yes, false},
        {"Yes at once", false, test::Answer::Yes, false},
        {"No at once", false, test::Answer::No, false},
        {"Yes at once over an old file", false, test::Answer::Yes, true},
        {"No at once over an old file", false, test::Answer::No, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct Run {
            std::string bytes;
            std::vector<std::string> events;
            std::vector<std::string> asked;
            int32_t result = 0;
        };
        auto restore = [&](Durability durability, int* waits) {
            const std::string dest = tmp / (std::string("dest-") + c.what +
                                            (durability == Durability::On ? "-on" : "-off"));
            fs::create_directories(dest);
            if (c.oldFile)
                WriteBytes(dest + "/x.txt", "old");
            RecordingWindow window;
            ScriptedMessages messages;
            test::StandingQuestion question(c.answer);
            AnswerVariables answers;
            answers.YesToAll = c.yesToAll;
            RecordingProgress progress;
            RecordingReport report;
            std::string destination = dest;
            Run run;
            {
                ScopedLedger ledger;
                run.result = ExtractArchive(window, messages, question, answers, archive,
                                            destination, &progress, "", nullptr, &report, nullptr,
                                            RunOptions{.durability = durability});
                if (waits != nullptr)
                    *waits = ledger.ledger.syncfsCalls + ledger.ledger.fdatasyncCalls;
                if (durability == Durability::On) {
                    EXPECT_EQ(ledger.ledger.early, std::vector<std::string>{});
                }
            }
            run.bytes = ReadBytes(dest + "/x.txt");
            run.events = report.events;
            for (const std::string& path : question.asked)
                run.asked.push_back(path.substr(dest.size()));
            return run;
        };
        int waits = 0;
        const Run on = restore(Durability::On, &waits);
        const Run off = restore(Durability::Off, nullptr);
        EXPECT_EQ(on.result, off.result);
        EXPECT_EQ(on.bytes, off.bytes);
        EXPECT_EQ(on.events, off.events);
        EXPECT_EQ(on.asked, off.asked);
        EXPECT_EQ(on.events.size(), static_cast<size_t>(kCopies));
        EXPECT_LE(waits, 3);
    }
}

// Every file waiting for its name holds its folder open too: with each file
// in a folder of its own, the batch still stays within the descriptors a
// process usually has, beside those the workers hold on the most threads.
TEST(Durable, FilesInFoldersOfTheirOwnStayWithinTheUsualDescriptors) {
    constexpr int kFiles = 1200;
    TempDir tmp;
    std::vector<std::string> folders(kFiles, tmp.path() + "/");
    std::vector<std::string> names;
    for (int n = 0; n < kFiles; ++n) {
        names.push_back("src/e" + std::to_string(n) + "/f.txt");
        fs::create_directories(tmp / ("src/e" + std::to_string(n)));
        WriteBytes(tmp / names.back(), "file " + std::to_string(n));
    }
    const std::string archive = tmp / "archive.pac";
    RecordingWindow window;
    ScriptedMessages messages;
    ASSERT_TRUE(WriteArchive(window, messages, folders, names, archive, ExistingTarget::Keep, 0,
                             nullptr, "", nullptr, nullptr,
                             RunOptions{.durability = Durability::Off}));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit usual = saved;
    usual.rlim_cur = std::min<rlim_t>(saved.rlim_max, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    int32_t result = -1;
    {
        ScriptedQuestion question;
        AnswerVariables answers;
        RecordingReport report;
        std::string destination = tmp / "dest";
        fs::create_directories(destination);
        result = ExtractArchive(window, messages, question, answers, archive, destination, nullptr,
                                "", nullptr, &report, nullptr,
                                RunOptions{.threads = kMaxThreads, .durability = Durability::On});
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(result, 1);
    for (int n = 0; n < kFiles; ++n)
        EXPECT_EQ(ReadBytes(tmp / ("dest/" + names[n])), "file " + std::to_string(n));
}

// The archive is named, or put in place of the old one, only once its bytes
// are on the disk; without the guarantee it is named at once.
TEST(Durable, TheArchiveIsNamedAfterItsDataIsOnTheDisk) {
    struct Case {
        const char* what;
        bool replacing;
        Durability durability;
    } cases[] = {
        {"new archive", false, Durability::On},
        {"replaced archive", true, Durability::On},
        {"without the guarantee", false, Durability::Off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(20);
        const std::string target = f.tmp / "out.pac";
        if (c.replacing)
            WriteBytes(target, "old archive");
        ScopedLedger scoped;
        EXPECT_TRUE(f.Pack(target, c.durability,
                           c.replacing ? ExistingTarget::Replace : ExistingTarget::Keep));
        EXPECT_EQ(ReadBytes(target), ReadBytes(f.archive));
        const Ledger& l = scoped.ledger;
        EXPECT_GE(l.names, 1);
        if (c.durability == Durability::Off) {
            EXPECT_EQ(l.early.size(), 1u);
            continue;
        }
        EXPECT_EQ(l.early, std::vector<std::string>{});
        EXPECT_EQ(l.fdatasyncCalls, 1);
    }
}

// A wait for the disk that fails names nothing of its batch: each of its
// files is reported with the failure, none stands under its name, an old
// file keeps its bytes, and the run fails. The same for the archive.
TEST(Durable, AFailedWaitForTheDiskNamesNothing) {
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacements" : "new files");
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            Fixture f(30);
            if (replacing) {
                for (const std::string& file : f.files) {
                    fs::create_directories(fs::path(f.dest + "/src/" + file).parent_path());
                    WriteBytes(f.dest + "/src/" + file, "old");
                }
            }
            const std::vector<std::string> before = f.RestoredFiles();
            RecordingReport report;
            {
                ScopedLedger ledger;
                ledger.ledger.failWith = EIO;
                EXPECT_EQ(
                    f.Restore(RunOptions{.threads = threads, .durability = Durability::On}, report),
                    0);
            }
            EXPECT_EQ(f.RestoredFiles(), before) << "nothing named, no stand-in left";
            if (replacing) {
                for (const std::string& file : f.files)
                    EXPECT_EQ(ReadBytes(f.dest + "/src/" + file), "old");
            }
            ASSERT_EQ(report.events.size(), f.files.size());
            for (const std::string& event : report.events)
                EXPECT_EQ(event.substr(0, 2), "! ") << event;
        }
    }
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replaced archive" : "new archive");
        Fixture f(5);
        const std::string target = f.tmp / "out.pac";
        if (replacing)
            WriteBytes(target, "old archive");
        {
            ScopedLedger ledger;
            ledger.ledger.failWith = EIO;
            EXPECT_FALSE(f.Pack(target, Durability::On,
                                replacing ? ExistingTarget::Replace : ExistingTarget::Keep));
        }
        EXPECT_EQ(fs::exists(target), replacing);
        if (replacing) {
            EXPECT_EQ(ReadBytes(target), "old archive");
        }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(f.tmp.path()))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected{"archive.pac", "dest", "src"};
        if (replacing)
            expected.insert(expected.begin() + 2, "out.pac");
        EXPECT_EQ(left, expected);
    }
}

}  // namespace
}  // namespace harvelin
