#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <random>

#include "platform.h"

namespace harvelin::platform {

namespace {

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

// Retries interrupted calls, the only failure that is not a real failure.
template <class F>
auto Retry(F f) {
    decltype(f()) r;
    do {
        r = f();
    } while (r < 0 && errno == EINTR);
    return r;
}

std::string ParentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// ENOENT means 53 when the folder holding the path exists and 76 otherwise.
Error ErrorForPath(int err, const std::string& path) {
    if (err == ENOENT) {
        struct stat st;
        std::string parent = ParentOf(path);
        bool parentOk = SysCalls().stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        return ErrorFromErrno(err, !parentOk);
    }
    return ErrorFromErrno(err);
}

}  // namespace

SysCallTable& SysCalls() {
    static SysCallTable table{
        SysOpen, ::close,     ::read,    ::pread,   ::write,    ::lseek,  SysCopyFileRange,
        ::fstat, ::stat,      ::lstat,   SysStatx,  ::unlink,   ::mkdir,  ::rename,
        ::chmod, ::utimensat, ::opendir, ::readdir, ::closedir, ::dlopen, ::dlsym,
    };
    return table;
}

uint64_t TimespecToFileTime(const struct timespec& ts) {
    int64_t ticks = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    return static_cast<uint64_t>(ticks + static_cast<int64_t>(kTicksTo1970));
}

struct timespec FileTimeToTimespec(uint64_t fileTime) {
    int64_t rel = static_cast<int64_t>(fileTime - kTicksTo1970);
    int64_t sec = rel / 10000000;
    int64_t rem = rel % 10000000;
    if (rem < 0) {
        rem += 10000000;
        --sec;
    }
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rem * 100);
    return ts;
}

// ---- File ----

File::~File() {
    if (m_fd >= 0)
        SysCalls().close(m_fd);
}

File::File(File&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            SysCalls().close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

static Error OpenWith(const std::string& path, int flags, File& out, int& fdOut) {
    int fd = Retry([&] { return SysCalls().open(path.c_str(), flags | O_CLOEXEC, 0666); });
    if (fd < 0)
        return ErrorForPath(errno, path);
    fdOut = fd;
    (void)out;
    return Error();
}

Error File::OpenRead(const std::string& path, File& out) {
    // Non-blocking open so a pipe or a device cannot hang the caller; only
    // regular files have contents to read.
    int fd = -1;
    Error e = OpenWith(path, O_RDONLY | O_NONBLOCK, out, fd);
    if (e.failed())
        return e;
    struct stat st;
    if (SysCalls().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SysCalls().close(fd);
        return Error(kErrPathFileAccess);
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    out = File();
    out.m_fd = fd;
    return Error();
}

Error File::CreateWrite(const std::string& path, File& out) {
    // Windows refuses to open a read-only file for writing, also for an
    // administrator; root would be let through here, so check first.
    struct stat st;
    if (SysCalls().stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0)
            return Error(kErrPathFileAccess);
    }
    int fd = -1;
    Error e = OpenWith(path, O_WRONLY | O_CREAT | O_TRUNC, out, fd);
    if (e.failed())
        return e;
    out = File();
    out.m_fd = fd;
    return Error();
}

Error File::CreateNew(const std::string& path, File& out) {
    int fd = -1;
    Error e = OpenWith(path, O_WRONLY | O_CREAT | O_EXCL, out, fd);
    if (e.failed())
        return e;
    out = File();
    out.m_fd = fd;
    return Error();
}

Error File::Read(void* buf, size_t count, size_t& got) {
    got = 0;
    auto* p = static_cast<char*>(buf);
    while (got < count) {
        ssize_t n = Retry([&] { return SysCalls().read(m_fd, p + got, count - got); });
        if (n < 0)
            return ErrorFromErrno(errno);
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return Error();
}

Error File::Write(const void* buf, size_t count) {
    const auto* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < count) {
        ssize_t n = Retry([&] { return SysCalls().write(m_fd, p + done, count - done); });
        if (n < 0)
            return ErrorFromErrno(errno);
        if (n == 0)
            return Error(kErrDiskFull);
        done += static_cast<size_t>(n);
    }
    return Error();
}

Error File::Skip(int64_t count) {
    if (count <= 0)
        return Error();
    if (SysCalls().lseek(m_fd, static_cast<off_t>(count), SEEK_CUR) < 0)
        return ErrorFromErrno(errno);
    return Error();
}

Error File::Seek(int64_t offset) {
    if (SysCalls().lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        return ErrorFromErrno(errno);
    return Error();
}

Error File::Size(int64_t& size) {
    struct stat st;
    if (SysCalls().fstat(m_fd, &st) != 0)
        return ErrorFromErrno(errno);
    size = static_cast<int64_t>(st.st_size);
    return Error();
}

Error File::CopyFrom(File& from, int64_t count, int64_t& copied) {
    copied = 0;
    bool kernel = true;
    std::vector<char> buffer;
    while (copied < count) {
        size_t want = static_cast<size_t>(std::min<int64_t>(count - copied, 1 << 30));
        if (kernel) {
            ssize_t n = Retry([&] {
                return SysCalls().copy_file_range(from.m_fd, nullptr, m_fd, nullptr, want, 0);
            });
            if (n > 0) {
                copied += n;
                continue;
            }
            if (n == 0)
                return Error();  // source ended early
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF) {
                kernel = false;  // not supported here: fall back to read and write
                buffer.resize(1 << 20);
                continue;
            }
            return ErrorFromErrno(errno);
        }
        size_t chunk = std::min(want, buffer.size());
        size_t got = 0;
        Error e = from.Read(buffer.data(), chunk, got);
        if (e.failed())
            return e;
        if (got == 0)
            return Error();
        e = Write(buffer.data(), got);
        if (e.failed())
            return e;
        copied += static_cast<int64_t>(got);
    }
    return Error();
}

Error File::Close() {
    if (m_fd < 0)
        return Error();
    int fd = m_fd;
    m_fd = -1;
    if (SysCalls().close(fd) != 0 && errno != EINTR)
        return ErrorFromErrno(errno);
    return Error();
}

// ---- paths ----

static uint32_t AttributesFromStat(const std::string& path, const struct stat& st) {
    uint32_t attr = 0;
    if (S_ISDIR(st.st_mode)) {
        attr |= kAttrDirectory;
    } else {
        attr |= kAttrArchive;
    }
    if ((st.st_mode & S_IWUSR) == 0)
        attr |= kAttrReadOnly;
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        attr |= kAttrHidden;
    return attr;
}

Error StatPath(const std::string& path, FileInfo& info) {
    struct stat st;
    if (SysCalls().stat(path.c_str(), &st) != 0)
        return ErrorForPath(errno, path);
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    info.size = static_cast<int64_t>(st.st_size);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    info.attributes = AttributesFromStat(path, st);
    info.times.lastAccess = TimespecToFileTime(st.st_atim);
    info.times.lastWrite = TimespecToFileTime(st.st_mtim);
    info.times.creation = info.times.lastWrite;
    return Error();
}

bool IsExistingFile(const std::string& path) {
    struct stat st;
    return !path.empty() && SysCalls().stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsExistingFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && SysCalls().stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Error GetFileTimes(const std::string& path, FileTimes& times) {
    struct statx sx {};
    unsigned mask = STATX_ATIME | STATX_MTIME | STATX_BTIME;
    if (SysCalls().statx(AT_FDCWD, path.c_str(), 0, mask, &sx) != 0)
        return ErrorForPath(errno, path);
    auto toTs = [](const struct statx_timestamp& t) {
        struct timespec ts {};
        ts.tv_sec = static_cast<time_t>(t.tv_sec);
        ts.tv_nsec = static_cast<long>(t.tv_nsec);
        return ts;
    };
    times.lastAccess = TimespecToFileTime(toTs(sx.stx_atime));
    times.lastWrite = TimespecToFileTime(toTs(sx.stx_mtime));
    times.creation =
        (sx.stx_mask & STATX_BTIME) ? TimespecToFileTime(toTs(sx.stx_btime)) : times.lastWrite;
    return Error();
}

Error GetAttributes(const std::string& path, uint32_t& attributes) {
    struct stat st;
    if (SysCalls().stat(path.c_str(), &st) != 0)
        return ErrorForPath(errno, path);
    attributes = AttributesFromStat(path, st);
    return Error();
}

Error SetFileTimes(const std::string& path, const FileTimes& times) {
    struct timespec ts[2] = {FileTimeToTimespec(times.lastAccess),
                             FileTimeToTimespec(times.lastWrite)};
    if (SysCalls().utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0)
        return ErrorForPath(errno, path);
    return Error();
}

Error SetAttributes(const std::string& path, uint32_t attributes) {
    struct stat st;
    if (SysCalls().stat(path.c_str(), &st) != 0)
        return ErrorForPath(errno, path);
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    if (mode == (st.st_mode & 07777))
        return Error();
    if (SysCalls().chmod(path.c_str(), mode) != 0)
        return ErrorForPath(errno, path);
    return Error();
}

Error DeleteFile(const std::string& path) {
    struct stat st;
    if (SysCalls().lstat(path.c_str(), &st) != 0)
        return ErrorForPath(errno, path);
    if (S_ISDIR(st.st_mode))
        return Error(kErrPathFileAccess);
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        return Error(kErrPathFileAccess);
    if (SysCalls().unlink(path.c_str()) != 0)
        return ErrorForPath(errno, path);
    return Error();
}

Error CreateFolder(const std::string& path) {
    if (SysCalls().mkdir(path.c_str(), 0777) != 0)
        return ErrorForPath(errno, path);
    return Error();
}

Error RenameOver(const std::string& from, const std::string& to) {
    struct stat st;
    if (SysCalls().lstat(to.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return Error(kErrPathFileAccess);
        if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
            return Error(kErrPathFileAccess);
    }
    if (SysCalls().rename(from.c_str(), to.c_str()) != 0)
        return ErrorForPath(errno, to);
    return Error();
}

Error CreateTempSibling(const std::string& target, std::string& tempPath, File& out) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    std::string folder = ParentOf(target);
    auto slash = target.find_last_of('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    Error last;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x%04x.part", rd(), counter++ & 0xffff);
        std::string candidate =
            (folder == "/" ? std::string("/") : folder + "/") + "." + base + suffix;
        last = File::CreateNew(candidate, out);
        if (last.ok()) {
            tempPath = candidate;
            return last;
        }
        if (last.number() != kErrPathFileAccess)
            return last;
    }
    return last;
}

Error ListFolder(const std::string& path, std::vector<FolderEntry>& entries) {
    entries.clear();
    DIR* dir = SysCalls().opendir(path.c_str());
    if (dir == nullptr)
        return ErrorForPath(errno, path);
    errno = 0;
    while (struct dirent* ent = SysCalls().readdir(dir)) {
        entries.push_back(FolderEntry{ent->d_name});
        errno = 0;
    }
    int err = errno;
    SysCalls().closedir(dir);
    if (err != 0)
        return ErrorFromErrno(err);
    return Error();
}

std::string ProgramFolder() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string exe(buf, static_cast<size_t>(n));
    return ParentOf(exe);
}

void* LoadLibrary(const std::string& fileOrPath) {
    return SysCalls().dlopen(fileOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* library, const char* name) {
    return SysCalls().dlsym(library, name);
}

}  // namespace harvelin::platform
