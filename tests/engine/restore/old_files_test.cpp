// The files a restore replaced are freed beside its ordering thread, every
// one of them before the run ends.
#include "restore/old_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "extractor.h"
#include "fakes.h"
#include "restore_archive.h"

namespace harvelin {
namespace {

using test::Archive;
using test::Restore;
using test::ScopedSysCall;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// The closes of files whose last name is gone, by the thread that made them.
struct ClosesSeen {
    std::mutex lock;
    std::map<ino_t, std::vector<std::thread::id>> released;
    // While closed, closes on other threads than `caller` wait.
    bool gateOpen = true;
    std::thread::id caller;
    std::condition_variable opened;
};
ClosesSeen* g_closes = nullptr;

int NotingClose(int fd) {
    struct stat st {};
    if (g_closes != nullptr && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0) {
        std::unique_lock<std::mutex> lock(g_closes->lock);
        g_closes->opened.wait(lock, [] {
            return g_closes->gateOpen || std::this_thread::get_id() == g_closes->caller;
        });
        g_closes->released[st.st_ino].push_back(std::this_thread::get_id());
    }
    return ::close(fd);
}
using CloseFn = int (*)(int);

// Replaces `count` files in `dir`, each keeping its old file's hold; their
// inodes go to `inodes`.
std::vector<platform::ReplacedFile> Replaced(const TempDir& dir, int count,
                                             std::vector<ino_t>& inodes) {
    platform::Folder folder;
    EXPECT_TRUE(platform::Folder::Open(dir.path(), folder).ok());
    std::vector<platform::ReplacedFile> held(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i);
        WriteBytes(dir / name, "old");
        struct stat st {};
        ::stat((dir / name).c_str(), &st);
        inodes.push_back(st.st_ino);
        platform::NewFile file;
        EXPECT_TRUE(platform::NewFile::Prepare(folder, file).ok());
        EXPECT_TRUE(file.Replace(name, false, &held[static_cast<size_t>(i)]).ok());
    }
    return held;
}

// However slow the workers are, at most kMostWaiting files wait for them
// (the caller releases the oldest beyond that), and ReleaseAll leaves none.
// Without workers each is released as it comes.
TEST(OldFiles, FewWaitAndNoneAreLeft) {
    for (size_t workers : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        TempDir dir;
        std::vector<ino_t> inodes;
        std::vector<platform::ReplacedFile> held = Replaced(dir, 100, inodes);
        ClosesSeen closes;
        closes.caller = std::this_thread::get_id();
        closes.gateOpen = false;
        g_closes = &closes;
        ScopedSysCall<CloseFn> noting(&platform::SysCallTable::close, &NotingClose);
        OldFiles old;
        old.SetWorkers(workers);
        for (size_t i = 0; i < held.size(); ++i) {
            old.Add(std::move(held[i]));
            if (workers == 0) {
                EXPECT_EQ(test::HoldsOnRemoved(inodes[i]), 0);
            }
        }
        size_t open = 0;
        for (ino_t inode : inodes)
            open += test::HoldsOnRemoved(inode) != 0 ? 1 : 0;
        // The ones waiting, and one in each worker's hands.
        EXPECT_LE(open, OldFiles::kMostWaiting + workers);
        {
            std::lock_guard<std::mutex> lock(closes.lock);
            closes.gateOpen = true;
        }
        closes.opened.notify_all();
        old.ReleaseAll();
        g_closes = nullptr;
        for (ino_t inode : inodes) {
            EXPECT_EQ(test::HoldsOnRemoved(inode), 0);
            EXPECT_EQ(closes.released[inode].size(), 1u);
        }
    }
}

// A restore over existing files, named in batches or not, one large entry
// among them: the old files' space is freed beside the ordering thread where
// there are workers, and nothing holds an old file once the run has returned.
TEST(OldFiles, ARestoreFreesTheReplacedFilesBesideItsOrderingThread) {
    for (Durability durability : {Durability::On, Durability::Off}) {
        for (int threads : {1, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" +
                         (durability == Durability::On ? ", in batches" : ""));
            Restore r;
            r.run = RunOptions{.threads = threads, .durability = durability};
            r.answers.YesToAll = true;
            Archive a;
            std::vector<ino_t> inodes;
            for (int n = 0; n < 300; ++n) {
                char name[32];
                std::snprintf(name, sizeof name, "d%d\\f%03d", n % 3, n);
                a.entries.emplace_back(name, n == 150 ? std::string(300000, 'L') : "new");
                std::string path = name;
                path[2] = '/';
                fs::create_directories(fs::path(r.At(path)).parent_path());
                WriteBytes(r.At(path), "old " + path);
                struct stat st {};
                ::stat(r.At(path).c_str(), &st);
                inodes.push_back(st.st_ino);
            }
            ClosesSeen closes;
            g_closes = &closes;
            int32_t result = 0;
            {
                ScopedSysCall<CloseFn> noting(&platform::SysCallTable::close, &NotingClose);
                result = r.Run(a.Bytes());
            }
            g_closes = nullptr;
            EXPECT_EQ(result, 1);
            size_t released = 0;
            size_t beside = 0;
            for (ino_t inode : inodes) {
                EXPECT_EQ(test::HoldsOnRemoved(inode), 0);
                const std::vector<std::thread::id>& by = closes.released[inode];
                EXPECT_LE(by.size(), 1u);
                released += by.size();
                for (std::thread::id id : by)
                    beside += id != std::this_thread::get_id() ? 1 : 0;
            }
            // In batches every old file is held, and freed by the workers
            // where there are any; else workers replace the small files
            // themselves, and the large one at least, which the ordering
            // thread writes, is held (too few to start the workers for).
            if (durability == Durability::On) {
                EXPECT_EQ(released, inodes.size());
                EXPECT_EQ(beside > 0, threads > 1);
            } else {
                EXPECT_GE(released, 1u);
                EXPECT_EQ(beside, 0u);
            }
            EXPECT_EQ(test::ReadBytes(r.At("d0/f150")), std::string(300000, 'L'));
            EXPECT_EQ(test::ReadBytes(r.At("d1/f001")), "new");
        }
    }
}

// In the child: a replaced file is never released, and the run stops for
// good after its kRenamedBeforeKill-th rename over an existing file.
constexpr int kRenamedBeforeKill = 40;
std::atomic<int> g_renamesLeft{0};
int HoldAfterReplacing(int fromDirfd, const char* from, int toDirfd, const char* to,
                       unsigned flags) {
    const int renamed = ::renameat2(fromDirfd, from, toDirfd, to, flags);
    if (flags == 0 && renamed == 0 && g_renamesLeft.fetch_sub(1) <= 1)
        test::HoldChild();
    return renamed;
}
int NeverReleasing(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0) {
        for (;;)
            ::pause();
    }
    return ::close(fd);
}

// A replacing restore killed while the files it replaced still wait to be
// freed: each file is the old one or the new one, whole, and no stand-in is
// left; the kill took the holds with it.
TEST(OldFiles, AKilledRestoreLeavesEachFileOldOrNewAndNoStandIn) {
    Restore r;
    r.run = RunOptions{.threads = 8, .durability = Durability::On};
    r.answers.YesToAll = true;
    Archive a;
    std::map<std::string, std::string> was;
    for (int n = 0; n < 200; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "d%d\\f%03d", n % 2, n);
        a.entries.emplace_back(name, "new " + std::to_string(n) + std::string(2000, 'n'));
        std::string path = name;
        path[2] = '/';
        fs::create_directories(fs::path(r.At(path)).parent_path());
        WriteBytes(r.At(path), "old " + path);
        was[path] = "old " + path;
    }
    WriteBytes(r.archive, a.Bytes());
    g_renamesLeft = kRenamedBeforeKill;
    const pid_t child = test::StartHeldChild(
        [] {
            platform::SysCalls().renameat2 = &HoldAfterReplacing;
            platform::SysCalls().close = &NeverReleasing;
        },
        [&] { r.RunOnFile(); });
    ASSERT_GT(child, 0) << "the child reached the moment";
    // The holds on replaced files are its path-only descriptors of removed files.
    int held = 0;
    const std::string proc = "/proc/" + std::to_string(child);
    for (const auto& e : fs::directory_iterator(proc + "/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(e.path(), error).string();
        std::ifstream info(proc + "/fdinfo/" + e.path().filename().string());
        std::string key;
        unsigned long flags = 0;
        while (info >> key && key != "flags:") {
        }
        info >> std::oct >> flags;
        if (!error && target.rfind(r.dest, 0) == 0 && (flags & O_PATH) != 0 &&
            target.find(" (deleted)") != std::string::npos)
            ++held;
    }
    EXPECT_EQ(held, kRenamedBeforeKill) << "every replaced file still held";
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    size_t renewed = 0;
    for (const std::string& rel : r.DestTree()) {
        if (rel.back() == '/')
            continue;
        EXPECT_FALSE(platform::IsStandInName(fs::path(rel).filename().string())) << rel;
        ASSERT_EQ(was.count(rel), 1u) << rel;
        const std::string bytes = test::ReadBytes(r.At(rel));
        const size_t n = static_cast<size_t>(std::stoi(rel.substr(4)));
        if (bytes != was[rel]) {
            EXPECT_EQ(bytes, a.entries[n].data) << rel;
            ++renewed;
        }
        was.erase(rel);
    }
    EXPECT_EQ(was.size(), 0u) << "files gone";
    EXPECT_GE(renewed, static_cast<size_t>(kRenamedBeforeKill));
}

}  // namespace
}  // namespace harvelin
