/*
 * Gives the engine's tests their fixture files, their file facts and a way to break or freeze
 * system calls. Fixture helpers throw when the system refuses, so a broken setup does not pass for
 * a result. The replacement calls match the system-call table's signatures: some refuse and count
 * in one shared set of counters, others move half the bytes and then hold the process. A held run
 * is a forked child that swaps its own table, does the work and reports through a pipe once it
 * stands still, leaving the parent to inspect the disk and kill it.
 */
#include "fakes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harvelin::test {

namespace fs = std::filesystem;

void SetEnv(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

void UnsetEnv(const char* name) {
    ::unsetenv(name);
}

ScopedThreads::ScopedThreads(int threads) {
    SetEnv("HARVELIN_THREADS", std::to_string(threads));
}

// Removes the variable instead of putting an earlier value back, so an inner scope also ends the
// setting of an outer one.
ScopedThreads::~ScopedThreads() {
    UnsetEnv("HARVELIN_THREADS");
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "harvelin-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The iterator enters a folder only on the next increment, so a folder without read or search
    // permission gets 0700 before it is opened. Errors go to ec because a destructor must not
    // throw.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows links, so a link is skipped or its target, perhaps outside this folder,
        // would change mode.
        if (!it->is_symlink())
            ::chmod(it->path().c_str(), it->is_directory() ? 0700 : 0600);
    }
    ::chmod(m_path.c_str(), 0700);
    fs::remove_all(m_path, ec);
}

OnDisk LookAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot look at " + path);
    OnDisk facts;
    struct statx sx {};
    // statx can succeed without a creation time; only the returned mask tells whether stx_btime
    // was filled in.
    const bool born = ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 &&
                      (sx.stx_mask & STATX_BTIME) != 0;
    // A tick is 100 ns: 2 s and 250 ns after 1970 add 20,000,000 + 2 ticks, the rest being cut
    // off.
    facts.creation = born ? platform::kTicksTo1970 +
                                static_cast<uint64_t>(sx.stx_btime.tv_sec) * 10000000u +
                                sx.stx_btime.tv_nsec / 100u
                          : platform::TimespecToFileTime(st.st_mtim);
    facts.lastAccess = platform::TimespecToFileTime(st.st_atim);
    facts.lastWrite = platform::TimespecToFileTime(st.st_mtim);
    facts.readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return facts;
}

void SetTimesOf(const std::string& path, uint64_t lastAccess, uint64_t lastWrite) {
    const struct timespec times[2] = {platform::FileTimeToTimespec(lastAccess),
                                      platform::FileTimeToTimespec(lastWrite)};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the times of " + path);
}

void MakeReadOnly(const std::string& path) {
    if (::chmod(path.c_str(), 0444) != 0)
        throw std::runtime_error("cannot make read-only " + path);
}

void MakeHidden(const std::string& path) {
    if (path.rfind("/.") == std::string::npos)
        throw std::runtime_error("a hidden file has a dot name here: " + path);
}

namespace {

// With HARVELIN_FUZZ_SEEDS naming a folder, every archive a test writes (a
// ".pac" file up to 256 KiB) is kept there too, named by its bytes, so the
// crafted archives of the tests can seed the fuzz corpus.
void KeepAsFuzzSeed(const std::string& path, const std::string& bytes) {
    const char* folder = std::getenv("HARVELIN_FUZZ_SEEDS");
    if (folder == nullptr || *folder == '\0' || bytes.size() > (256u << 10) || path.size() < 4 ||
        path.compare(path.size() - 4, 4, ".pac") != 0)
        return;
    uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ULL;
    // "test-", 16 hex digits and the final zero take 22 of the 32 bytes. Equal bytes give the same
    // name, so repeated archives overwrite one seed.
    char name[32];
    std::snprintf(name, sizeof name, "test-%016llx", static_cast<unsigned long long>(hash));
    std::ofstream out(fs::path(folder) / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    KeepAsFuzzSeed(path, bytes);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One set per process: refusals met in a forked child are counted in the child's copy and do not
// reach the parent.
NamingRefusalCounts& NamingRefusals() {
    static NamingRefusalCounts counts;
    return counts;
}

int OpenatWithoutTmpfile(int dirfd, const char* path, int flags, mode_t mode) {
    // O_TMPFILE contains the O_DIRECTORY bit, so all its bits are compared; testing for any of
    // them would also refuse plain folder opens.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        ++NamingRefusals().unnamed;
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(dirfd, path, flags, mode);
}

int RenameRefusingNoReplace(int fromDirfd, const char* from, int toDirfd, const char* to,
                            unsigned flags) {
    if (flags & RENAME_NOREPLACE) {
        ++NamingRefusals().noReplace;
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(fromDirfd, from, toDirfd, to, flags);
}

int RenameRefusingAll(int, const char*, int, const char*, unsigned flags) {
    // The conditional yields the counter itself, so one increment serves both: a flagged rename
    // counts in noReplace, one with flags 0 in renames.
    ++(flags & RENAME_NOREPLACE ? NamingRefusals().noReplace : NamingRefusals().renames);
    errno = flags & RENAME_NOREPLACE ? EINVAL : ENOSYS;
    return -1;
}

int LinkRefused(int, const char*, int, const char*, int) {
    ++NamingRefusals().links;
    errno = EPERM;
    return -1;
}

bool IsPipe(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

int HoldsOnRemoved(ino_t inode) {
    int holds = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st;
        // The listing's own descriptor is a folder and fails S_ISREG. Duplicates of one descriptor
        // count separately.
        if (::fstat(std::atoi(e.path().filename().c_str()), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_nlink == 0 && st.st_ino == inode)
            ++holds;
    }
    return holds;
}

namespace {

int g_held = -1;  // the pipe that tells the parent the child is mid-file

[[noreturn]] void Hold() {
    char c = 1;
    ssize_t ignored = ::write(g_held, &c, 1);
    (void)ignored;
    // pause returns after a handled signal, hence the loop.
    for (;;)
        ::pause();
}

ssize_t HalfWriteThenHold(int fd, const void* data, size_t length) {
    if (length < 1000)
        return ::write(fd, data, length);
    // A write of 300,000 bytes puts at most 150,000 in the file before the hold. A failed write
    // returns its error to the caller instead of holding.
    const ssize_t n = ::write(fd, data, length / 2);
    if (n > 0)
        Hold();
    return n;
}

ssize_t HalfCopyThenHold(int in, off_t* inOffset, int out, off_t* outOffset, size_t length,
                         unsigned flags) {
    if (length < 1000)
        return ::copy_file_range(in, inOffset, out, outOffset, length, flags);
    const ssize_t n = ::copy_file_range(in, inOffset, out, outOffset, length / 2, flags);
    if (n > 0)
        Hold();
    return n;
}

// Only moves out of the pipe reach the file.
ssize_t HalfSpliceThenHold(int in, off_t* inOffset, int out, off_t* outOffset, size_t length,
                           unsigned flags) {
    if (length < 1000 || !IsPipe(in))
        return ::splice(in, inOffset, out, outOffset, length, flags);
    const ssize_t n = ::splice(in, inOffset, out, outOffset, length / 2, flags);
    if (n > 0)
        Hold();
    return n;
}

}  // namespace

pid_t StartHeldChild(const std::function<void()>& arm, const std::function<void()>& work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        g_held = pipeFds[1];
        // Runs after g_held is set, since a swapped call may hold at once, and in the child, so
        // the parent's table stays as it was.
        arm();
        work();
        ::_exit(3);  // reached only when nothing held the child
    }
    ::close(pipeFds[1]);
    char held = 0;
    // Blocks until the child holds or exits. With the parent's write end closed, a child that
    // exits unheld gives end of file, so read returns 0.
    const bool reached = child > 0 && ::read(pipeFds[0], &held, 1) == 1;
    ::close(pipeFds[0]);
    if (child > 0 && !reached) {
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    // A returned child is still alive and paused: the caller has to kill it and wait for it.
    return reached ? child : -1;
}

pid_t StartHeldMidFile(bool namedStandIn, const std::function<void()>& work) {
    return StartHeldChild(
        [namedStandIn] {
            // Each of the three calls can carry file data, so all are swapped to catch the move
            // whichever one the engine uses.
            platform::SysCalls().write = &HalfWriteThenHold;
            platform::SysCalls().copy_file_range = &HalfCopyThenHold;
            platform::SysCalls().splice = &HalfSpliceThenHold;
            if (namedStandIn)
                platform::SysCalls().openat = &OpenatWithoutTmpfile;
        },
        work);
}

void HoldChild() {
    Hold();
}

}  // namespace harvelin::test
