#include "scratch_guard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/sys_calls.h"
#include "settings_file.h"

namespace harvelin::fuzz {

namespace {

using platform::SysCallTable;

// Every entry of the table has a wrapper below. A call added to the table
// without one would pass unchecked, so the build stops until it gets one.
static_assert(sizeof(SysCallTable) == 38 * sizeof(void*),
              "a system call was added to the platform table: guard it in scratch_guard.cpp");

SysCallTable g_real;
ScratchPaths g_paths;
std::string g_library;
// Read only: the program folder, the settings files the default key is read
// from and the folders that hold them (a missing file's error looks at its
// folder).
std::vector<std::string> g_lookOnly;

enum class Access {
    Look,    // stat, open for reading, list a folder
    Change,  // create, write, remove, rename, change modes or times
};

[[noreturn]] void Refuse(const char* call, std::string_view path, const char* why) {
    std::fprintf(stderr, "scratch guard: %s(\"%.*s\") %s\n", call, static_cast<int>(path.size()),
                 path.data(), why);
    std::abort();
}

// True when `path` is `folder` or lies beneath it by its text. A ".." part
// anywhere is refused outright: the engine never forms one, and it could
// climb out of the folder.
bool Beneath(std::string_view path, const std::string& folder) {
    if (path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

bool HasDotDotPart(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

void Check(const char* call, std::string_view path, Access access) {
    if (path.empty() || path.front() != '/')
        Refuse(call, path, "is relative: it would be taken from the working folder");
    if (HasDotDotPart(path))
        Refuse(call, path, "has a \"..\" part");
    if (Beneath(path, g_paths.destination))
        return;
    bool readOnly = path == g_paths.archive || path == g_paths.root || path == g_library;
    for (const std::string& allowed : g_lookOnly)
        readOnly = readOnly || path == allowed;
    if (readOnly && access == Access::Look)
        return;
    Refuse(call, path,
           readOnly ? "changes a file it may only read" : "is outside the scratch folder");
}

// What a descriptor names now, as the kernel tracks it.
std::string DescriptorPath(const char* call, int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        Refuse(call, link, "names no open descriptor");
    std::string path(target, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    return path;
}

// The path a descriptor-relative call reaches: an absolute path as it is,
// an empty or missing one the descriptor itself, else the descriptor's
// folder joined with the relative path.
void CheckAt(const char* call, int dirfd, const char* path, Access access) {
    if (path != nullptr && path[0] == '/') {
        Check(call, path, access);
        return;
    }
    if (dirfd == AT_FDCWD) {
        Check(call, path == nullptr ? "" : path, access);
        return;
    }
    std::string reached = DescriptorPath(call, dirfd);
    if (path != nullptr && path[0] != '\0')
        reached += std::string("/") + path;
    Check(call, reached, access);
}

// Bytes go only into files beneath the destination.
void CheckWrite(const char* call, int fd) {
    std::string path = DescriptorPath(call, fd);
    if (!Beneath(path, g_paths.destination))
        Refuse(call, path, "writes outside the restore's folder");
}

Access ForOpenFlags(int flags) {
    const bool writes = (flags & O_ACCMODE) != O_RDONLY ||
                        (flags & (O_CREAT | O_TRUNC | O_APPEND | __O_TMPFILE)) != 0;
    return writes ? Access::Change : Access::Look;
}

int GuardOpen(const char* path, int flags, mode_t mode) {
    Check("open", path, ForOpenFlags(flags));
    return g_real.open(path, flags, mode);
}
int GuardClose(int fd) {
    return g_real.close(fd);
}
ssize_t GuardRead(int fd, void* buf, size_t count) {
    return g_real.read(fd, buf, count);
}
ssize_t GuardPread(int fd, void* buf, size_t count, off_t offset) {
    return g_real.pread(fd, buf, count, offset);
}
ssize_t GuardWrite(int fd, const void* buf, size_t count) {
    CheckWrite("write", fd);
    return g_real.write(fd, buf, count);
}
off_t GuardLseek(int fd, off_t offset, int whence) {
    return g_real.lseek(fd, offset, whence);
}
ssize_t GuardCopyFileRange(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t len,
                           unsigned flags) {
    CheckWrite("copy_file_range", fdOut);
    return g_real.copy_file_range(fdIn, offIn, fdOut, offOut, len, flags);
}
int GuardFstat(int fd, struct stat* st) {
    return g_real.fstat(fd, st);
}
int GuardStat(const char* path, struct stat* st) {
    Check("stat", path, Access::Look);
    return g_real.stat(path, st);
}
int GuardLstat(const char* path, struct stat* st) {
    Check("lstat", path, Access::Look);
    return g_real.lstat(path, st);
}
int GuardStatx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
    CheckAt("statx", dirfd, path, Access::Look);
    return g_real.statx(dirfd, path, flags, mask, out);
}
int GuardUnlink(const char* path) {
    Check("unlink", path, Access::Change);
    return g_real.unlink(path);
}
int GuardMkdir(const char* path, mode_t mode) {
    Check("mkdir", path, Access::Change);
    return g_real.mkdir(path, mode);
}
int GuardRename(const char* from, const char* to) {
    Check("rename", from, Access::Change);
    Check("rename", to, Access::Change);
    return g_real.rename(from, to);
}
int GuardChmod(const char* path, mode_t mode) {
    Check("chmod", path, Access::Change);
    return g_real.chmod(path, mode);
}
int GuardUtimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
    CheckAt("utimensat", dirfd, path, Access::Change);
    return g_real.utimensat(dirfd, path, times, flags);
}
DIR* GuardOpendir(const char* path) {
    Check("opendir", path, Access::Look);
    return g_real.opendir(path);
}
struct dirent* GuardReaddir(DIR* dir) {
    return g_real.readdir(dir);
}
int GuardClosedir(DIR* dir) {
    return g_real.closedir(dir);
}
// Only the cipher library, by its path in the program folder or by its bare
// name (the loader's standard places, never the working folder).
void* GuardDlopen(const char* file, int mode) {
    if (file == nullptr || (file != g_library && std::string_view(file) != "libVorlix.so"))
        Refuse("dlopen", file == nullptr ? "" : file, "is not the cipher library");
    return g_real.dlopen(file, mode);
}
void* GuardDlsym(void* handle, const char* name) {
    return g_real.dlsym(handle, name);
}
int GuardOpenat(int dirfd, const char* path, int flags, mode_t mode) {
    CheckAt("openat", dirfd, path, ForOpenFlags(flags));
    return g_real.openat(dirfd, path, flags, mode);
}
int GuardAccess(const char* path, int mode) {
    Check("access", path, Access::Look);
    return g_real.access(path, mode);
}

long GuardOpenat2(int dirfd, const char* path, struct open_how* how, size_t size) {
    CheckAt("openat2", dirfd, path, ForOpenFlags(static_cast<int>(how->flags)));
    return g_real.openat2(dirfd, path, how, size);
}
int GuardMkdirat(int dirfd, const char* path, mode_t mode) {
    CheckAt("mkdirat", dirfd, path, Access::Change);
    return g_real.mkdirat(dirfd, path, mode);
}
int GuardFstatat(int dirfd, const char* path, struct stat* st, int flags) {
    CheckAt("fstatat", dirfd, path, Access::Look);
    return g_real.fstatat(dirfd, path, st, flags);
}
// An unnamed file is linked by its descriptor, directly or through
// /proc/self/fd: the descriptor must be a file beneath the destination.
int GuardLinkat(int fromDirfd, const char* from, int toDirfd, const char* to, int flags) {
    constexpr std::string_view kSelf = "/proc/self/fd/";
    if (from != nullptr && std::string_view(from).substr(0, kSelf.size()) == kSelf)
        CheckWrite("linkat", std::atoi(from + kSelf.size()));
    else if (from != nullptr && from[0] == '\0' && (flags & AT_EMPTY_PATH) != 0)
        CheckWrite("linkat", fromDirfd);
    else
        CheckAt("linkat", fromDirfd, from, Access::Change);
    CheckAt("linkat", toDirfd, to, Access::Change);
    return g_real.linkat(fromDirfd, from, toDirfd, to, flags);
}
int GuardRenameat2(int fromDirfd, const char* from, int toDirfd, const char* to, unsigned flags) {
    CheckAt("renameat2", fromDirfd, from, Access::Change);
    CheckAt("renameat2", toDirfd, to, Access::Change);
    return g_real.renameat2(fromDirfd, from, toDirfd, to, flags);
}
int GuardUnlinkat(int dirfd, const char* path, int flags) {
    CheckAt("unlinkat", dirfd, path, Access::Change);
    return g_real.unlinkat(dirfd, path, flags);
}
int GuardFchmod(int fd, mode_t mode) {
    CheckWrite("fchmod", fd);
    return g_real.fchmod(fd, mode);
}
int GuardFchown(int fd, uid_t owner, gid_t group) {
    CheckWrite("fchown", fd);
    return g_real.fchown(fd, owner, group);
}
int GuardFutimens(int fd, const struct timespec times[2]) {
    CheckWrite("futimens", fd);
    return g_real.futimens(fd, times);
}

// Moving bytes into the thread's pipe changes no file; out of it, the target's.
ssize_t GuardSplice(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t len, unsigned flags) {
    struct stat st;
    if (g_real.fstat(fdOut, &st) != 0 || !S_ISFIFO(st.st_mode))
        CheckWrite("splice", fdOut);
    return g_real.splice(fdIn, offIn, fdOut, offOut, len, flags);
}
int GuardPipe2(int fds[2], int flags) {
    return g_real.pipe2(fds, flags);
}
// Writing a file's data to the disk changes nothing anybody can read, but
// only the restore's own files are waited for.
int GuardSyncFileRange(int fd, off_t offset, off_t count, unsigned flags) {
    CheckWrite("sync_file_range", fd);
    return g_real.sync_file_range(fd, offset, count, flags);
}
int GuardFdatasync(int fd) {
    CheckWrite("fdatasync", fd);
    return g_real.fdatasync(fd);
}
int GuardSyncfs(int fd) {
    CheckWrite("syncfs", fd);
    return g_real.syncfs(fd);
}
// The facts of an open descriptor's file system change nothing.
int GuardFstatfs(int fd, struct statfs* out) {
    return g_real.fstatfs(fd, out);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

void InstallScratchGuard(const ScratchPaths& paths) {
    g_paths = paths;
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    const std::string programFolder = platform::ProgramFolder();
    g_library = programFolder + "/libVorlix.so";
    g_lookOnly.push_back(programFolder);
    g_lookOnly.push_back(InstalledDataFolder(programFolder));
    for (const std::string& settings : DefaultKeyPathsFor(programFolder)) {
        g_lookOnly.push_back(settings);
        g_lookOnly.push_back(FolderOf(settings));
    }

    SysCallTable& table = platform::SysCalls();
    g_real = table;
    table = SysCallTable{
        .open = GuardOpen,
        .close = GuardClose,
        .read = GuardRead,
        .pread = GuardPread,
        .write = GuardWrite,
        .lseek = GuardLseek,
        .copy_file_range = GuardCopyFileRange,
        .fstat = GuardFstat,
        .stat = GuardStat,
        .lstat = GuardLstat,
        .statx = GuardStatx,
        .unlink = GuardUnlink,
        .mkdir = GuardMkdir,
        .rename = GuardRename,
        .chmod = GuardChmod,
        .utimensat = GuardUtimensat,
        .opendir = GuardOpendir,
        .readdir = GuardReaddir,
        .closedir = GuardClosedir,
        .dlopen = GuardDlopen,
        .dlsym = GuardDlsym,
        .openat = GuardOpenat,
        .access = GuardAccess,
        .openat2 = GuardOpenat2,
        .mkdirat = GuardMkdirat,
        .fstatat = GuardFstatat,
        .linkat = GuardLinkat,
        .renameat2 = GuardRenameat2,
        .unlinkat = GuardUnlinkat,
        .fchmod = GuardFchmod,
        .fchown = GuardFchown,
        .futimens = GuardFutimens,
        .splice = GuardSplice,
        .pipe2 = GuardPipe2,
        .sync_file_range = GuardSyncFileRange,
        .fdatasync = GuardFdatasync,
        .syncfs = GuardSyncfs,
        .fstatfs = GuardFstatfs,
    };
}

}  // namespace harvelin::fuzz
