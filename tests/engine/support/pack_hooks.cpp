// The pack tests' failure injection through the POSIX system-call table.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "pack_support.h"
#include "platform/platform.h"

namespace harvelin::test {

// The Hooks constructor replaces this whole state, so a test sets fields such as `budget` or
// `refused` after constructing Hooks, not before.
InjectState g_inject;
std::atomic<int> g_readsElsewhere{0};

namespace {

// Set to the thread that constructs Hooks, so the object has to be built on the thread that will
// do the packing, or g_readsElsewhere counts the wrong opens.
std::thread::id g_packingThread;

// The calls the hooks pass on to, taken before the swaps replace them.
struct RealCalls {
    decltype(platform::SysCallTable::open) open = nullptr;
    decltype(platform::SysCallTable::openat) openat = nullptr;
    decltype(platform::SysCallTable::statx) statx = nullptr;
    decltype(platform::SysCallTable::write) write = nullptr;
    decltype(platform::SysCallTable::copy_file_range) copyRange = nullptr;
    decltype(platform::SysCallTable::splice) splice = nullptr;
    decltype(platform::SysCallTable::dlopen) dlopen = nullptr;
} g_real;

// The full path a call relative to a folder descriptor names.
std::string FullPath(int dirfd, const char* path) {
    // An absolute path ignores the descriptor. A relative path under AT_FDCWD comes back as given,
    // so it matches a victim only if that is spelled the same way.
    if (dirfd == AT_FDCWD || path[0] == '/')
        return path;
    char folder[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    // readlink adds no terminating zero, so the string is built from the returned length. With a
    // descriptor on /tmp/a and the path b.txt the result is /tmp/a/b.txt.
    ssize_t n = ::readlink(link.c_str(), folder, sizeof folder);
    if (n <= 0)
        return path;
    return std::string(folder, static_cast<size_t>(n)) + "/" + path;
}

// What happens to the victim as the second pass opens it for reading_inject.
bool BeforeOpen(const std::string& path, int flags) {
    // Counted before the real call, so creations that then fail are included.
    if (flags & O_CREAT)
        ++g_inject.creates;
    // The access mode is compared under its mask because O_RDONLY is zero and cannot be tested as
    // a bit. The counter is atomic since this branch runs on other threads.
    if ((flags & O_ACCMODE) == O_RDONLY && std::this_thread::get_id() != g_packingThread)
        ++g_readsElsewhere;
    if ((flags & O_ACCMODE) == O_RDONLY && !g_inject.refused.empty() && path == g_inject.refused) {
        errno = EACCES;
        return false;
    }
    // Only read-only opens of exactly this path text trigger an injection. Every such open
    // triggers it again, so GrowOnOpen adds five bytes each time.
    if ((flags & O_ACCMODE) == O_RDONLY && path == g_inject.victim) {
        if (g_inject.inject == Inject::RefuseOnOpen) {
            errno = EACCES;
            return false;
        }
        // The file goes before the real open runs, so that open itself reports the missing file.
        if (g_inject.inject == Inject::DeleteOnOpen)
            ::unlink(path.c_str());
        // Leaves exactly two bytes, so the victim must start with more than two for this to shrink
        // it.
        if (g_inject.inject == Inject::ShrinkOnOpen)
            (void)::truncate(path.c_str(), 2);
        // The global calls bypass the hooked table, so this append neither raises `writes` nor
        // uses up the budget.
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
    return g_real.open(path, flags, mode);
}

int HookOpenat(int dirfd, const char* path, int flags, mode_t mode) {
    if (!BeforeOpen(FullPath(dirfd, path), flags))
        return -1;
    return g_real.openat(dirfd, path, flags, mode);
}

int HookStatx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
    // The real call fills the structure first. Only the size is then overwritten, so the other
    // facts about the victim stay true.
    int r = g_real.statx(dirfd, path, flags, mask, out);
    if (r == 0 && FullPath(dirfd, path) == g_inject.victim) {
        if (g_inject.inject == Inject::StatSays2GiB)
            out->stx_size = uint64_t{1} << 31;
        if (g_inject.inject == Inject::StatSaysMaxInt32)
            out->stx_size = INT32_MAX;
    }
    return r;
}

ssize_t HookWrite(int fd, const void* buf, size_t count) {
    // Raised before the checks below, so they see the number of the current call: WriteFailsSecond
    // lets call 1 through and fails call 2 and all later ones.
    ++g_inject.writes;
    if (g_inject.inject == Inject::WriteBudget) {
        if (g_inject.written >= g_inject.budget) {
            errno = ENOSPC;
            return -1;
        }
        // The check above guarantees written < budget, so the subtraction cannot wrap. With a
        // budget of 10 and 8 written, a 5-byte write is cut to 2, and the next call fails with
        // ENOSPC.
        ssize_t n = g_real.write(fd, buf, std::min(count, g_inject.budget - g_inject.written));
        // A failed call returns -1, which must not be added to the unsigned total.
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
    return g_real.write(fd, buf, count);
}

ssize_t HookCopyRange(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    if (g_inject.inject == Inject::CopyRangeFails) {
        errno = ENOSPC;
        return -1;
    }
    return g_real.copyRange(in, offIn, out, offOut, len, flags);
}

// Moves out of a pipe are the writes into the archive.
ssize_t HookSplice(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    // Filling the pipe passes straight through. Charging that step as well would count the same
    // bytes twice against the budget, which is shared with HookWrite.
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
            ssize_t n = g_real.splice(in, offIn, out, offOut,
                                      std::min(len, g_inject.budget - g_inject.written), flags);
            if (n > 0)
                g_inject.written += static_cast<size_t>(n);
            return n;
        }
    }
    return g_real.splice(in, offIn, out, offOut, len, flags);
}

void* HookDlopen(const char* file, int mode) {
    // A name without a slash makes the loader search its standard places, and that is the case
    // refused. An explicit path still loads, and a null name, which means the program itself, is
    // passed on.
    if (g_inject.inject == Inject::LibraryHidden && file != nullptr &&
        std::strchr(file, '/') == nullptr) {
        return nullptr;
    }
    return g_real.dlopen(file, mode);
}

}  // namespace

// Constructing this installs the hooks through the member initialisers, and its lifetime is that
// of the Hooks object that owns it.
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
    // Clears counters and settings left by an earlier case, so it has to come before `inject` and
    // `victim` are assigned.
    g_inject = InjectState{};
    g_real = RealCalls{};
    g_readsElsewhere = 0;
    g_packingThread = std::this_thread::get_id();
    g_inject.inject = inject;
    g_inject.victim = std::move(victim);
    g_real.open = t.open;
    g_real.openat = t.openat;
    g_real.statx = t.statx;
    g_real.write = t.write;
    g_real.copyRange = t.copy_file_range;
    g_real.splice = t.splice;
    g_real.dlopen = t.dlopen;
    // Must stay last. Were the table read after the swap, g_real.open would be HookOpen itself and
    // the hook would call itself without end.
    m_swaps = std::make_unique<Swaps>();
}

// Defined here because unique_ptr needs the complete Swaps type to delete it, and the header only
// declares that type.
Hooks::~Hooks() = default;

}  // namespace harvelin::test
