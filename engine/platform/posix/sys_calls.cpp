/*
 * Keeps one table of pointers to the system calls and converts between timespec and file times in
 * 100-nanosecond ticks. Callers go through SysCalls(), whose reference can be written to, so a
 * replaced entry redirects later calls made through it. The wrappers pass their arguments on
 * unchanged and leave errno as the call set it. The conversions do not use the table; they share
 * the kTicksTo1970 offset.
 */
#include "sys_calls.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <ctime>

#include "file_facts.h"

namespace harvelin::platform {

namespace {

// ::open is variadic, so a fixed signature is needed for the table's pointer.
int SysOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
ssize_t SysCopyFileRange(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t len,
                         unsigned flags) {
    return ::copy_file_range(fdIn, offIn, fdOut, offOut, len, flags);
}
int SysStatx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
    return ::statx(dirfd, path, flags, mask, out);
}
ssize_t SysSplice(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t len, unsigned flags) {
    return ::splice(fdIn, offIn, fdOut, offOut, len, flags);
}
int SysOpenat(int dirfd, const char* path, int flags, mode_t mode) {
    return ::openat(dirfd, path, flags, mode);
}
long SysOpenat2(int dirfd, const char* path, struct open_how* how, size_t size) {
    return ::syscall(SYS_openat2, dirfd, path, how, size);
}
int SysMkdirat(int dirfd, const char* path, mode_t mode) {
    return ::mkdirat(dirfd, path, mode);
}
int SysFstatat(int dirfd, const char* path, struct stat* st, int flags) {
    return ::fstatat(dirfd, path, st, flags);
}
int SysRenameat2(int fromDirfd, const char* from, int toDirfd, const char* to, unsigned flags) {
    return ::renameat2(fromDirfd, from, toDirfd, to, flags);
}
int SysFutimens(int fd, const struct timespec times[2]) {
    return ::futimens(fd, times);
}
int SysSyncFileRange(int fd, off_t offset, off_t count, unsigned flags) {
    return ::sync_file_range(fd, offset, count, flags);
}

}  // namespace

SysCallTable& SysCalls() {
    // Filled by position, so the order must match the struct's members. Swapping two entries of
    // one type, such as ::stat and ::lstat, would still compile.
    static SysCallTable table{
        SysOpen,     ::close,     ::read,     ::pread,     ::write,    ::lseek,  SysCopyFileRange,
        ::fstat,     ::stat,      ::lstat,    SysStatx,    ::unlink,   ::mkdir,  ::rename,
        ::chmod,     ::utimensat, ::opendir,  ::readdir,   ::closedir, ::dlopen, ::dlsym,
        SysOpenat,   ::access,    SysOpenat2, SysMkdirat,  SysFstatat, ::linkat, SysRenameat2,
        ::unlinkat,  ::fchmod,    ::fchown,   SysFutimens, SysSplice,  ::pipe2,  SysSyncFileRange,
        ::fdatasync, ::syncfs,    ::fstatfs,
    };
    return table;
}

uint64_t TimespecToFileTime(const struct timespec& ts) {
    // Nanoseconds below a full tick are dropped: 1 s and 250 ns make 10000002 ticks before the
    // offset.
    int64_t ticks = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    return static_cast<uint64_t>(ticks + static_cast<int64_t>(kTicksTo1970));
}

struct timespec FileTimeToTimespec(uint64_t fileTime) {
    // For times before 1970 the unsigned subtraction wraps, and the cast turns it negative.
    int64_t rel = static_cast<int64_t>(fileTime - kTicksTo1970);
    int64_t sec = rel / 10000000;
    int64_t rem = rel % 10000000;
    // tv_nsec may not be negative: -1 tick becomes second -1 with 999999900 ns.
    if (rem < 0) {
        rem += 10000000;
        --sec;
    }
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rem * 100);
    return ts;
}

}  // namespace harvelin::platform
