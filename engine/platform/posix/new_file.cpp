// New files named when complete, and the named stand-ins a signal removes.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "inside.h"
#include "new_file.h"
#include "stand_ins.h"

namespace harvelin::platform {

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

// The steps of naming a file, on the descriptors the public classes keep.
struct detail::NewFileSteps {
    static int Dir(const NewFile& f) { return static_cast<int>(f.m_folder); }
    static Error Link(NewFile& f, const char* name);
    static Error NameStandIn(NewFile& f, const std::string& name);
    static Error WriteAnew(NewFile& f, const std::string& name);
    static Error CopyInto(NewFile& f, const std::string& name, File& target, int slot);
    static uint32_t LearnLinks(NewFile& f);
    static bool MayHoldReplaced(NewFile& f);
};
using Steps = detail::NewFileSteps;

NewFile::~NewFile() {
    Discard();
}

NewFile::NewFile(NewFile&& other) noexcept
    : m_folder(other.m_folder),
      m_device(other.m_device),
      m_file(std::move(other.m_file)),
      m_slot(other.m_slot) {
    std::memcpy(m_tempName, other.m_tempName, sizeof m_tempName);
    other.m_folder = kNoHandle;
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
        other.m_folder = kNoHandle;
        other.m_tempName[0] = '\0';
        other.m_slot = -1;
    }
    return *this;
}

void NewFile::Discard() {
    m_file.Close();
    if (m_tempName[0] != '\0')
        SysCalls().unlinkat(Steps::Dir(*this), m_tempName, 0);
    DisarmTemporary(m_slot);
    m_tempName[0] = '\0';
    m_folder = kNoHandle;
}

Error NewFile::Prepare(const Folder& folder, NewFile& out) {
    out.Discard();
    if (!folder.isOpen())
        return Error(kErrPathNotFound);
    uint64_t device = detail::Handles::Device(folder).load(std::memory_order_relaxed);
    if (device == 0) {
        device = detail::LookAtFolder(FdOf(folder));
        detail::Handles::Device(folder).store(device, std::memory_order_relaxed);
    }
    int fd = -1;
    if ((detail::Refused(device) & detail::kRefusesUnnamedFiles) == 0) {
        fd = Retry([&] {
            return SysCalls().openat(FdOf(folder), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        });
        if (fd >= 0) {
            out.m_folder = FdOf(folder);
            out.m_device = device;
            detail::Handles::Set(out.m_file, fd);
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
        int slot = ArmTemporary(FdOf(folder), name);
        fd = Retry([&] {
            return SysCalls().openat(FdOf(folder), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                     0666);
        });
        if (fd >= 0) {
            out.m_folder = FdOf(folder);
            out.m_device = device;
            detail::Handles::Set(out.m_file, fd);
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

Error Steps::Link(NewFile& f, const char* name) {
    if (!g_linkThroughProc.load(std::memory_order_relaxed)) {
        if (SysCalls().linkat(FdOf(f.m_file), "", Dir(f), name, AT_EMPTY_PATH) == 0)
            return Error();
        if (errno != ENOENT && errno != EPERM)
            return errno == EEXIST ? Error(kErrFileExists) : ErrorFromErrno(errno, true);
        g_linkThroughProc.store(true, std::memory_order_relaxed);
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", FdOf(f.m_file));
    if (SysCalls().linkat(AT_FDCWD, self, Dir(f), name, AT_SYMLINK_FOLLOW) == 0)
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
        e = Steps::Link(*this, name.c_str());
        if (e.failed())
            return e;
        return m_file.Close();
    }
    e = m_file.Close();
    if (e.ok())
        e = Steps::NameStandIn(*this, name);
    if (e.failed())
        return e;
    m_tempName[0] = '\0';
    DisarmTemporary(m_slot);
    return Error();
}

// The closed stand-in under the new name `name`, by the first way its file
// system offers that never replaces a file that appeared meanwhile.
Error Steps::NameStandIn(NewFile& f, const std::string& name) {
    const uint32_t refused = detail::Refused(f.m_device);
    if ((refused & detail::kRefusesRenameNoReplace) == 0) {
        if (SysCalls().renameat2(Dir(f), f.m_tempName, Dir(f), name.c_str(), RENAME_NOREPLACE) == 0)
            return Error();
        if (errno != EINVAL)
            return NamingError(errno);
        detail::LearnRefused(f.m_device, detail::kRefusesRenameNoReplace);
    }
    if ((refused & detail::kRefusesLinks) == 0) {
        // A link fails on an existing name too.
        if (SysCalls().linkat(Dir(f), f.m_tempName, Dir(f), name.c_str(), 0) == 0) {
            SysCalls().unlinkat(Dir(f), f.m_tempName, 0);
            if ((refused & detail::kOffersLinks) == 0)
                detail::LearnRefused(f.m_device, detail::kOffersLinks);
            return Error();
        }
        if (errno != EPERM && !IsNotOffered(errno))
            return NamingError(errno);
        detail::LearnRefused(f.m_device, detail::kRefusesLinks);
    }
    // Neither: the name is made and the bytes copied in, as the design
    // writes a file. Such file systems (FAT) are not asked to rename either:
    // some never return from a rename, or mix up their tables after one.
    return WriteAnew(f, name);
}

// Makes the new file `name`, which must not exist, and copies the closed
// stand-in into it; until that is done a signal removes it, and so does a
// failure.
Error Steps::WriteAnew(NewFile& f, const std::string& name) {
    int slot = ArmTemporary(Dir(f), name.c_str());
    const int fd = Retry([&] {
        return SysCalls().openat(Dir(f), name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
    if (fd < 0) {
        const int err = errno;
        DisarmTemporary(slot);
        return NamingError(err);
    }
    File target;
    detail::Handles::Set(target, fd);
    return CopyInto(f, name, target, slot);
}

// Where the file system renames nothing: the closed stand-in's bytes, times
// and mode are written into the file at `name`, which `target` has open for
// writing, as the design writes a file. Until that is done a signal removes
// the file at `name` (armed in `slot`), and a failure does too.
Error Steps::CopyInto(NewFile& f, const std::string& name, File& target, int slot) {
    const int fromFd = Retry([&] {
        return SysCalls().openat(Dir(f), f.m_tempName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    });
    File from;
    if (fromFd >= 0)
        detail::Handles::Set(from, fromFd);
    Error e;
    struct stat st {};
    if (fromFd < 0 || SysCalls().fstat(fromFd, &st) != 0)
        e = ErrorFromErrno(errno);
    int64_t copied = 0;
    if (e.ok())
        e = target.CopyFrom(from, static_cast<int64_t>(st.st_size), copied);
    if (e.ok() && copied != static_cast<int64_t>(st.st_size))
        e = Error(kErrDeviceIo);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (e.ok() && SysCalls().futimens(FdOf(target), times) != 0)
        e = ErrorFromErrno(errno);
    struct stat now {};
    if (e.ok() && SysCalls().fstat(FdOf(target), &now) == 0 &&
        (now.st_uid != st.st_uid || now.st_gid != st.st_gid))
        (void)SysCalls().fchown(FdOf(target), st.st_uid, st.st_gid);
    if (e.ok() && (now.st_mode & 07777) != (st.st_mode & 07777) &&
        SysCalls().fchmod(FdOf(target), st.st_mode & 07777) != 0 && !IsNotOffered(errno))
        e = ErrorFromErrno(errno);
    if (e.ok())
        e = target.Close();
    target.Close();
    if (e.ok())
        SysCalls().unlinkat(Dir(f), f.m_tempName, 0);
    else
        SysCalls().unlinkat(Dir(f), name.c_str(), 0);
    DisarmTemporary(slot);
    return e;
}

void ReplacedFile::Release() noexcept {
    if (m_handle != kNoHandle)
        SysCalls().close(static_cast<int>(m_handle));
    m_handle = kNoHandle;
}

Error NewFile::Replace(const std::string& name, bool keepOwnerAndMode, ReplacedFile* old) {
    if (!m_file.isOpen())
        return Error(kErrPathFileAccess);
    if (!IsOnePart(name))
        return Error(kErrBadFileName);
    struct stat was;
    bool regular = false;
    if (SysCalls().fstatat(Steps::Dir(*this), name.c_str(), &was, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(was.st_mode))
            return Error(kErrPathFileAccess);
        regular = S_ISREG(was.st_mode);
        if (regular) {
            if ((was.st_mode & S_IWUSR) == 0)
                return Error(kErrPathFileAccess);
            if (keepOwnerAndMode) {
                struct stat now {};
                const bool known = SysCalls().fstat(FdOf(m_file), &now) == 0;
                // Refused unless root or the owner keeps a group of its own:
                // then the file stays the process's, as a new one would be.
                if (!known || now.st_uid != was.st_uid || now.st_gid != was.st_gid)
                    (void)SysCalls().fchown(FdOf(m_file), was.st_uid, was.st_gid);
                // A file system that keeps no modes gives every file the same.
                if ((!known || (now.st_mode & 07777) != (was.st_mode & 01777)) &&
                    SysCalls().fchmod(FdOf(m_file), was.st_mode & 01777) != 0 &&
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
            m_slot = ArmTemporary(Steps::Dir(*this), m_tempName);
            e = Steps::Link(*this, m_tempName);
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
        refused |= Steps::LearnLinks(*this);
    // Where a file has one name only (FAT), nothing is renamed, as a new
    // file is not named by a rename there.
    if ((refused & (detail::kRefusesRename | detail::kRefusesLinks)) == 0) {
        // A hold on the old file keeps the rename from freeing its space;
        // a path-only one reads nothing and needs no permission.
        int held = -1;
        if (old != nullptr && regular && Steps::MayHoldReplaced(*this)) {
            held = SysCalls().openat(Steps::Dir(*this), name.c_str(),
                                     O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
        }
        if (SysCalls().renameat2(Steps::Dir(*this), m_tempName, Steps::Dir(*this), name.c_str(),
                                 0) == 0) {
            m_tempName[0] = '\0';
            DisarmTemporary(m_slot);
            if (held >= 0) {
                old->Release();
                old->m_handle = held;
            }
            return Error();
        }
        const int err = errno;
        if (held >= 0)
            SysCalls().close(held);
        errno = err;
        if (!IsNotOffered(errno))
            return ErrorFromErrno(errno, true);
        detail::LearnRefused(m_device, detail::kRefusesRename);
    }
    // Nothing renames here: the old file is removed and the name written
    // anew, as the design replaces a file (emptying a file in place is what
    // such file systems get wrong), and removed again on failure or signal.
    if (SysCalls().unlinkat(Steps::Dir(*this), name.c_str(), 0) != 0 && errno != ENOENT)
        return ErrorFromErrno(errno, true);
    e = Steps::WriteAnew(*this, name);
    if (e.failed())
        return e;
    m_tempName[0] = '\0';
    DisarmTemporary(m_slot);
    return Error();
}

// Whether a hold on a file renamed over is unseen, learnt once per file
// system. Network file systems keep a file that is still held in sight
// under a name of their own (NFS, 9p) or refuse to rename over it (SMB),
// and what a FUSE server does with it is its own: there the old file goes
// in the rename, as it always did.
bool Steps::MayHoldReplaced(NewFile& f) {
    const uint32_t known = detail::Refused(f.m_device);
    if ((known & detail::kHoldsLookedAt) != 0)
        return (known & detail::kShowsHeldFiles) == 0;
    constexpr uint32_t kShowing[] = {
        0x6969,      // NFS
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x01021997,  // 9p
        0x00C36400,  // Ceph
        0x5346414F,  // AFS
        0x65735546,  // FUSE
    };
    struct statfs fs {};
    bool shows = ::fstatfs(Dir(f), &fs) != 0;
    for (uint32_t type : kShowing)
        shows = shows || static_cast<uint32_t>(fs.f_type) == type;
    if (shows)
        detail::LearnRefused(f.m_device, detail::kShowsHeldFiles);
    detail::LearnRefused(f.m_device, detail::kHoldsLookedAt);
    return !shows;
}

// Whether the folder's file system gives a file a second name, tried once
// on the closed stand-in.
uint32_t Steps::LearnLinks(NewFile& f) {
    char probe[detail::kStandInNameSize];
    detail::StandInName(probe);
    int slot = ArmTemporary(Dir(f), probe);
    detail::Refusal learnt = detail::kOffersLinks;
    if (SysCalls().linkat(Dir(f), f.m_tempName, Dir(f), probe, 0) == 0)
        SysCalls().unlinkat(Dir(f), probe, 0);
    else if (errno == EPERM || IsNotOffered(errno))
        learnt = detail::kRefusesLinks;
    else
        learnt = detail::Refusal{0};
    DisarmTemporary(slot);
    if (learnt != 0)
        detail::LearnRefused(f.m_device, learnt);
    return learnt;
}

}  // namespace harvelin::platform
