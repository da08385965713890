#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform.h"
#include "stand_ins.h"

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
        SysOpen,     ::close,     ::read,     ::pread,     ::write,    ::lseek,  SysCopyFileRange,
        ::fstat,     ::stat,      ::lstat,    SysStatx,    ::unlink,   ::mkdir,  ::rename,
        ::chmod,     ::utimensat, ::opendir,  ::readdir,   ::closedir, ::dlopen, ::dlsym,
        SysOpenat,   ::access,    SysOpenat2, SysMkdirat,  SysFstatat, ::linkat, SysRenameat2,
        ::unlinkat,  ::fchmod,    ::fchown,   SysFutimens, SysSplice,  ::pipe2,  SysSyncFileRange,
        ::fdatasync, ::syncfs,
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

// Only regular files have contents to read. O_NONBLOCK (so a pipe or a device
// cannot hang the open) means nothing for a regular file, so it is left set.
static Error AdoptReadable(int fd, int& outFd) {
    struct stat st;
    const bool statted = SysCalls().fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        const int err = errno;
        SysCalls().close(fd);
        return Error(kErrPathFileAccess)
            .WithReason(!statted              ? std::generic_category().message(err)
                        : S_ISDIR(st.st_mode) ? std::generic_category().message(EISDIR)
                                              : "not a regular file");
    }
    outFd = fd;
    return Error();
}

Error File::OpenRead(const std::string& path, File& out) {
    int fd = -1;
    Error e = OpenWith(path, O_RDONLY | O_NONBLOCK, out, fd);
    if (e.failed())
        return e;
    out = File();
    return AdoptReadable(fd, out.m_fd);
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

namespace {

// Reads until `count` bytes or the end, whatever the kernel gives per call;
// `readAt(p, n, done)` reads at most n bytes into p, `done` bytes in.
template <class ReadAt>
Error ReadFully(void* buf, size_t count, size_t& got, ReadAt readAt) {
    got = 0;
    auto* p = static_cast<char*>(buf);
    while (got < count) {
        ssize_t n = Retry([&] { return readAt(p + got, count - got, got); });
        if (n < 0)
            return ErrorFromErrno(errno);
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return Error();
}

}  // namespace

Error File::Read(void* buf, size_t count, size_t& got) {
    return ReadFully(buf, count, got,
                     [this](char* p, size_t n, size_t) { return SysCalls().read(m_fd, p, n); });
}

Error File::ReadAt(void* buf, size_t count, int64_t offset, size_t& got) {
    return ReadFully(buf, count, got, [this, offset](char* p, size_t n, size_t done) {
        return SysCalls().pread(m_fd, p, n,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
}

Error File::Write(const void* buf, size_t count) {
    size_t written = 0;
    return Write(buf, count, written);
}

namespace {

Error WriteAll(int fd, const void* buf, size_t count, size_t& written) {
    const auto* p = static_cast<const char*>(buf);
    written = 0;
    while (written < count) {
        ssize_t n = Retry([&] { return SysCalls().write(fd, p + written, count - written); });
        if (n < 0)
            return ErrorFromErrno(errno);
        if (n == 0)
            return Error(kErrDiskFull);
        written += static_cast<size_t>(n);
    }
    return Error();
}

}  // namespace

Error File::Write(const void* buf, size_t count, size_t& written) {
    return WriteAll(m_fd, buf, count, written);
}

void File::StartWriteback() {
    (void)SysCalls().sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Error File::SyncData() {
    if (Retry([&] { return SysCalls().fdatasync(m_fd); }) != 0)
        return ErrorFromErrno(errno);
    return Error();
}

Error File::SyncFileSystem() {
    if (Retry([&] { return SysCalls().syncfs(m_fd); }) != 0)
        return ErrorFromErrno(errno);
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

namespace {

uint64_t ChangeStampOf(int64_t changeSeconds, uint32_t changeNanoseconds, int64_t writeSeconds,
                       uint32_t writeNanoseconds) {
    const uint64_t change = static_cast<uint64_t>(changeSeconds) * 1000000000u + changeNanoseconds;
    const uint64_t write = static_cast<uint64_t>(writeSeconds) * 1000000000u + writeNanoseconds;
    // Multiplying by an odd number is one-to-one, so either time alone changes the stamp.
    return change ^ (write * 0x9E3779B97F4A7C15u);
}

}  // namespace

Error File::Stamp(uint64_t& changeStamp, int64_t& size) {
    struct stat st;
    if (SysCalls().fstat(m_fd, &st) != 0)
        return ErrorFromErrno(errno);
    changeStamp = ChangeStampOf(st.st_ctim.tv_sec, static_cast<uint32_t>(st.st_ctim.tv_nsec),
                                st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    size = static_cast<int64_t>(st.st_size);
    return Error();
}

Error File::Size(int64_t& size) {
    struct stat st;
    if (SysCalls().fstat(m_fd, &st) != 0)
        return ErrorFromErrno(errno);
    size = static_cast<int64_t>(st.st_size);
    return Error();
}

namespace {

constexpr size_t kCopyBufferSize = size_t{1} << 20;
constexpr off_t kPageSize = 4096;
constexpr size_t kCacheLine = 64;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// One page-aligned buffer per thread (one page more than it carries, as
// aligned_alloc wants whole pages and the bytes may start up to a cache line
// in), made on first use and kept, so copying many files allocates once.
char* CopyBuffer() {
    thread_local std::unique_ptr<char, FreeDeleter> buffer;
    if (!buffer)
        buffer.reset(
            static_cast<char*>(std::aligned_alloc(kPageSize, kCopyBufferSize + kPageSize)));
    return buffer.get();
}

// Refusals that mean "not this way here", after which another way is tried.
// Some FUSE file systems say EPERM; a write that is truly not permitted
// fails again on the plain way.
bool IsUnsupported(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
           err == EPERM;
}

// The thread's pipe for splice, made on first use and kept. A pipe that may
// still hold bytes (a move out of it failed) is dropped, so that they can
// never reach another file. A child made by fork gets a pipe of its own: the
// one it inherits is the parent's, and bytes the child left in it would
// reach the parent's next file.
class SplicePipe {
  public:
    ~SplicePipe() { Drop(); }
    bool Open() {
        if (m_read >= 0 && m_owner != ::getpid())
            Drop();
        if (m_read >= 0)
            return true;
        int fds[2];
        if (SysCalls().pipe2(fds, O_CLOEXEC) != 0)
            return false;
        m_read = fds[0];
        m_write = fds[1];
        m_owner = ::getpid();
        // One large pipe moves a large file in few calls; the system may
        // refuse the size to an unprivileged user, and the default still works.
        int size = ::fcntl(m_write, F_SETPIPE_SZ, static_cast<int>(kCopyBufferSize));
        if (size <= 0)
            size = ::fcntl(m_write, F_GETPIPE_SZ);
        m_capacity = size > 0 ? static_cast<size_t>(size) : size_t{4096};
        return true;
    }
    void Drop() {
        if (m_read >= 0) {
            SysCalls().close(m_read);
            SysCalls().close(m_write);
        }
        m_read = m_write = -1;
    }
    int readEnd() const { return m_read; }
    int writeEnd() const { return m_write; }
    size_t capacity() const { return m_capacity; }

  private:
    int m_read = -1;
    int m_write = -1;
    pid_t m_owner = -1;
    size_t m_capacity = 0;
};

SplicePipe& ThreadPipe() {
    thread_local SplicePipe pipe;
    return pipe;
}

// Moves bytes from `in` to `out` through the thread's pipe: the pages of the
// source pass into the pipe by reference and the kernel copies them once into
// the target, however the two positions lie. `unsupported` is set, with
// nothing moved, when the files do not allow it; bytes already taken into the
// pipe when the target refuses splice are written from a buffer instead.
Error SpliceCopy(int in, int out, int64_t count, int64_t& copied, bool& unsupported) {
    SplicePipe& pipe = ThreadPipe();
    if (!pipe.Open()) {
        unsupported = true;
        return Error();
    }
    while (copied < count) {
        const size_t want = static_cast<size_t>(
            std::min<int64_t>(count - copied, static_cast<int64_t>(pipe.capacity())));
        ssize_t n = Retry(
            [&] { return SysCalls().splice(in, nullptr, pipe.writeEnd(), nullptr, want, 0); });
        if (n < 0) {
            if (IsUnsupported(errno)) {
                unsupported = true;
                return Error();
            }
            return ErrorFromErrno(errno);
        }
        if (n == 0)
            return Error();  // source ended early
        size_t held = static_cast<size_t>(n);
        while (held > 0) {
            ssize_t w = Retry(
                [&] { return SysCalls().splice(pipe.readEnd(), nullptr, out, nullptr, held, 0); });
            if (w > 0) {
                held -= static_cast<size_t>(w);
                copied += w;
                continue;
            }
            const int err = w < 0 ? errno : 0;
            if (w < 0 && IsUnsupported(err)) {
                unsupported = true;
                // The bytes in the pipe are already taken from the source.
                char* buffer = CopyBuffer();
                Error e = buffer == nullptr ? Error(kErrOutOfMemory) : Error();
                while (e.ok() && held > 0) {
                    ssize_t r = Retry([&] {
                        return SysCalls().read(pipe.readEnd(), buffer,
                                               std::min(held, kCopyBufferSize));
                    });
                    if (r <= 0) {
                        e = ErrorFromErrno(r < 0 ? errno : EIO);
                        break;
                    }
                    size_t written = 0;
                    e = WriteAll(out, buffer, static_cast<size_t>(r), written);
                    copied += static_cast<int64_t>(written);
                    held -= static_cast<size_t>(r);
                }
                if (e.failed())
                    pipe.Drop();
                return e;
            }
            pipe.Drop();
            return w < 0 ? ErrorFromErrno(err) : Error(kErrDiskFull);
        }
    }
    return Error();
}

}  // namespace

Error File::CopyFrom(File& from, int64_t count, int64_t& copied) {
    copied = 0;
    if (count <= 0)
        return Error();
    // copy_file_range goes page by page, and with the two positions placed
    // differently within a page it splits every page; splice does not.
    const off_t inPos = SysCalls().lseek(from.m_fd, 0, SEEK_CUR);
    const off_t outPos = SysCalls().lseek(m_fd, 0, SEEK_CUR);
    bool kernel = inPos >= 0 && outPos >= 0 && inPos % kPageSize == outPos % kPageSize;
    while (kernel && copied < count) {
        size_t want = static_cast<size_t>(std::min<int64_t>(count - copied, 1 << 30));
        ssize_t n = Retry(
            [&] { return SysCalls().copy_file_range(from.m_fd, nullptr, m_fd, nullptr, want, 0); });
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0)
            return Error();  // source ended early
        if (!IsUnsupported(errno))
            return ErrorFromErrno(errno);
        kernel = false;  // not supported here: try the next way
    }
    if (copied == count)
        return Error();
    bool unsupported = false;
    Error e = SpliceCopy(from.m_fd, m_fd, count, copied, unsupported);
    if (e.failed() || !unsupported)
        return e;

    // Neither kernel way: plain reads and writes through a buffer. The bytes
    // sit in it as they will sit in the target's cache lines, so the copy
    // into the target is an aligned one.
    const off_t at = SysCalls().lseek(m_fd, 0, SEEK_CUR);
    const size_t shift = at >= 0 ? static_cast<size_t>(at) % kCacheLine : 0;
    char* buffer = CopyBuffer();
    if (buffer == nullptr)
        return Error(kErrOutOfMemory);
    buffer += shift;
    while (copied < count) {
        size_t chunk = static_cast<size_t>(
            std::min<int64_t>(count - copied, static_cast<int64_t>(kCopyBufferSize)));
        size_t got = 0;
        e = from.Read(buffer, chunk, got);
        if (e.failed())
            return e;
        if (got == 0)
            return Error();
        e = Write(buffer, got);
        if (e.failed())
            return e;
        copied += static_cast<int64_t>(got);
        if (got < chunk)
            return Error();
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

Error File::SetTimes(const FileTimes& times) {
    struct timespec ts[2] = {FileTimeToTimespec(times.lastAccess),
                             FileTimeToTimespec(times.lastWrite)};
    if (SysCalls().futimens(m_fd, ts) != 0)
        return ErrorFromErrno(errno);
    return Error();
}

Error File::SetAttributes(uint32_t attributes) {
    struct stat st;
    if (SysCalls().fstat(m_fd, &st) != 0)
        return ErrorFromErrno(errno);
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    if (mode != (st.st_mode & 07777) && SysCalls().fchmod(m_fd, mode) != 0)
        return ErrorFromErrno(errno);
    return Error();
}

// ---- paths ----

static bool IsHiddenName(const std::string& path) {
    auto slash = path.find_last_of('/');
    const char* name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    return name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

static uint32_t AttributesFromMode(mode_t mode, bool hidden) {
    uint32_t attr = S_ISDIR(mode) ? kAttrDirectory : kAttrArchive;
    if ((mode & S_IWUSR) == 0)
        attr |= kAttrReadOnly;
    if (hidden)
        attr |= kAttrHidden;
    return attr;
}

static uint32_t AttributesFromStat(const std::string& path, const struct stat& st) {
    return AttributesFromMode(st.st_mode, IsHiddenName(path));
}

static uint64_t FileTimeOf(const struct statx_timestamp& t) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    return TimespecToFileTime(ts);
}

constexpr unsigned kInfoMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_ATIME |
                               STATX_MTIME | STATX_CTIME | STATX_BTIME;

// `name` is the last part of the path, for the hidden bit.
static void InfoFromStatx(const struct statx& sx, const std::string& name, FileInfo& info) {
    const mode_t mode = sx.stx_mode;
    info.isDirectory = S_ISDIR(mode);
    info.isRegular = S_ISREG(mode);
    info.size = static_cast<int64_t>(sx.stx_size);
    info.device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    info.inode = static_cast<uint64_t>(sx.stx_ino);
    info.attributes = AttributesFromMode(mode, IsHiddenName(name));
    info.times.lastAccess = FileTimeOf(sx.stx_atime);
    info.times.lastWrite = FileTimeOf(sx.stx_mtime);
    info.times.creation =
        (sx.stx_mask & STATX_BTIME) ? FileTimeOf(sx.stx_btime) : info.times.lastWrite;
    info.changeStamp = ChangeStampOf(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec, sx.stx_mtime.tv_sec,
                                     sx.stx_mtime.tv_nsec);
}

Error StatPath(const std::string& path, FileInfo& info) {
    struct statx sx {};
    if (SysCalls().statx(AT_FDCWD, path.c_str(), 0, kInfoMask, &sx) != 0)
        return ErrorForPath(errno, path);
    InfoFromStatx(sx, path, info);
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
    times.lastAccess = FileTimeOf(sx.stx_atime);
    times.lastWrite = FileTimeOf(sx.stx_mtime);
    times.creation = (sx.stx_mask & STATX_BTIME) ? FileTimeOf(sx.stx_btime) : times.lastWrite;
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

// ---- Name order ----

namespace {

// Simple uppercase of one UTF-16 code unit, for every letter with a case that
// code page 932 can hold: ASCII, Greek, Cyrillic, the full-width Latin letters
// and the small Roman numerals. Names with other characters cannot be stored
// in an archive, so their order only has to be a fixed one.
uint16_t SimpleUpper(uint16_t c) {
    if (c >= u'a' && c <= u'z')
        return c - 0x20;
    if (c < 0x80)
        return c;
    if (c == 0x03C2)  // final sigma
        return 0x03A3;
    if ((c >= 0x03B1 && c <= 0x03C1) || (c >= 0x03C3 && c <= 0x03C9))
        return c - 0x20;
    if (c >= 0x0430 && c <= 0x044F)
        return c - 0x20;
    if (c >= 0x0450 && c <= 0x045F)  // ё and the rest of that row
        return c - 0x50;
    if (c >= 0x2170 && c <= 0x217F)  // ⅰ..ⅿ
        return c - 0x10;
    if (c >= 0xFF41 && c <= 0xFF5A)  // ａ..ｚ
        return c - 0x20;
    return c;
}

// The name's UTF-16 code units, each uppercased. A byte that is not part of
// well-formed UTF-8 stands for itself as a lone low surrogate (0xDC00 + byte),
// so every name has a key and distinct byte strings stay apart.
void NameKey(const std::string& name, std::u16string& key) {
    key.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const size_t n = name.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        uint32_t cp = 0;
        size_t len = 0;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            len = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            len = 4;
        }
        bool good = len != 0 && i + len <= n;
        for (size_t k = 1; good && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                good = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (good && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                     (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            good = false;
        if (!good) {
            key.push_back(static_cast<char16_t>(0xDC00 + b));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            key.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            key.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            key.push_back(static_cast<char16_t>(SimpleUpper(static_cast<uint16_t>(cp))));
        }
        i += len;
    }
}

}  // namespace

std::u16string NameOrderKey(const std::string& name) {
    std::u16string key;
    NameKey(name, key);
    return key;
}

bool NameOrderBefore(const std::string& a, const std::string& b) {
    std::u16string ka;
    std::u16string kb;
    NameKey(a, ka);
    NameKey(b, kb);
    if (ka != kb)
        return ka < kb;
    return a < b;
}

void SortByName(std::vector<FolderEntry>& entries) {
    // Each key made once, not once per comparison.
    std::vector<std::pair<std::u16string, size_t>> keys(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        NameKey(entries[i].name, keys[i].first);
        keys[i].second = i;
    }
    std::sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
        if (x.first != y.first)
            return x.first < y.first;
        return entries[x.second].name < entries[y.second].name;
    });
    std::vector<FolderEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(entries[key.second]));
    entries = std::move(sorted);
}

// ---- Folder listings ----

Error ListFolder(const std::string& path, std::vector<FolderEntry>& entries) {
    entries.clear();
    DIR* dir = SysCalls().opendir(path.c_str());
    if (dir == nullptr)
        return ErrorForPath(errno, path);
    errno = 0;
    while (struct dirent* ent = SysCalls().readdir(dir)) {
        entries.emplace_back();
        entries.back().name = ent->d_name;
        errno = 0;
    }
    int err = errno;
    SysCalls().closedir(dir);
    SortByName(entries);
    if (err != 0)
        return ErrorFromErrno(err);
    return Error();
}

Error ListFolderInfo(const std::string& path, std::vector<FolderEntry>& entries) {
    entries.clear();
    DIR* dir = SysCalls().opendir(path.c_str());
    if (dir == nullptr)
        return ErrorForPath(errno, path);
    const int fd = ::dirfd(dir);
    const std::string folder = path.empty() || path.back() == '/' ? path : path + "/";
    errno = 0;
    int err = 0;
    while (struct dirent* ent = SysCalls().readdir(dir)) {
        FolderEntry entry;
        entry.name = ent->d_name;
        if (entry.name != "." && entry.name != "..") {
            struct statx sx {};
            if (SysCalls().statx(fd, ent->d_name, 0, kInfoMask, &sx) == 0) {
                InfoFromStatx(sx, entry.name, entry.info);
            } else {
                entry.statError = ErrorForPath(errno, folder + entry.name);
            }
        }
        entries.push_back(std::move(entry));
        errno = 0;
    }
    err = errno;
    SysCalls().closedir(dir);
    SortByName(entries);
    if (err != 0)
        return ErrorFromErrno(err);
    return Error();
}

// ---- FolderCache ----

FolderCache::~FolderCache() {
    Reset();
}

void FolderCache::Reset() {
    if (m_fd >= 0)
        SysCalls().close(m_fd);
    m_fd = -1;
    m_folder.clear();
}

// The descriptor of the path's folder, opened when it is not the one held,
// and the last part in `leaf`. -1 when the path-based call must answer: no
// folder part, no last part, or a folder that does not open (whose error the
// path-based call gives exactly).
int FolderCache::FolderFd(const std::string& path, std::string& leaf, Error& error) {
    error = Error();
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return -1;
    leaf.assign(path, slash + 1, std::string::npos);
    const size_t folderLength = slash == 0 ? 1 : slash;
    if (m_fd >= 0 && m_folder.size() == folderLength &&
        path.compare(0, folderLength, m_folder) == 0)
        return m_fd;
    Reset();
    std::string folder(path, 0, folderLength);
    int fd =
        Retry([&] { return SysCalls().open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0); });
    if (fd < 0)
        return -1;
    m_fd = fd;
    m_folder = std::move(folder);
    return m_fd;
}

Error FolderCache::Stat(const std::string& path, FileInfo& info) {
    Error e;
    const int fd = FolderFd(path, m_leaf, e);
    if (fd < 0)
        return StatPath(path, info);
    struct statx sx {};
    if (SysCalls().statx(fd, m_leaf.c_str(), 0, kInfoMask, &sx) != 0) {
        if (errno == ENOENT)
            return StatPath(path, info);  // the folder held may be gone or replaced
        return ErrorFromErrno(errno);
    }
    InfoFromStatx(sx, m_leaf, info);
    return Error();
}

bool FolderCache::IsExistingFile(const std::string& path) {
    FileInfo info;
    return !path.empty() && Stat(path, info).ok() && !info.isDirectory;
}

Error FolderCache::OpenRead(const std::string& path, File& out) {
    Error e;
    const int dirFd = FolderFd(path, m_leaf, e);
    if (dirFd < 0)
        return File::OpenRead(path, out);
    int fd = Retry([&] {
        return SysCalls().openat(dirFd, m_leaf.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    });
    if (fd < 0) {
        if (errno == ENOENT)
            return File::OpenRead(path, out);
        return ErrorFromErrno(errno);
    }
    out = File();
    return AdoptReadable(fd, out.m_fd);
}

Error FolderCache::CreateNew(const std::string& path, File& out) {
    Error e;
    const int dirFd = FolderFd(path, m_leaf, e);
    if (dirFd < 0)
        return File::CreateNew(path, out);
    int fd = Retry([&] {
        return SysCalls().openat(dirFd, m_leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                 0666);
    });
    if (fd < 0) {
        if (errno == ENOENT)
            return File::CreateNew(path, out);
        return ErrorFromErrno(errno);
    }
    out = File();
    out.m_fd = fd;
    return Error();
}

// ---- Folder ----

Folder::~Folder() {
    Close();
}

Folder::Folder(Folder&& other) noexcept
    : m_fd(other.m_fd), m_device(other.m_device.load(std::memory_order_relaxed)) {
    other.m_fd = -1;
    other.m_device.store(0, std::memory_order_relaxed);
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_device.store(other.m_device.load(std::memory_order_relaxed), std::memory_order_relaxed);
        other.m_fd = -1;
        other.m_device.store(0, std::memory_order_relaxed);
    }
    return *this;
}

void Folder::Close() {
    if (m_fd >= 0)
        SysCalls().close(m_fd);
    m_fd = -1;
    m_device.store(0, std::memory_order_relaxed);
}

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// A link where a folder of the path belongs, which is never followed.
Error LinkRefused() {
    return Error(kErrPathFileAccess).WithReason("a symbolic link, not followed");
}

// A folder that cannot be reached beneath another: a link on the way is
// refused (75), a file or a missing part means the path is not found (76).
Error BeneathError(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return Error(kErrPathNotFound).WithReason(std::generic_category().message(err));
        case ELOOP:
        case EXDEV:
            return LinkRefused();
        default:
            return ErrorFromErrno(err);
    }
}

std::atomic<bool> g_withoutOpenat2{false};

// One part, never a link: O_NOFOLLOW gives ELOOP for a link, or ENOTDIR
// together with O_DIRECTORY, which a look at the part tells from a file.
Error OpenPart(int base, const std::string& part, int& fd) {
    if (part.empty() || part == "." || part == "..")
        return Error(kErrBadFileName);
    fd = Retry([&] { return SysCalls().openat(base, part.c_str(), kFolderFlags | O_NOFOLLOW, 0); });
    if (fd >= 0)
        return Error();
    const int err = errno;
    struct stat st;
    if ((err == ENOTDIR || err == ELOOP) &&
        SysCalls().fstatat(base, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return LinkRefused();
    return BeneathError(err);
}

// A piece of at most PATH_MAX bytes, in one call where the kernel can.
Error OpenPiece(int base, const std::string& piece, int& fd) {
    if (!g_withoutOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = kFolderFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long r;
        int tries = 0;
        do {
            r = SysCalls().openat2(base, piece.c_str(), &how, sizeof how);
        } while (r < 0 && (errno == EINTR || (errno == EAGAIN && ++tries < 8)));
        if (r >= 0) {
            fd = static_cast<int>(r);
            return Error();
        }
        if (errno != ENOSYS)
            return BeneathError(errno);
        g_withoutOpenat2.store(true, std::memory_order_relaxed);
    }
    int current = base;
    size_t start = 0;
    while (true) {
        const size_t end = piece.find('/', start);
        int next = -1;
        Error e = OpenPart(current,
                           piece.substr(start, end == std::string::npos ? end : end - start), next);
        if (current != base)
            SysCalls().close(current);
        if (e.failed())
            return e;
        current = next;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    fd = current;
    return Error();
}

// openat2 takes a path of at most PATH_MAX bytes; longer ones go piece by piece.
constexpr size_t kPathPiece = PATH_MAX - 96;

}  // namespace

Error Folder::Open(const std::string& path, Folder& out) {
    out.Close();
    int fd = Retry([&] { return SysCalls().open(path.c_str(), kFolderFlags, 0); });
    if (fd < 0)
        return ErrorFromErrno(errno, errno == ENOENT || errno == ENOTDIR);
    out.m_fd = fd;
    return Error();
}

Error Folder::OpenBeneath(std::string_view relative, Folder& out) const {
    out.Close();
    if (m_fd < 0)
        return Error(kErrPathNotFound);
    if (relative.empty())
        return Error(kErrBadFileName);
    int current = m_fd;
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.size();
        if (end - start > kPathPiece) {
            end = relative.rfind('/', start + kPathPiece);
            if (end == std::string_view::npos || end <= start) {
                if (current != m_fd)
                    SysCalls().close(current);
                return Error(kErrBadFileName);
            }
        }
        int next = -1;
        Error e = OpenPiece(current, std::string(relative.substr(start, end - start)), next);
        if (current != m_fd)
            SysCalls().close(current);
        if (e.failed())
            return e;
        current = next;
        start = end + 1;
    }
    out.m_fd = current;
    return Error();
}

// A name handed to a folder is one part: a "/" inside would be resolved by
// the system, through any link on the way.
static bool IsOnePart(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos;
}

Error Folder::MakeFolder(const std::string& name) const {
    if (!IsOnePart(name))
        return Error(kErrBadFileName);
    if (SysCalls().mkdirat(m_fd, name.c_str(), 0777) != 0)
        return ErrorFromErrno(errno, true);
    return Error();
}

Error Folder::Stat(const std::string& name, FileInfo& info) const {
    if (!IsOnePart(name))
        return Error(kErrBadFileName);
    struct statx sx {};
    if (SysCalls().statx(m_fd, name.c_str(), 0, kInfoMask, &sx) != 0)
        return ErrorFromErrno(errno);
    InfoFromStatx(sx, name, info);
    return Error();
}

bool Folder::HasFile(const std::string& name) const {
    struct stat st;
    return m_fd >= 0 && IsOnePart(name) && SysCalls().fstatat(m_fd, name.c_str(), &st, 0) == 0 &&
           !S_ISDIR(st.st_mode);
}

Error Folder::OpenToOverwrite(const std::string& name, File& out) const {
    if (!IsOnePart(name))
        return Error(kErrBadFileName);
    int fd = Retry([&] {
        return SysCalls().openat(m_fd, name.c_str(),
                                 O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    });
    if (fd < 0)
        return errno == ELOOP ? Error(kErrPathFileAccess) : ErrorFromErrno(errno);
    out = File();
    out.m_fd = fd;
    struct stat st;
    if (SysCalls().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.Close();
        return Error(kErrPathFileAccess);
    }
    return Error();
}

// ---- named temporary files that a signal removes ----

namespace {

struct TemporarySlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 armed
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};
// Beyond this many at once a stand-in is not armed; its name still lets the
// next run remove it.
constexpr int kTemporarySlots = 1024;
TemporarySlot g_temporaries[kTemporarySlots];
std::once_flag g_cleanupInstalled;

extern "C" void RemoveTemporariesAndEnd(int signal) {
    RemoveTemporaryFiles();
    // SA_RESETHAND gave the signal its default action back: once this handler
    // returns, the process ends as the signal asks.
    ::raise(signal);
}

// Only where nobody has set a handler: one of the program's own decides.
void InstallCleanup() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
            old.sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_handler = RemoveTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

int ArmTemporary(int folder, const char* name) {
    std::call_once(g_cleanupInstalled, InstallCleanup);
    for (int i = 0; i < kTemporarySlots; ++i) {
        int expected = 0;
        TemporarySlot& slot = g_temporaries[i];
        if (slot.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            slot.folder = folder;
            std::snprintf(slot.name, sizeof slot.name, "%s", name);
            slot.state.store(2, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void DisarmTemporary(int& slot) {
    if (slot < 0)
        return;
    g_temporaries[slot].state.store(1, std::memory_order_relaxed);
    g_temporaries[slot].folder = -1;
    g_temporaries[slot].state.store(0, std::memory_order_release);
    slot = -1;
}

}  // namespace

void RemoveTemporaryFiles() noexcept {
    for (TemporarySlot& slot : g_temporaries) {
        if (slot.state.load(std::memory_order_acquire) == 2)
            SysCalls().unlinkat(slot.folder, slot.name, 0);
    }
}

// ---- NewFile ----

NewFile::~NewFile() {
    Discard();
}

NewFile::NewFile(NewFile&& other) noexcept
    : m_folder(other.m_folder),
      m_device(other.m_device),
      m_file(std::move(other.m_file)),
      m_slot(other.m_slot) {
    std::memcpy(m_tempName, other.m_tempName, sizeof m_tempName);
    other.m_folder = -1;
    other.m_tempName[0] = '\0';
    other.m_slot = -1;
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        Discard();
        m_folder = other.m_folder;
        m_device = other.m_device;
        m_file = std::move(other.m_file);
        m_slot = other.m_slot;
        std::memcpy(m_tempName, other.m_tempName, sizeof m_tempName);
        other.m_folder = -1;
        other.m_tempName[0] = '\0';
        other.m_slot = -1;
    }
    return *this;
}

void NewFile::Discard() {
    m_file.Close();
    if (m_tempName[0] != '\0')
        SysCalls().unlinkat(m_folder, m_tempName, 0);
    DisarmTemporary(m_slot);
    m_tempName[0] = '\0';
    m_folder = -1;
}

Error NewFile::Prepare(const Folder& folder, NewFile& out) {
    out.Discard();
    if (!folder.isOpen())
        return Error(kErrPathNotFound);
    uint64_t device = folder.m_device.load(std::memory_order_relaxed);
    if (device == 0) {
        device = detail::LookAtFolder(folder.fd());
        folder.m_device.store(device, std::memory_order_relaxed);
    }
    int fd = -1;
    if ((detail::Refused(device) & detail::kRefusesUnnamedFiles) == 0) {
        fd = Retry([&] {
            return SysCalls().openat(folder.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        });
        if (fd >= 0) {
            out.m_folder = folder.fd();
            out.m_device = device;
            out.m_file.m_fd = fd;
            return Error();
        }
        // EISDIR: a kernel that does not know O_TMPFILE opened the folder itself.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return ErrorFromErrno(errno, true);
        detail::LearnRefused(device, detail::kRefusesUnnamedFiles);
    }

    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[detail::kStandInNameSize];
        detail::StandInName(name);
        // Armed before it exists, so no moment passes in which a signal would leave it.
        int slot = ArmTemporary(folder.fd(), name);
        fd = Retry([&] {
            return SysCalls().openat(folder.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                     0666);
        });
        if (fd >= 0) {
            out.m_folder = folder.fd();
            out.m_device = device;
            out.m_file.m_fd = fd;
            out.m_slot = slot;
            std::memcpy(out.m_tempName, name, sizeof name);
            return Error();
        }
        const int err = errno;
        DisarmTemporary(slot);
        if (err != EEXIST)
            return ErrorFromErrno(err, true);
    }
    return Error(kErrPathFileAccess);
}

// Links the unnamed file under `name` in its folder: by its descriptor where
// the process may (CAP_DAC_READ_SEARCH), which skips a walk through /proc,
// else through /proc/self/fd. Which one works is learnt once per process.
std::atomic<bool> g_linkThroughProc{false};

Error NewFile::Link(const char* name) {
    if (!g_linkThroughProc.load(std::memory_order_relaxed)) {
        if (SysCalls().linkat(m_file.fd(), "", m_folder, name, AT_EMPTY_PATH) == 0)
            return Error();
        if (errno != ENOENT && errno != EPERM)
            return errno == EEXIST ? Error(kErrFileExists) : ErrorFromErrno(errno, true);
        g_linkThroughProc.store(true, std::memory_order_relaxed);
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_file.fd());
    if (SysCalls().linkat(AT_FDCWD, self, m_folder, name, AT_SYMLINK_FOLLOW) == 0)
        return Error();
    return errno == EEXIST ? Error(kErrFileExists) : ErrorFromErrno(errno, true);
}

namespace {

Error NamingError(int err) {
    return err == EEXIST ? Error(kErrFileExists) : ErrorFromErrno(err, true);
}

bool IsNotOffered(int err) {
    return err == ENOSYS || err == EOPNOTSUPP;
}

}  // namespace

Error NewFile::Name(const std::string& name) {
    if (!m_file.isOpen())
        return Error(kErrPathFileAccess);
    if (!IsOnePart(name))
        return Error(kErrBadFileName);
    Error e;
    if (m_tempName[0] == '\0') {
        e = Link(name.c_str());
        if (e.failed())
            return e;
        return m_file.Close();
    }
    e = m_file.Close();
    if (e.ok())
        e = NameStandIn(name);
    if (e.failed())
        return e;
    m_tempName[0] = '\0';
    DisarmTemporary(m_slot);
    return Error();
}

// The closed stand-in under the new name `name`, by the first way its file
// system offers that never replaces a file that appeared meanwhile.
Error NewFile::NameStandIn(const std::string& name) {
    const uint32_t refused = detail::Refused(m_device);
    if ((refused & detail::kRefusesRenameNoReplace) == 0) {
        if (SysCalls().renameat2(m_folder, m_tempName, m_folder, name.c_str(), RENAME_NOREPLACE) ==
            0)
            return Error();
        if (errno != EINVAL)
            return NamingError(errno);
        detail::LearnRefused(m_device, detail::kRefusesRenameNoReplace);
    }
    if ((refused & detail::kRefusesLinks) == 0) {
        // A link fails on an existing name too.
        if (SysCalls().linkat(m_folder, m_tempName, m_folder, name.c_str(), 0) == 0) {
            SysCalls().unlinkat(m_folder, m_tempName, 0);
            if ((refused & detail::kOffersLinks) == 0)
                detail::LearnRefused(m_device, detail::kOffersLinks);
            return Error();
        }
        if (errno != EPERM && !IsNotOffered(errno))
            return NamingError(errno);
        detail::LearnRefused(m_device, detail::kRefusesLinks);
    }
    // Neither: the name is made and the bytes copied in, as the design
    // writes a file. Such file systems (FAT) are not asked to rename either:
    // some never return from a rename, or mix up their tables after one.
    return WriteAnew(name);
}

// Makes the new file `name`, which must not exist, and copies the closed
// stand-in into it; until that is done a signal removes it, and so does a
// failure.
Error NewFile::WriteAnew(const std::string& name) {
    int slot = ArmTemporary(m_folder, name.c_str());
    File target;
    target.m_fd = Retry([&] {
        return SysCalls().openat(m_folder, name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
    if (target.m_fd < 0) {
        const int err = errno;
        DisarmTemporary(slot);
        return NamingError(err);
    }
    return CopyInto(name, target, slot);
}

// Where the file system renames nothing: the closed stand-in's bytes, times
// and mode are written into the file at `name`, which `target` has open for
// writing, as the design writes a file. Until that is done a signal removes
// the file at `name` (armed in `slot`), and a failure does too.
Error NewFile::CopyInto(const std::string& name, File& target, int slot) {
    File from;
    from.m_fd = Retry([&] {
        return SysCalls().openat(m_folder, m_tempName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    });
    Error e;
    struct stat st {};
    if (from.m_fd < 0 || SysCalls().fstat(from.m_fd, &st) != 0)
        e = ErrorFromErrno(errno);
    int64_t copied = 0;
    if (e.ok())
        e = target.CopyFrom(from, static_cast<int64_t>(st.st_size), copied);
    if (e.ok() && copied != static_cast<int64_t>(st.st_size))
        e = Error(kErrDeviceIo);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (e.ok() && SysCalls().futimens(target.m_fd, times) != 0)
        e = ErrorFromErrno(errno);
    struct stat now {};
    if (e.ok() && SysCalls().fstat(target.m_fd, &now) == 0 &&
        (now.st_uid != st.st_uid || now.st_gid != st.st_gid))
        (void)SysCalls().fchown(target.m_fd, st.st_uid, st.st_gid);
    if (e.ok() && (now.st_mode & 07777) != (st.st_mode & 07777) &&
        SysCalls().fchmod(target.m_fd, st.st_mode & 07777) != 0 && !IsNotOffered(errno))
        e = ErrorFromErrno(errno);
    if (e.ok())
        e = target.Close();
    target.Close();
    if (e.ok())
        SysCalls().unlinkat(m_folder, m_tempName, 0);
    else
        SysCalls().unlinkat(m_folder, name.c_str(), 0);
    DisarmTemporary(slot);
    return e;
}

Error NewFile::Replace(const std::string& name, bool keepOwnerAndMode) {
    if (!m_file.isOpen())
        return Error(kErrPathFileAccess);
    if (!IsOnePart(name))
        return Error(kErrBadFileName);
    struct stat old;
    if (SysCalls().fstatat(m_folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(old.st_mode))
            return Error(kErrPathFileAccess);
        if (S_ISREG(old.st_mode)) {
            if ((old.st_mode & S_IWUSR) == 0)
                return Error(kErrPathFileAccess);
            if (keepOwnerAndMode) {
                // Refused unless root or the owner keeps a group of its own:
                // then the file stays the process's, as a new one would be.
                (void)SysCalls().fchown(m_file.fd(), old.st_uid, old.st_gid);
                // A file system that keeps no modes gives every file the same.
                struct stat now {};
                if ((SysCalls().fstat(m_file.fd(), &now) != 0 ||
                     (now.st_mode & 07777) != (old.st_mode & 01777)) &&
                    SysCalls().fchmod(m_file.fd(), old.st_mode & 01777) != 0 &&
                    !IsNotOffered(errno))
                    return ErrorFromErrno(errno);
            }
        }
    }
    if (m_tempName[0] == '\0') {
        // An unnamed file cannot be renamed: it gets a short name first.
        Error e;
        for (int attempt = 0; attempt < 100; ++attempt) {
            detail::StandInName(m_tempName);
            m_slot = ArmTemporary(m_folder, m_tempName);
            e = Link(m_tempName);
            if (e.ok())
                break;
            DisarmTemporary(m_slot);
            if (e.number() != kErrFileExists) {
                m_tempName[0] = '\0';
                return e;
            }
        }
        if (e.failed()) {
            m_tempName[0] = '\0';
            return e;
        }
    }
    Error e = m_file.Close();
    if (e.failed())
        return e;  // Discard removes the temporary name
    uint32_t refused = detail::Refused(m_device);
    if ((refused & (detail::kRefusesRename | detail::kRefusesLinks | detail::kOffersLinks)) == 0)
        refused |= LearnLinks();
    // Where a file has one name only (FAT), nothing is renamed, as a new
    // file is not named by a rename there.
    if ((refused & (detail::kRefusesRename | detail::kRefusesLinks)) == 0) {
        if (SysCalls().renameat2(m_folder, m_tempName, m_folder, name.c_str(), 0) == 0) {
            m_tempName[0] = '\0';
            DisarmTemporary(m_slot);
            return Error();
        }
        if (!IsNotOffered(errno))
            return ErrorFromErrno(errno, true);
        detail::LearnRefused(m_device, detail::kRefusesRename);
    }
    // Nothing renames here: the old file is removed and the name written
    // anew, as the design replaces a file (emptying a file in place is what
    // such file systems get wrong), and removed again on failure or signal.
    if (SysCalls().unlinkat(m_folder, name.c_str(), 0) != 0 && errno != ENOENT)
        return ErrorFromErrno(errno, true);
    e = WriteAnew(name);
    if (e.failed())
        return e;
    m_tempName[0] = '\0';
    DisarmTemporary(m_slot);
    return Error();
}

// Whether the folder's file system gives a file a second name, tried once
// on the closed stand-in.
uint32_t NewFile::LearnLinks() {
    char probe[detail::kStandInNameSize];
    detail::StandInName(probe);
    int slot = ArmTemporary(m_folder, probe);
    detail::Refusal learnt = detail::kOffersLinks;
    if (SysCalls().linkat(m_folder, m_tempName, m_folder, probe, 0) == 0)
        SysCalls().unlinkat(m_folder, probe, 0);
    else if (errno == EPERM || IsNotOffered(errno))
        learnt = detail::kRefusesLinks;
    else
        learnt = detail::Refusal{0};
    DisarmTemporary(slot);
    if (learnt != 0)
        detail::LearnRefused(m_device, learnt);
    return learnt;
}

std::string ProgramFolder() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string exe(buf, static_cast<size_t>(n));
    return ParentOf(exe);
}

int ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

bool IsWritableFolder(const std::string& path) {
    return IsExistingFolder(path) && SysCalls().access(path.c_str(), W_OK | X_OK) == 0;
}

Error CheckNewName(const Folder& folder, const std::string& name, bool replace) {
    if (!IsOnePart(name))
        return Error(kErrBadFileName);
    struct stat st;
    if (SysCalls().fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Error() : ErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode))
        return ErrorFromErrno(EISDIR);
    if (replace && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        return Error(kErrPathFileAccess).WithReason("read-only file");
    return Error();
}

std::string MissingFolderCause(const std::string& path) {
    std::string above = path;
    while (above.size() > 1 && above.back() == '/')
        above.pop_back();
    struct stat st;
    do {
        above = ParentOf(above);
    } while (above.size() > 1 && SysCalls().stat(above.c_str(), &st) != 0);
    if (SysCalls().stat(above.c_str(), &st) != 0)
        return "";
    if (!S_ISDIR(st.st_mode))
        return std::generic_category().message(ENOTDIR) + ": " + above;
    if (SysCalls().access(above.c_str(), W_OK | X_OK) != 0)
        return std::generic_category().message(errno) + ": " + above;
    return "";
}

unsigned CurrentUserId() {
    return static_cast<unsigned>(::geteuid());
}

std::string UserConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return std::string();
    std::string folder = home;
    if (folder.back() != '/')
        folder += '/';
    return folder + ".config";
}

void* LoadLibrary(const std::string& fileOrPath) {
    return SysCalls().dlopen(fileOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* library, const char* name) {
    return SysCalls().dlsym(library, name);
}

}  // namespace harvelin::platform
