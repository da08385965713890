// Folders held open by descriptor, and names made and looked up in them.
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "folder.h"
#include "inside.h"
#include "paths.h"

namespace harvelin::platform {

// Keeps folders open as O_PATH descriptors and resolves names against them instead of walking
// whole paths. FolderCache holds a single folder: FolderOf splits a path, reuses or replaces the
// held descriptor, and Stat, OpenRead and CreateNew use the last part under it, going back to the
// path-based call when nothing is held or the answer is ENOENT. Folder owns its descriptor until
// Close or a move. Its OpenBeneath descends by OpenPiece, which turns to OpenPart for each part
// where openat2 is missing.
FolderCache::~FolderCache() {
    Reset();
}

void FolderCache::Reset() {
    if (m_handle != kNoHandle)
        SysCalls().close(static_cast<int>(m_handle));
    m_handle = kNoHandle;
    m_folder.clear();
}

// kNoHandle when the path-based call must answer: no folder part, no last
// part, or a folder that does not open (whose error the path-based call
// gives exactly).
NativeHandle FolderCache::FolderOf(const std::string& path, std::string& leaf) {
    const auto slash = path.find_last_of('/');
    // "a/b/" has its last slash at 3 and a size of 4, so no last part is left to look up.
    if (slash == std::string::npos || slash + 1 == path.size())
        return kNoHandle;
    leaf.assign(path, slash + 1, std::string::npos);
    // For "/etc" the slash is at 0 and the folder is "/" itself, length 1; for "/usr/lib" it is at
    // 4 and the folder is "/usr".
    const size_t folderLength = slash == 0 ? 1 : slash;
    if (m_handle != kNoHandle && m_folder.size() == folderLength &&
        path.compare(0, folderLength, m_folder) == 0)
        return m_handle;
    // Let go before the open, so a failure leaves the cache empty and not holding a folder that no
    // longer matches.
    Reset();
    std::string folder(path, 0, folderLength);
    int fd =
        Retry([&] { return SysCalls().open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0); });
    if (fd < 0)
        return kNoHandle;
    m_handle = fd;
    m_folder = std::move(folder);
    return m_handle;
}

Error FolderCache::Stat(const std::string& path, FileInfo& info) {
    const NativeHandle held = FolderOf(path, m_leaf);
    if (held == kNoHandle)
        return StatPath(path, info);
    struct statx sx {};
    if (SysCalls().statx(static_cast<int>(held), m_leaf.c_str(), 0, kInfoMask, &sx) != 0) {
        if (errno == ENOENT)
            return StatPath(path, info);  // the folder held may be gone or replaced
        return ErrorFromErrno(errno);
    }
    InfoFromStatx(sx, m_leaf, info);
    return Error();
}

// Whatever is not a folder counts, a device or pipe included, and an error of any kind reads as
// false.
bool FolderCache::IsExistingFile(const std::string& path) {
    FileInfo info;
    return !path.empty() && Stat(path, info).ok() && !info.isDirectory;
}

Error FolderCache::OpenRead(const std::string& path, File& out) {
    const NativeHandle held = FolderOf(path, m_leaf);
    if (held == kNoHandle)
        return File::OpenRead(path, out);
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; AdoptReadable then
    // refuses what is not a regular file.
    int fd = Retry([&] {
        return SysCalls().openat(static_cast<int>(held), m_leaf.c_str(),
                                 O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    });
    if (fd < 0) {
        if (errno == ENOENT)
            return File::OpenRead(path, out);
        return ErrorFromErrno(errno);
    }
    return AdoptReadable(fd, out);
}

Error FolderCache::CreateNew(const std::string& path, File& out) {
    const NativeHandle held = FolderOf(path, m_leaf);
    if (held == kNoHandle)
        return File::CreateNew(path, out);
    int fd = Retry([&] {
        return SysCalls().openat(static_cast<int>(held), m_leaf.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    });
    if (fd < 0) {
        // With O_CREAT a missing name is no error, so ENOENT points at the held folder, removed
        // since it was opened; the full path is then walked afresh.
        if (errno == ENOENT)
            return File::CreateNew(path, out);
        return ErrorFromErrno(errno);
    }
    // Set only stores the number, so an empty File takes the place of whatever `out` had before.
    out = File();
    detail::Handles::Set(out, fd);
    return Error();
}

Folder::~Folder() {
    Close();
}

Folder::Folder(Folder&& other) noexcept
    : m_handle(other.m_handle), m_device(other.m_device.load(std::memory_order_relaxed)) {
    other.m_handle = kNoHandle;
    other.m_device.store(0, std::memory_order_relaxed);
}

Folder& Folder::operator=(Folder&& other) noexcept {
    // On a self-move Close would give up the very descriptor about to be taken.
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        m_device.store(other.m_device.load(std::memory_order_relaxed), std::memory_order_relaxed);
        other.m_handle = kNoHandle;
        other.m_device.store(0, std::memory_order_relaxed);
    }
    return *this;
}

void Folder::Close() {
    if (isOpen())
        SysCalls().close(FdOf(*this));
    m_handle = kNoHandle;
    // The device belongs to the descriptor just closed. Zero makes NewFile::Prepare look again, so
    // a folder opened here later does not inherit what was learnt about another file system.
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
        // openat2 answers ELOOP for a link under RESOLVE_NO_SYMLINKS and EXDEV for a step out of
        // the base under RESOLVE_BENEATH; both get the same refusal.
        case ELOOP:
        case EXDEV:
            return LinkRefused();
        default:
            return ErrorFromErrno(err);
    }
}

// Set once openat2 answers ENOSYS and never cleared. Relaxed order is enough, as the flag guards
// no other data: a thread that misses it makes one more failing call.
std::atomic<bool> g_withoutOpenat2{false};

// One part, never a link: O_NOFOLLOW gives ELOOP for a link, or ENOTDIR
// together with O_DIRECTORY, which a look at the part tells from a file.
Error OpenPart(int base, const std::string& part, int& fd) {
    // Plain openat would climb out of the base on "..", which nothing further down stops. An empty
    // part comes from a doubled slash, as in "a//b".
    if (part.empty() || part == "." || part == "..")
        return Error(kErrBadFileName);
    fd = Retry([&] { return SysCalls().openat(base, part.c_str(), kFolderFlags | O_NOFOLLOW, 0); });
    if (fd >= 0)
        return Error();
    // Saved first, because the fstatat below may overwrite errno.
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
        // EINTR is retried without limit. EAGAIN, given when a rename or mount elsewhere races
        // with the lookup, is counted, and the eighth one ends the loop as an error.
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
    // For "a/b/c" this opens a under the base, b under a and c under b, closing a and b once the
    // next is tried. The base is the caller's and stays open.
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
    // Links are followed here, unlike in OpenBeneath, so this suits the starting folder and not
    // names found below it.
    int fd = Retry([&] { return SysCalls().open(path.c_str(), kFolderFlags, 0); });
    if (fd < 0)
        return ErrorFromErrno(errno, errno == ENOENT || errno == ENOTDIR);
    out.m_handle = fd;
    return Error();
}

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or part by part with
// O_NOFOLLOW where the kernel lacks it.
Error Folder::OpenBeneath(std::string_view relative, Folder& out) const {
    // `out` must be another Folder: passing this one closes it, and the check below then answers
    // kErrPathNotFound.
    out.Close();
    if (!isOpen())
        return Error(kErrPathNotFound);
    if (relative.empty())
        return Error(kErrBadFileName);
    const int base = FdOf(*this);
    int current = base;
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.size();
        // With PATH_MAX 4096 a piece holds at most 4000 bytes. A 5000-byte path whose last slash
        // within reach is at 3990 is opened as bytes 0 to 3989, then from 3991 to the end. No
        // slash within reach means a single part too long to cut, which is refused.
        if (end - start > kPathPiece) {
            end = relative.rfind('/', start + kPathPiece);
            if (end == std::string_view::npos || end <= start) {
                if (current != base)
                    SysCalls().close(current);
                return Error(kErrBadFileName);
            }
        }
        int next = -1;
        Error e = OpenPiece(current, std::string(relative.substr(start, end - start)), next);
        // Closed before the result is looked at, so a failed piece leaks no descriptor.
        if (current != base)
            SysCalls().close(current);
        if (e.failed())
            return e;
        current = next;
        start = end + 1;
    }
    out.m_handle = current;
    return Error();
}

Error Folder::MakeFolder(const std::string& name) const {
    if (!IsOnePart(name))
        return Error(kErrBadFileName);
    if (SysCalls().mkdirat(FdOf(*this), name.c_str(), 0777) != 0)
        return ErrorFromErrno(errno, true);
    return Error();
}

Error Folder::Stat(const std::string& name, FileInfo& info) const {
    if (!IsOnePart(name))
        return Error(kErrBadFileName);
    struct statx sx {};
    if (SysCalls().statx(FdOf(*this), name.c_str(), 0, kInfoMask, &sx) != 0)
        return ErrorFromErrno(errno);
    InfoFromStatx(sx, name, info);
    return Error();
}

// Links are followed, so one that leads nowhere gives false.
bool Folder::HasFile(const std::string& name) const {
    struct stat st;
    return isOpen() && IsOnePart(name) &&
           SysCalls().fstatat(FdOf(*this), name.c_str(), &st, 0) == 0 && !S_ISDIR(st.st_mode);
}

Error Folder::OpenToOverwrite(const std::string& name, File& out) const {
    if (!IsOnePart(name))
        return Error(kErrBadFileName);
    // Without O_CREAT the name must already exist, and O_NONBLOCK makes a pipe without a reader
    // fail at once.
    int fd = Retry([&] {
        return SysCalls().openat(FdOf(*this), name.c_str(),
                                 O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    });
    if (fd < 0)
        return errno == ELOOP ? Error(kErrPathFileAccess) : ErrorFromErrno(errno);
    out = File();
    detail::Handles::Set(out, fd);
    struct stat st;
    // Checked on the open descriptor, so the answer is about the file actually opened, even if the
    // name has since changed hands.
    if (SysCalls().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.Close();
        return Error(kErrPathFileAccess);
    }
    return Error();
}

// An existing file passes when `replace` is false; it is NewFile::Name that answers
// kErrFileExists.
Error CheckNewName(const Folder& folder, const std::string& name, bool replace) {
    if (!IsOnePart(name))
        return Error(kErrBadFileName);
    struct stat st;
    if (SysCalls().fstatat(FdOf(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Error() : ErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode))
        return ErrorFromErrno(EISDIR);
    // A rename needs write permission on the folder, not on the file it replaces, so the mode bit
    // has to be tested here.
    if (replace && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        return Error(kErrPathFileAccess).WithReason("read-only file");
    return Error();
}

// Eight wanted threads become one on Btrfs and stay eight elsewhere, also when fstatfs fails.
int FileMakingThreads(const Folder& folder, int wanted) {
    struct statfs facts;
    if (wanted > 1 && SysCalls().fstatfs(FdOf(folder), &facts) == 0 &&
        facts.f_type == BTRFS_SUPER_MAGIC)
        return 1;
    return wanted;
}

}  // namespace harvelin::platform
