#include "stand_ins.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "inside.h"
#include "new_file.h"

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace harvelin::platform {

namespace {

// ---- this process's mark ----

struct Mark {
    long long pid = 0;
    unsigned long long start = 0;
    unsigned long long space = 0;  // the pid namespace's inode
};

// The facts of processes come from /proc directly, not through the system-call
// table: they are no file of the run's, and a test that refuses opens must
// not make a live process look ended.
bool ReadStartTicks(long long pid, unsigned long long& start) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    // The command name, in parentheses, may hold spaces; the fields after it
    // are the third onwards, and the start time is the 22nd.
    const char* p = std::strrchr(buffer, ')');
    if (p == nullptr)
        return false;
    for (int spaces = 0; *p != '\0' && spaces < 20; ++p) {
        if (*p == ' ')
            ++spaces;
    }
    char* end = nullptr;
    start = std::strtoull(p, &end, 10);
    return end != p;
}

unsigned long long ReadPidSpace() {
    char link[64];
    const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    if (n <= 0)
        return 0;
    link[n] = '\0';
    const char* open = std::strchr(link, '[');
    return open != nullptr ? std::strtoull(open + 1, nullptr, 10) : 0;
}

// Made once per process; a child made by fork makes its own.
std::atomic<pid_t> g_markOf{0};
std::atomic<int> g_markBusy{0};
Mark g_mark;
char g_markText[48];

// When the process started, as the real-time clock gave it at load (or in a
// child made by fork, at the fork): never before the real start, so a folder
// born later was born after the process started.
int64_t RealTimeNow() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
std::atomic<int64_t> g_started{RealTimeNow()};

// Async-signal-safe, as a child of a threaded parent needs.
void InChildAfterFork() {
    g_markBusy.store(0, std::memory_order_relaxed);
    g_markOf.store(0, std::memory_order_release);
    g_started.store(RealTimeNow(), std::memory_order_relaxed);
}
const int g_forkHandler = ::pthread_atfork(nullptr, nullptr, InChildAfterFork);

const Mark& OwnMark() {
    const pid_t self = ::getpid();
    if (g_markOf.load(std::memory_order_acquire) == self)
        return g_mark;
    int idle = 0;
    if (g_markBusy.compare_exchange_strong(idle, 1, std::memory_order_acquire)) {
        g_mark.pid = self;
        g_mark.start = 0;
        if (!ReadStartTicks(self, g_mark.start))
            g_mark.start = 0;
        g_mark.space = ReadPidSpace();
        std::snprintf(g_markText, sizeof g_markText, "%lld-%llu-%llx", g_mark.pid, g_mark.start,
                      g_mark.space);
        g_markOf.store(self, std::memory_order_release);
        g_markBusy.store(0, std::memory_order_release);
    }
    while (g_markOf.load(std::memory_order_acquire) != self)
        ::sched_yield();
    return g_mark;
}

// Digits of `base` at the front of `text`, at most `most`, no leading zero
// but a lone "0": the form the mark's numbers are printed in, and no other.
bool TakeNumber(std::string_view& text, int base, size_t most, unsigned long long& value) {
    size_t n = 0;
    value = 0;
    while (n < text.size() && n <= most) {
        const char c = text[n];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0)
            break;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        ++n;
    }
    if (n == 0 || n > most || (n > 1 && text[0] == '0'))
        return false;
    text.remove_prefix(n);
    return true;
}

bool TakeChar(std::string_view& text, char c) {
    if (text.empty() || text[0] != c)
        return false;
    text.remove_prefix(1);
    return true;
}

bool ParseMark(std::string_view text, Mark& mark) {
    unsigned long long pid = 0;
    if (!TakeNumber(text, 10, 10, pid) || pid == 0 || pid > 0x7fffffff || !TakeChar(text, '-') ||
        !TakeNumber(text, 10, 20, mark.start) || !TakeChar(text, '-') ||
        !TakeNumber(text, 16, 16, mark.space) || !text.empty())
        return false;
    mark.pid = static_cast<long long>(pid);
    return true;
}

// The mark inside a stand-in's name, when the name is one.
bool StandInMark(std::string_view name, std::string_view& mark) {
    constexpr std::string_view kFront = ".hv";
    constexpr std::string_view kBack = ".tmp";
    if (name.size() <= kFront.size() + kBack.size() || name.substr(0, kFront.size()) != kFront ||
        name.substr(name.size() - kBack.size()) != kBack)
        return false;
    std::string_view inner = name.substr(kFront.size(), name.size() - kFront.size() - kBack.size());
    const size_t dash = inner.rfind('-');
    if (dash == std::string_view::npos)
        return false;
    std::string_view number = inner.substr(dash + 1);
    unsigned long long ignored = 0;
    Mark parsed;
    if (!TakeNumber(number, 16, 8, ignored) || !number.empty() ||
        !ParseMark(inner.substr(0, dash), parsed))
        return false;
    mark = inner.substr(0, dash);
    return true;
}

// ---- what each file system refuses ----

struct Ways {
    std::atomic<uint64_t> fileSystem{0};
    std::atomic<uint32_t> refused{0};
};
// Claimed front to back and never given up: a run meets a few file systems.
Ways g_ways[64];

Ways* WaysOf(uint64_t fileSystem, bool claim) {
    if (fileSystem == 0 || fileSystem == ~uint64_t{0})
        return nullptr;
    for (Ways& ways : g_ways) {
        uint64_t held = ways.fileSystem.load(std::memory_order_acquire);
        if (held == 0) {
            if (!claim)
                return nullptr;
            if (ways.fileSystem.compare_exchange_strong(held, fileSystem,
                                                        std::memory_order_acq_rel))
                return &ways;
            // `held` is now what another thread claimed the place for.
        }
        if (held == fileSystem)
            return &ways;
    }
    return nullptr;
}

// ---- folders cleared of ended runs' stand-ins ----

// The folders this process cleared lately, so that the threads that each
// open one folder clear it once; an older one forgotten is cleared again.
std::atomic<uint64_t> g_cleared[64];
std::atomic<uint32_t> g_clearedNext{0};

uint64_t ClearedKey(const struct statx& sx) {
    uint64_t key = (static_cast<uint64_t>(sx.stx_dev_major) << 52) ^
                   (static_cast<uint64_t>(sx.stx_dev_minor) << 32) ^ sx.stx_ino;
    key ^= static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ULL;
    return key == 0 ? 1 : key;
}

bool ClearedLately(uint64_t key) {
    for (const std::atomic<uint64_t>& cleared : g_cleared) {
        if (cleared.load(std::memory_order_relaxed) == key)
            return true;
    }
    return false;
}

void RemoveEndedStandIns(int folder) {
    const int fd = SysCalls().openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return;
    DirOwner dir(::fdopendir(fd));
    if (dir == nullptr) {
        SysCalls().close(fd);
        return;
    }
    // The stand-ins of one killed run share a mark: its process is looked up once.
    std::string lastMark;
    bool lastEnded = false;
    while (struct dirent* entry = SysCalls().readdir(dir.get())) {
        std::string_view mark;
        if (!StandInMark(entry->d_name, mark))
            continue;
        if (mark != lastMark) {
            lastMark.assign(mark);
            lastEnded = IsMarkOfEndedProcess(mark);
        }
        if (lastEnded)
            SysCalls().unlinkat(fd, entry->d_name, 0);
    }
}

}  // namespace

std::string ProcessMark() {
    OwnMark();
    return g_markText;
}

bool IsMarkOfEndedProcess(std::string_view text) {
    Mark mark;
    if (!ParseMark(text, mark))
        return false;
    const Mark& own = OwnMark();
    if (mark.space != own.space)
        return false;
    if (mark.pid == own.pid)
        return mark.start != own.start;
    unsigned long long start = 0;
    if (ReadStartTicks(mark.pid, start))
        return start != mark.start;
    // Not in /proc: ended, unless /proc hides other users' processes.
    return ::kill(static_cast<pid_t>(mark.pid), 0) != 0 && errno == ESRCH;
}

bool IsStandInName(std::string_view name) {
    std::string_view mark;
    return StandInMark(name, mark);
}

void ForgetRefusals() {
    for (Ways& ways : g_ways)
        ways.refused.store(0, std::memory_order_relaxed);
}

namespace detail {

void StandInName(char (&name)[kStandInNameSize]) {
    static std::atomic<uint32_t> counter{0};
    OwnMark();
    std::snprintf(name, sizeof name, ".hv%s-%x.tmp", g_markText,
                  counter.fetch_add(1, std::memory_order_relaxed));
}

uint32_t Refused(uint64_t fileSystem) {
    const Ways* ways = WaysOf(fileSystem, false);
    return ways != nullptr ? ways->refused.load(std::memory_order_relaxed) : 0;
}

void LearnRefused(uint64_t fileSystem, Refusal refusal) {
    if (Ways* ways = WaysOf(fileSystem, true))
        ways->refused.fetch_or(refusal, std::memory_order_relaxed);
}

uint64_t LookAtFolder(int fd) {
    (void)g_forkHandler;
    struct statx sx {};
    if (SysCalls().statx(fd, "", AT_EMPTY_PATH,
                         STATX_INO | STATX_BTIME | STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &sx) != 0)
        return ~uint64_t{0};  // nothing learnt of an unknown file system
    // A folder born after the process started holds no stand-in of a run
    // that ended before it.
    const bool bornSince =
        (sx.stx_mask & STATX_BTIME) != 0 &&
        static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec >
            g_started.load(std::memory_order_relaxed);
    if (!bornSince) {
        const uint64_t key = ClearedKey(sx);
        if (!ClearedLately(key)) {
            RemoveEndedStandIns(fd);
            g_cleared[g_clearedNext.fetch_add(1, std::memory_order_relaxed) % 64].store(
                key, std::memory_order_relaxed);
        }
    }
    // Each mount on its own (a mount's id, unique since boot where the kernel
    // gives one), else the device: a device number can come back for another
    // file system later, a unique mount id cannot.
    if (sx.stx_mask & STATX_MNT_ID_UNIQUE)
        return sx.stx_mnt_id | (uint64_t{1} << 63);
    const uint64_t device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    if (sx.stx_mask & STATX_MNT_ID)
        return ((sx.stx_mnt_id << 32) ^ device) | (uint64_t{1} << 62);
    return device + 1;
}

}  // namespace detail

}  // namespace harvelin::platform
