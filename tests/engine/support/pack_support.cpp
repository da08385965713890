#include "pack_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/platform.h"

namespace harvelin::test {

namespace fs = std::filesystem;

std::unique_ptr<PackRun> Pack(const std::string& folder, const std::vector<std::string>& names,
                              const std::string& target, int32_t flags, bool withProgress,
                              const std::string& password) {
    auto run = std::make_unique<PackRun>();
    std::vector<std::string> folders(names.size(), folder);
    run->result =
        WriteArchive(run->window, run->messages, folders, names, target, ExistingTarget::Replace,
                     flags, withProgress ? &run->progress : nullptr, password);
    return run;
}

uint32_t Le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

ParsedArchive Parse(const std::string& bytes) {
    ParsedArchive a;
    if (bytes.size() < 21)
        return a;
    a.header = bytes.substr(0, 21);
    uint32_t count = Le32(bytes, 9);
    size_t at = 21;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 2 > bytes.size())
            return a;
        size_t n = static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
        if (at + 34 + n > bytes.size())
            return a;
        ParsedEntry e;
        e.name = bytes.substr(at + 2, n);
        e.size = Le32(bytes, at + 2 + n);
        e.meta = bytes.substr(at + 6 + n, 28);
        a.entries.push_back(e);
        at += 34 + n;
    }
    for (const ParsedEntry& e : a.entries) {
        if (at + e.size > bytes.size())
            return a;
        a.blocks.push_back(bytes.substr(at, e.size));
        at += e.size;
    }
    a.complete = at == bytes.size();
    return a;
}

std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

void ExpectBusyProtocol(const RecordingWindow& w, int progressRepaints) {
    std::vector<std::string> expected = {"enabled=0", "pointer=11", "repaint"};
    for (int i = 0; i < progressRepaints; ++i)
        expected.push_back("repaint");
    expected.push_back("pointer=0");
    expected.push_back("enabled=1");
    EXPECT_EQ(w.events, expected);
    EXPECT_TRUE(w.enabled);
    EXPECT_EQ(w.pointer, BusyWindow::Pointer::Default);
}

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

InjectState g_inject;
std::atomic<int> g_readsElsewhere{0};

namespace {

std::thread::id g_packingThread;

// The full path a call relative to a folder descriptor names.
std::string FullPath(int dirfd, const char* path) {
    if (dirfd == AT_FDCWD || path[0] == '/')
        return path;
    char folder[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    ssize_t n = ::readlink(link.c_str(), folder, sizeof folder);
    if (n <= 0)
        return path;
    return std::string(folder, static_cast<size_t>(n)) + "/" + path;
}

// What happens to the victim as the second pass opens it for reading_inject.
bool BeforeOpen(const std::string& path, int flags) {
    if (flags & O_CREAT)
        ++g_inject.creates;
    if ((flags & O_ACCMODE) == O_RDONLY && std::this_thread::get_id() != g_packingThread)
        ++g_readsElsewhere;
    if ((flags & O_ACCMODE) == O_RDONLY && !g_inject.refused.empty() && path == g_inject.refused) {
        errno = EACCES;
        return false;
    }
    if ((flags & O_ACCMODE) == O_RDONLY && path == g_inject.victim) {
        if (g_inject.inject == Inject::RefuseOnOpen) {
            errno = EACCES;
            return false;
        }
        if (g_inject.inject == Inject::DeleteOnOpen)
            ::unlink(path.c_str());
        if (g_inject.inject == Inject::ShrinkOnOpen)
            (void)::truncate(path.c_str(), 2);
        if (g_inject.inject == Inject::GrowOnOpen) {
            int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            (void)::write(fd, "GROWN", 5);
            ::close(fd);
        }
    }
    return true;
}

int HookOpen(const char* path, int flags, mode_t mode) {
    if (!BeforeOpen(path, flags))
        return -1;
    return g_inject.open(path, flags, mode);
}

int HookOpenat(int dirfd, const char* path, int flags, mode_t mode) {
    if (!BeforeOpen(FullPath(dirfd, path), flags))
        return -1;
    return g_inject.openat(dirfd, path, flags, mode);
}

int HookStatx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
    int r = g_inject.statx(dirfd, path, flags, mask, out);
    if (r == 0 && FullPath(dirfd, path) == g_inject.victim) {
        if (g_inject.inject == Inject::StatSays2GiB)
            out->stx_size = uint64_t{1} << 31;
        if (g_inject.inject == Inject::StatSaysMaxInt32)
            out->stx_size = INT32_MAX;
    }
    return r;
}

ssize_t HookWrite(int fd, const void* buf, size_t count) {
    ++g_inject.writes;
    if (g_inject.inject == Inject::WriteBudget) {
        if (g_inject.written >= g_inject.budget) {
            errno = ENOSPC;
            return -1;
        }
        ssize_t n = g_inject.write(fd, buf, std::min(count, g_inject.budget - g_inject.written));
        if (n > 0)
            g_inject.written += static_cast<size_t>(n);
        return n;
    }
    if ((g_inject.inject == Inject::WriteFailsFirst && g_inject.writes >= 1) ||
        (g_inject.inject == Inject::WriteFailsSecond && g_inject.writes >= 2) ||
        (g_inject.inject == Inject::WriteFailsThird && g_inject.writes >= 3)) {
        errno = ENOSPC;
        return -1;
    }
    return g_inject.write(fd, buf, count);
}

ssize_t HookCopyRange(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    if (g_inject.inject == Inject::CopyRangeFails) {
        errno = ENOSPC;
        return -1;
    }
    return g_inject.copyRange(in, offIn, out, offOut, len, flags);
}

// Moves out of a pipe are the writes into the archive.
ssize_t HookSplice(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    if (IsPipe(in) && !IsPipe(out)) {
        if (g_inject.inject == Inject::SpliceFails) {
            errno = ENOSPC;
            return -1;
        }
        if (g_inject.inject == Inject::WriteBudget) {
            if (g_inject.written >= g_inject.budget) {
                errno = ENOSPC;
                return -1;
            }
            ssize_t n = g_inject.splice(in, offIn, out, offOut,
                                        std::min(len, g_inject.budget - g_inject.written), flags);
            if (n > 0)
                g_inject.written += static_cast<size_t>(n);
            return n;
        }
    }
    return g_inject.splice(in, offIn, out, offOut, len, flags);
}

void* HookDlopen(const char* file, int mode) {
    if (g_inject.inject == Inject::LibraryHidden && file != nullptr &&
        std::strchr(file, '/') == nullptr) {
        return nullptr;
    }
    return g_inject.dlopen(file, mode);
}

}  // namespace

struct Hooks::Swaps {
    ScopedSysCall<decltype(platform::SysCallTable::open)> open{&platform::SysCallTable::open,
                                                               HookOpen};
    ScopedSysCall<decltype(platform::SysCallTable::openat)> openat{&platform::SysCallTable::openat,
                                                                   HookOpenat};
    ScopedSysCall<decltype(platform::SysCallTable::statx)> statx{&platform::SysCallTable::statx,
                                                                 HookStatx};
    ScopedSysCall<decltype(platform::SysCallTable::write)> write{&platform::SysCallTable::write,
                                                                 HookWrite};
    ScopedSysCall<decltype(platform::SysCallTable::copy_file_range)> copy{
        &platform::SysCallTable::copy_file_range, HookCopyRange};
    ScopedSysCall<decltype(platform::SysCallTable::splice)> splice{&platform::SysCallTable::splice,
                                                                   HookSplice};
    ScopedSysCall<decltype(platform::SysCallTable::dlopen)> dlopen{&platform::SysCallTable::dlopen,
                                                                   HookDlopen};
};

Hooks::Hooks(Inject inject, std::string victim) {
    // The real calls are taken before the swaps replace them.
    auto& t = platform::SysCalls();
    g_inject = InjectState{};
    g_readsElsewhere = 0;
    g_packingThread = std::this_thread::get_id();
    g_inject.inject = inject;
    g_inject.victim = std::move(victim);
    g_inject.open = t.open;
    g_inject.openat = t.openat;
    g_inject.statx = t.statx;
    g_inject.write = t.write;
    g_inject.copyRange = t.copy_file_range;
    g_inject.splice = t.splice;
    g_inject.dlopen = t.dlopen;
    m_swaps = std::make_unique<Swaps>();
}

Hooks::~Hooks() = default;

}  // namespace harvelin::test
