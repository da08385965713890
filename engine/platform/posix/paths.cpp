// The calls on named paths, and the facts of a file in the engine's terms.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <system_error>

#include "inside.h"
#include "paths.h"

namespace harvelin::platform {

// Works on the text alone and never touches the disk: "a" gives ".", "/a" gives "/", "/a/b" gives
// "/a". A trailing slash counts as a separator, so "/a/b/" gives "/a/b".
std::string ParentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// ENOENT alone does not tell a missing file from a missing folder, so the parent is looked up as
// well. The caller's errno arrives by value in `err`, so this extra stat cannot spoil it.
Error ErrorForPath(int err, const std::string& path) {
    if (err == ENOENT) {
        struct stat st;
        std::string parent = ParentOf(path);
        bool parentOk = SysCalls().stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        return ErrorFromErrno(err, !parentOk);
    }
    return ErrorFromErrno(err);
}

static bool IsHiddenName(const std::string& path) {
    auto slash = path.find_last_of('/');
    // A path that ends in a slash leaves an empty name here, which counts as not hidden.
    const char* name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    return name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

static uint32_t AttributesFromMode(mode_t mode, bool hidden) {
    uint32_t attr = S_ISDIR(mode) ? kAttrDirectory : kAttrArchive;
    // Only the owner's write bit decides: mode 0464 is read-only here although the group may
    // write.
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

// `name` serves only the leading-dot test, so a bare name or a whole path will do.
void InfoFromStatx(const struct statx& sx, const std::string& name, FileInfo& info) {
    const mode_t mode = sx.stx_mode;
    info.isDirectory = S_ISDIR(mode);
    info.isRegular = S_ISREG(mode);
    info.size = static_cast<int64_t>(sx.stx_size);
    info.device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    info.inode = static_cast<uint64_t>(sx.stx_ino);
    info.attributes = AttributesFromMode(mode, IsHiddenName(name));
    info.times.lastAccess = FileTimeOf(sx.stx_atime);
    info.times.lastWrite = FileTimeOf(sx.stx_mtime);
    // Not every file system records a birth time; the mask tells whether this one did, and the
    // last write stands in otherwise.
    info.times.creation =
        (sx.stx_mask & STATX_BTIME) ? FileTimeOf(sx.stx_btime) : info.times.lastWrite;
    // utimensat can put the write time back but not the change time, so the stamp takes in both.
    info.changeStamp = ChangeStampOf(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec, sx.stx_mtime.tv_sec,
                                     sx.stx_mtime.tv_nsec);
}

Error StatPath(const std::string& path, FileInfo& info) {
    struct statx sx {};
    // With flags 0 a symbolic link is followed: size, times and mode are the target's, while the
    // hidden bit comes from the link's own name.
    if (SysCalls().statx(AT_FDCWD, path.c_str(), 0, kInfoMask, &sx) != 0)
        return ErrorForPath(errno, path);
    InfoFromStatx(sx, path, info);
    return Error();
}

// Anything that exists and is not a folder passes, devices and pipes included. A link whose target
// is gone does not, because stat follows it.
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
    // utimensat takes the access time first, then the write time. `times.creation` is ignored.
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
    // Drops the file type but keeps the setuid, setgid and sticky bits, so chmod below does not
    // clear them.
    mode_t mode = st.st_mode & 07777;
    // Not symmetrical: setting read-only takes 0666 to 0444, and clearing it gives 0644, since
    // only the owner's write bit returns. Other attribute bits have no effect.
    if (attributes & kAttrReadOnly) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    // Skipping a chmod that changes nothing leaves the change time alone and spares a caller who
    // does not own the file an error.
    if (mode == (st.st_mode & 07777))
        return Error();
    if (SysCalls().chmod(path.c_str(), mode) != 0)
        return ErrorForPath(errno, path);
    return Error();
}

Error DeleteFile(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, as unlink does, so a dangling link can be deleted.
    if (SysCalls().lstat(path.c_str(), &st) != 0)
        return ErrorForPath(errno, path);
    if (S_ISDIR(st.st_mode))
        return Error(kErrPathFileAccess);
    // unlink asks for write permission on the folder, not on the file, so the read-only rule has
    // to be kept here. A link's own mode says nothing of its target and is passed over.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        return Error(kErrPathFileAccess);
    if (SysCalls().unlink(path.c_str()) != 0)
        return ErrorForPath(errno, path);
    return Error();
}

Error CreateFolder(const std::string& path) {
    // The process's umask narrows 0777. Parents are not made, and a path that already exists is an
    // error.
    if (SysCalls().mkdir(path.c_str(), 0777) != 0)
        return ErrorForPath(errno, path);
    return Error();
}

Error RenameOver(const std::string& from, const std::string& to) {
    struct stat st;
    // rename would replace a read-only file without complaint, hence the same checks as in
    // DeleteFile. A failed lstat, usually because nothing is there yet, is left for rename to
    // judge.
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

// The new file sits beside the target, so a later rename stays in one folder. For "/a/b.txt" the
// name looks like "/a/.b.txt.0123abcd0000.part". `tempPath` is set only on success.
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
        // Only this error earns another name; any other ends the search at once. After 100 tries
        // the last error is returned.
        if (last.number() != kErrPathFileAccess)
            return last;
    }
    return last;
}

bool IsWritableFolder(const std::string& path) {
    // Making an entry in a folder takes both write and search permission.
    return IsExistingFolder(path) && SysCalls().access(path.c_str(), W_OK | X_OK) == 0;
}

std::string MissingFolderCause(const std::string& path) {
    std::string above = path;
    // Without this, ParentOf("/a/b/") would give back the folder itself rather than the one above
    // it.
    while (above.size() > 1 && above.back() == '/')
        above.pop_back();
    struct stat st;
    // Climbs to the nearest ancestor that exists. If "/a/f" is a file, stat on "/a/f/x" fails too,
    // so the climb reaches "/a/f" and the ENOTDIR message names it.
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

// One root holds every file system here.
std::string DrivePartOf(const std::string& path) {
    return !path.empty() && path[0] == '/' ? std::string("/") : std::string();
}

bool IsDriveRoot(std::string& text) {
    return text == "/";
}

}  // namespace harvelin::platform
