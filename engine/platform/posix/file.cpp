/*
 * Wraps a POSIX file descriptor in a movable owner that closes it on destruction, and reports
 * failures as Error values rather than exceptions. Opening goes through one helper that turns
 * errno into a path error; the resulting descriptor is then placed in the caller's File, which
 * first drops whatever it held. Sequential reads, writes and seeks share the kernel's file
 * position, while positioned reads leave it alone. Transfers loop over partial results, so callers
 * see either the full count, an early end of file or an error. Durability is separate from writing
 * and needs one of the sync calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "file.h"
#include "inside.h"

namespace harvelin::platform {

File::~File() {
    if (isOpen())
        SysCalls().close(FdOf(*this));
}

File::File(File&& other) noexcept : m_handle(other.m_handle) {
    // Two objects holding one descriptor would both close it, perhaps after the number had been
    // reused for another file.
    other.m_handle = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
    // Without this test, self-assignment would close the descriptor and then lose it.
    if (this != &other) {
        if (isOpen())
            SysCalls().close(FdOf(*this));
        m_handle = other.m_handle;
        other.m_handle = kNoHandle;
    }
    return *this;
}

namespace {

// Leaves fdOut untouched on failure. The process umask narrows 0666 for newly created files, and
// O_CLOEXEC keeps the descriptor from leaking into programs started by exec.
Error OpenWith(const std::string& path, int flags, int& fdOut) {
    int fd = Retry([&] { return SysCalls().open(path.c_str(), flags | O_CLOEXEC, 0666); });
    if (fd < 0)
        return ErrorForPath(errno, path);
    fdOut = fd;
    return Error();
}

}  // namespace

// O_NONBLOCK (so a pipe or a device cannot hang the open) means nothing for a
// regular file, so it is left set.
Error AdoptReadable(int fd, File& out) {
    // From here on the function owns fd: it ends up in out or is closed. Any file out held before
    // is released even if the checks below fail.
    out = File();
    struct stat st;
    const bool statted = SysCalls().fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        // Saved before close, which may overwrite errno; the value is used only when fstat itself
        // failed.
        const int err = errno;
        SysCalls().close(fd);
        return Error(kErrPathFileAccess)
            .WithReason(!statted              ? std::generic_category().message(err)
                        : S_ISDIR(st.st_mode) ? std::generic_category().message(EISDIR)
                                              : "not a regular file");
    }
    detail::Handles::Set(out, fd);
    return Error();
}

Error File::OpenRead(const std::string& path, File& out) {
    int fd = -1;
    Error e = OpenWith(path, O_RDONLY | O_NONBLOCK, fd);
    if (e.failed())
        return e;
    return AdoptReadable(fd, out);
}

Error File::CreateWrite(const std::string& path, File& out) {
    // Windows refuses to open a read-only file for writing, also for an
    // administrator; root would be let through here, so check first.
    struct stat st;
    // This must precede the open, because O_TRUNC would already have emptied the file. Only the
    // owner's write bit counts, so mode 0464 is refused despite its group write bit. A failed stat
    // falls through, letting open create a missing file or report the error.
    if (SysCalls().stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0)
            return Error(kErrPathFileAccess);
    }
    int fd = -1;
    Error e = OpenWith(path, O_WRONLY | O_CREAT | O_TRUNC, fd);
    if (e.failed())
        return e;
    out = File();
    detail::Handles::Set(out, fd);
    return Error();
}

Error File::CreateNew(const std::string& path, File& out) {
    int fd = -1;
    // O_EXCL makes the existence test and the creation one atomic step, so an existing file fails
    // the call and is never truncated.
    Error e = OpenWith(path, O_WRONLY | O_CREAT | O_EXCL, fd);
    if (e.failed())
        return e;
    out = File();
    detail::Handles::Set(out, fd);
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
    return ReadFully(buf, count, got, [this](char* p, size_t n, size_t) {
        return SysCalls().read(FdOf(*this), p, n);
    });
}

Error File::ReadAt(void* buf, size_t count, int64_t offset, size_t& got) {
    // The offset advances with the bytes already read: for 100 bytes at 4096, a first result of 60
    // leads to a request for 40 at 4156.
    return ReadFully(buf, count, got, [this, offset](char* p, size_t n, size_t done) {
        return SysCalls().pread(FdOf(*this), p, n,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
}

Error File::Write(const void* buf, size_t count) {
    size_t written = 0;
    return Write(buf, count, written);
}

Error WriteAll(int fd, const void* buf, size_t count, size_t& written) {
    const auto* p = static_cast<const char*>(buf);
    written = 0;
    while (written < count) {
        ssize_t n = Retry([&] { return SysCalls().write(fd, p + written, count - written); });
        if (n < 0)
            return ErrorFromErrno(errno);
        // No progress on a nonempty request would otherwise loop forever, so it is reported as a
        // full disk.
        if (n == 0)
            return Error(kErrDiskFull);
        written += static_cast<size_t>(n);
    }
    return Error();
}

Error File::Write(const void* buf, size_t count, size_t& written) {
    return WriteAll(FdOf(*this), buf, count, written);
}

// Offset 0 with length 0 covers the file to its end. This only starts writing dirty pages and does
// not wait, so it gives no durability; the ignored result makes it a hint.
void File::StartWriteback() {
    (void)SysCalls().sync_file_range(FdOf(*this), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Error File::SyncData() {
    if (Retry([&] { return SysCalls().fdatasync(FdOf(*this)); }) != 0)
        return ErrorFromErrno(errno);
    return Error();
}

Error File::SyncFileSystem() {
    if (Retry([&] { return SysCalls().syncfs(FdOf(*this)); }) != 0)
        return ErrorFromErrno(errno);
    return Error();
}

// Moves forward only; zero or negative counts succeed without moving. Seeking past the end is
// allowed on a regular file, so a later Read reports 0 bytes instead of Skip failing.
Error File::Skip(int64_t count) {
    if (count <= 0)
        return Error();
    if (SysCalls().lseek(FdOf(*this), static_cast<off_t>(count), SEEK_CUR) < 0)
        return ErrorFromErrno(errno);
    return Error();
}

Error File::Seek(int64_t offset) {
    if (SysCalls().lseek(FdOf(*this), static_cast<off_t>(offset), SEEK_SET) < 0)
        return ErrorFromErrno(errno);
    return Error();
}

uint64_t ChangeStampOf(int64_t changeSeconds, uint32_t changeNanoseconds, int64_t writeSeconds,
                       uint32_t writeNanoseconds) {
    // Each time becomes one nanosecond count, so 2 s and 5 ns give 2000000005. Unsigned arithmetic
    // makes times before 1970 wrap in a defined way.
    const uint64_t change = static_cast<uint64_t>(changeSeconds) * 1000000000u + changeNanoseconds;
    const uint64_t write = static_cast<uint64_t>(writeSeconds) * 1000000000u + writeNanoseconds;
    // Multiplying by an odd number is one-to-one, so either time alone changes the stamp.
    return change ^ (write * 0x9E3779B97F4A7C15u);
}

Error File::Stamp(uint64_t& changeStamp, int64_t& size) {
    struct stat st;
    if (SysCalls().fstat(FdOf(*this), &st) != 0)
        return ErrorFromErrno(errno);
    changeStamp = ChangeStampOf(st.st_ctim.tv_sec, static_cast<uint32_t>(st.st_ctim.tv_nsec),
                                st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    size = static_cast<int64_t>(st.st_size);
    return Error();
}

Error File::Size(int64_t& size) {
    struct stat st;
    if (SysCalls().fstat(FdOf(*this), &st) != 0)
        return ErrorFromErrno(errno);
    size = static_cast<int64_t>(st.st_size);
    return Error();
}

Error File::Close() {
    if (!isOpen())
        return Error();
    const int fd = FdOf(*this);
    // Cleared before closing, so neither the destructor nor a second Close touches the number
    // again, even when close reports an error. On Linux the descriptor is already released when
    // close returns EINTR, which is why that counts as success.
    m_handle = kNoHandle;
    if (SysCalls().close(fd) != 0 && errno != EINTR)
        return ErrorFromErrno(errno);
    return Error();
}

Error File::SetTimes(const FileTimes& times) {
    // futimens expects the access time first and the modification time second.
    struct timespec ts[2] = {FileTimeToTimespec(times.lastAccess),
                             FileTimeToTimespec(times.lastWrite)};
    if (SysCalls().futimens(FdOf(*this), ts) != 0)
        return ErrorFromErrno(errno);
    return Error();
}

Error File::SetAttributes(uint32_t attributes) {
    struct stat st;
    if (SysCalls().fstat(FdOf(*this), &st) != 0)
        return ErrorFromErrno(errno);
    // The mask drops the file type but keeps the set-id and sticky bits, so fchmod preserves them.
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        // Only the owner's bit comes back, so the round trip loses detail: 0666 becomes 0444 when
        // made read-only, then 0644 when made writable.
        mode |= S_IWUSR;
    }
    // Skipping an unchanged mode avoids a needless fchmod, which could fail for a caller who does
    // not own the file.
    if (mode != (st.st_mode & 07777) && SysCalls().fchmod(FdOf(*this), mode) != 0)
        return ErrorFromErrno(errno);
    return Error();
}

}  // namespace harvelin::platform
