// File::CopyFrom: bytes moved from one open file to another inside the
// kernel where it can, through one reused buffer per thread where not.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "file.h"
#include "free_deleter.h"
#include "inside.h"

namespace harvelin::platform {

namespace {

constexpr size_t kCopyBufferSize = size_t{1} << 20;
constexpr off_t kPageSize = 4096;
constexpr size_t kCacheLine = 64;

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

// copy_file_range when the two positions lie alike within a page, else
// splice through the thread's pipe (copy_file_range then splits every page,
// and a user buffer leaves one of its two copies misaligned); where the file
// systems allow neither, the thread's buffer.
Error File::CopyFrom(File& from, int64_t count, int64_t& copied) {
    copied = 0;
    if (count <= 0)
        return Error();
    // copy_file_range goes page by page, and with the two positions placed
    // differently within a page it splits every page; splice does not.
    const int in = FdOf(from);
    const int out = FdOf(*this);
    const off_t inPos = SysCalls().lseek(in, 0, SEEK_CUR);
    const off_t outPos = SysCalls().lseek(out, 0, SEEK_CUR);
    bool kernel = inPos >= 0 && outPos >= 0 && inPos % kPageSize == outPos % kPageSize;
    while (kernel && copied < count) {
        size_t want = static_cast<size_t>(std::min<int64_t>(count - copied, 1 << 30));
        ssize_t n =
            Retry([&] { return SysCalls().copy_file_range(in, nullptr, out, nullptr, want, 0); });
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
    Error e = SpliceCopy(in, out, count, copied, unsupported);
    if (e.failed() || !unsupported)
        return e;

    // Neither kernel way: plain reads and writes through a buffer. The bytes
    // sit in it as they will sit in the target's cache lines, so the copy
    // into the target is an aligned one.
    const off_t at = SysCalls().lseek(out, 0, SEEK_CUR);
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

}  // namespace harvelin::platform
