// The system calls the POSIX implementation makes, each through one table
// entry, so a test can make any of them fail. Private to the platform layer
// and its tests: the engine, the window and the command line never see it.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct open_how;
struct statfs;
struct statx;
struct timespec;

namespace harvelin::platform {

// Tests swap single entries (ScopedSysCall in the tests) to inject disk-full,
// refused deletes, missing libraries and so on.
struct SysCallTable {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t count);
    ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
    ssize_t (*write)(int fd, const void* buf, size_t count);
    off_t (*lseek)(int fd, off_t offset, int whence);
    ssize_t (*copy_file_range)(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t len,
                               unsigned flags);
    int (*fstat)(int fd, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*statx)(int dirfd, const char* path, int flags, unsigned mask, struct statx* out);
    int (*unlink)(const char* path);
    int (*mkdir)(const char* path, mode_t mode);
    int (*rename)(const char* from, const char* to);
    int (*chmod)(const char* path, mode_t mode);
    int (*utimensat)(int dirfd, const char* path, const struct timespec times[2], int flags);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    void* (*dlopen)(const char* file, int mode);
    void* (*dlsym)(void* handle, const char* name);
    int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
    int (*access)(const char* path, int mode);
    // openat2; ENOSYS where the kernel lacks it.
    long (*openat2)(int dirfd, const char* path, struct open_how* how, size_t size);
    int (*mkdirat)(int dirfd, const char* path, mode_t mode);
    int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
    int (*linkat)(int fromDirfd, const char* from, int toDirfd, const char* to, int flags);
    int (*renameat2)(int fromDirfd, const char* from, int toDirfd, const char* to, unsigned flags);
    int (*unlinkat)(int dirfd, const char* path, int flags);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*futimens)(int fd, const struct timespec times[2]);
    ssize_t (*splice)(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t len, unsigned flags);
    int (*pipe2)(int fds[2], int flags);
    int (*sync_file_range)(int fd, off_t offset, off_t count, unsigned flags);
    int (*fdatasync)(int fd);
    int (*syncfs)(int fd);
    int (*fstatfs)(int fd, struct statfs* out);
};
SysCallTable& SysCalls();

// FILETIME values to and from the system's times.
uint64_t TimespecToFileTime(const struct timespec& ts);
struct timespec FileTimeToTimespec(uint64_t fileTime);

}  // namespace harvelin::platform
