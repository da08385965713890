// What Harvelin needs from the operating system, in its own terms. A public
// layer: the engine builds on it and calls the system only through it, and the
// window and the command line use it too where the engine has no word of its
// own (the facts of a path, the open archive the directory reader reads, the
// program's folder). Every call below goes through SysCalls(), so a test can
// make any of them fail.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"

struct open_how;
struct statx;
struct timespec;

namespace harvelin::platform {

// The system calls the layer makes. Tests swap single entries (ScopedSysCall in
// the tests) to inject disk-full, refused deletes, missing libraries and so on.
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
};
SysCallTable& SysCalls();

// FILETIME: 100-nanosecond ticks since 1601-01-01 00:00 UTC.
constexpr uint64_t kTicksTo1970 = 116444736000000000ULL;
uint64_t TimespecToFileTime(const struct timespec& ts);
struct timespec FileTimeToTimespec(uint64_t fileTime);

struct FileTimes {
    uint64_t creation = 0;
    uint64_t lastAccess = 0;
    uint64_t lastWrite = 0;
};

// Windows attribute bits that have a Linux meaning here.
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

// An open file. Closes itself; Close() reports the error a late write-back gives.
class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static Error OpenRead(const std::string& path, File& out);
    // Creates the file, or empties it when it exists (mode 0666 less umask).
    static Error CreateWrite(const std::string& path, File& out);
    // Creates a new file that must not exist yet.
    static Error CreateNew(const std::string& path, File& out);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Reads up to `count` bytes; `got` < count only at the end of the file.
    Error Read(void* buf, size_t count, size_t& got);
    // As Read, from `offset`, leaving the file's position where it was: any
    // number of threads may read one file so at once.
    Error ReadAt(void* buf, size_t count, int64_t offset, size_t& got);
    Error Write(const void* buf, size_t count);
    // As Write, and how many bytes went out before a failure.
    Error Write(const void* buf, size_t count, size_t& written);
    Error Skip(int64_t count);
    // Moves to an absolute offset from the start of the file.
    Error Seek(int64_t offset);
    Error Size(int64_t& size);
    // The open file's change stamp (as FileInfo::changeStamp gives it) and size.
    Error Stamp(uint64_t& changeStamp, int64_t& size);
    // Copies `count` bytes from `from`'s current position to this file's
    // current position, inside the kernel: copy_file_range when the two
    // positions lie alike within a page, else splice through one reused pipe
    // per thread (copy_file_range then splits every page, and a user buffer
    // leaves one of its two copies misaligned). Where the file systems allow
    // neither, one reused 1 MiB buffer per thread carries the bytes.
    // `copied` < count means the source ended early.
    Error CopyFrom(File& from, int64_t count, int64_t& copied);
    // Last access and last write of the open file; a birth time cannot be set.
    Error SetTimes(const FileTimes& times);
    // As SetAttributes, on the open file.
    Error SetAttributes(uint32_t attributes);
    // Starts writing the file's data to the disk and returns at once; a
    // hint, so a refusal is no failure.
    void StartWriteback();
    // Returns once the file's data, and what is needed to read it back
    // (its size), is on the disk.
    Error SyncData();
    // Returns once everything written to the file system holding this file
    // is on the disk.
    Error SyncFileSystem();
    Error Close();

  private:
    friend class FolderCache;
    friend class Folder;
    friend class NewFile;
    int m_fd = -1;
};

struct FileInfo {
    bool isDirectory = false;
    bool isRegular = false;
    int64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    FileTimes times;
    uint32_t attributes = 0;
    // The change and modification times in one value: a write, a truncation
    // or a new time on the file changes it (two changes of both times at
    // once give the old value by a 2^-64 chance).
    uint64_t changeStamp = 0;
};

// Follows links; times and attributes as GetFileTimes and GetAttributes give
// them, in one call. ENOENT with a missing folder on the way gives 76, else 53.
Error StatPath(const std::string& path, FileInfo& info);
// True when the path exists, following links, and is not a folder.
bool IsExistingFile(const std::string& path);
bool IsExistingFolder(const std::string& path);

// The times of a file: birth time where the file system keeps one, else the
// last-write time; last access; last write.
Error GetFileTimes(const std::string& path, FileTimes& times);
// Read-only (1) when the owner may not write, hidden (2) for a dot name,
// archive (32) for a regular file, directory (16) for a folder.
Error GetAttributes(const std::string& path, uint32_t& attributes);
// Sets last access and last write; a birth time cannot be set on Linux.
Error SetFileTimes(const std::string& path, const FileTimes& times);
// Read-only clears every write bit, no read-only gives the owner write again.
Error SetAttributes(const std::string& path, uint32_t attributes);

// Refuses (75) to delete a file whose owner-write bit is clear, as Windows
// refuses a read-only file, also for root.
Error DeleteFile(const std::string& path);
// An existing name gives 75, as Windows does.
Error CreateFolder(const std::string& path);
// Replaces `to` atomically; refused (75) when `to` is a read-only file.
Error RenameOver(const std::string& from, const std::string& to);
// A new, empty, unique file beside `target` (same folder), for writing.
Error CreateTempSibling(const std::string& target, std::string& tempPath, File& out);

// A folder held open by descriptor. Names are made and looked up relative to
// it, so a folder renamed or replaced by a link meanwhile changes nothing.
class Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The folder the user named, links followed. A missing folder gives 76.
    static Error Open(const std::string& path, Folder& out);

    // The folder `relative` ("/" between its parts; no empty, "." or ".."
    // part) beneath this one, never through a symbolic link: openat2 with
    // RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or part by part with O_NOFOLLOW
    // where the kernel lacks it. A link on the way gives 75 (refused), a file
    // or a missing part 76 (path not found).
    Error OpenBeneath(std::string_view relative, Folder& out) const;
    // Creates the folder `name` here; a name taken already gives 75.
    Error MakeFolder(const std::string& name) const;
    // As StatPath for `name` here (links followed).
    Error Stat(const std::string& name, FileInfo& info) const;
    // FileExists for `name` here: it exists, links followed, and is no folder.
    bool HasFile(const std::string& name) const;
    // The existing file `name` here, emptied for writing in place; never
    // through a link (75).
    Error OpenToOverwrite(const std::string& name, File& out) const;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void Close();

  private:
    friend class NewFile;
    int m_fd = -1;
    // Its file system as the platform layer knows it (the mount), once the
    // first new file here looked at the folder and removed the stand-ins of
    // ended runs; 0 before.
    mutable std::atomic<uint64_t> m_device{0};
};

// A file written as an unnamed file in its folder (O_TMPFILE) and given its
// name only once it is complete, so a run stopped at any moment, even by
// kill -9 or a power cut, leaves nothing under any name. Where the file
// system refuses unnamed files, a named stand-in (see IsStandInName) takes
// its place; it is removed on failure and on SIGINT, SIGTERM and SIGHUP (see
// RemoveTemporaryFiles), and after kill -9 or a power cut by the next run
// that makes a file in that folder.
//
// Naming steps down to what the folder's file system offers, learnt once per
// file system: a rename that replaces nothing, else a link; where a file has
// one name only (FAT) or nothing renames, the name is made and the bytes
// copied into it, as the design writes a file (removed on failure or signal;
// kill -9 leaves it part-written). A replacement is a rename over the old
// file, or there the old file emptied and written.
//
// Preparing and naming are separate steps, so files can be prepared in any
// order and named in entry order. The folder must stay open until the file is
// named or discarded.
class NewFile {
  public:
    NewFile() = default;
    ~NewFile();
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // An empty file for writing in `folder` (mode 0666 less umask).
    static Error Prepare(const Folder& folder, NewFile& out);
    File& file() { return m_file; }
    // True when a named stand-in holds the file (see RemoveTemporaryFiles).
    bool isStandIn() const { return m_tempName[0] != '\0'; }
    // Its folder's file system, one value per mount; 0 or ~0 when unknown.
    uint64_t fileSystem() const { return m_device; }

    // Gives the file the new name `name`; fails with 58 (and replaces
    // nothing) when the name exists, even when it appeared a moment ago.
    Error Name(const std::string& name);
    // Puts the file in place of the existing `name` atomically, through a
    // short temporary name; refused (75) when `name` is a folder or a file
    // whose owner-write bit is clear. With `keepOwnerAndMode` the file takes
    // the old file's permission bits and, where the process may set them, its
    // owner and group.
    Error Replace(const std::string& name, bool keepOwnerAndMode);
    // Drops the file; nothing of it remains.
    void Discard();

  private:
    Error Link(const char* name);
    Error NameStandIn(const std::string& name);
    Error WriteAnew(const std::string& name);
    Error CopyInto(const std::string& name, File& target, int slot);
    uint32_t LearnLinks();
    int m_folder = -1;      // borrowed
    uint64_t m_device = 0;  // the folder's file system, as Folder keeps it
    File m_file;
    char m_tempName[64]{};  // the named stand-in's name, "" for an unnamed file
    int m_slot = -1;        // its place among the files a signal removes
};

// This process as part of a name, "<pid>-<start>-<pid namespace>": the start
// (in clock ticks since boot) tells it from a later process given the same
// pid, so a later run can tell whether the one that made the name has ended.
std::string ProcessMark();
// True when `mark`, as ProcessMark makes it, names a process of this pid
// namespace that has ended. A mark of another namespace cannot be judged
// here: false.
bool IsMarkOfEndedProcess(std::string_view mark);
// True exactly for the name of a named stand-in: ".hv", a process mark, "-",
// a hexadecimal number, ".tmp". A pack never stores such a file, and a run
// that makes a file in a folder removes those of ended processes there.
bool IsStandInName(std::string_view name);
// Forgets what each file system was found to refuse, which is otherwise
// learnt once per process: for a test whose refusals were its own.
void ForgetRefusals();

// Removes every named temporary file of the process that is not yet in
// place. Async-signal-safe: a handler of one's own (a graceful SIGINT, say)
// may call it. Until the program sets a handler of its own, the first named
// temporary file installs one for SIGINT, SIGTERM and SIGHUP that calls this
// and then ends the process as the signal asks.
void RemoveTemporaryFiles() noexcept;

struct FolderEntry {
    std::string name;
    // Filled only by ListFolderInfo; `statError` is the failure to read them.
    FileInfo info;
    Error statError;
};
// The order Windows lists a folder in on NTFS, which Linux file systems do not
// keep (readdir gives hash order): names compared by their UTF-16 code units
// after simple uppercase mapping, then, for names equal so (a.txt beside
// A.TXT, which NTFS cannot hold together), by their bytes.
bool NameOrderBefore(const std::string& a, const std::string& b);
// The UTF-16 code units that order compares first. A byte that is not part of
// well-formed UTF-8 stands for itself as 0xDC00 + the byte.
std::u16string NameOrderKey(const std::string& name);
// Sorts a folder's entries into that order.
void SortByName(std::vector<FolderEntry>& entries);

// The names in a folder in name order (NameOrderBefore), "." and ".."
// included as the system delivers them.
Error ListFolder(const std::string& path, std::vector<FolderEntry>& entries);
// As ListFolder, and each entry's FileInfo (links followed), read afresh
// relative to the open folder so the kernel walks one name per entry. "." and
// ".." get no FileInfo. A failing entry keeps its error and the listing goes on.
Error ListFolderInfo(const std::string& path, std::vector<FolderEntry>& entries);

// Resolves full paths against the folder of the previous one, kept open by
// descriptor: packing and restoring touch the names of one folder one after
// another, and the kernel then walks one name instead of the whole path.
// Results and errors are those of the path-based calls (53/76, 75, ...).
//
// The folder is known by its path text. While a folder is held, renaming or
// replacing it (or a folder above it) makes the cache answer from the folder
// it opened, not from what the path names now: call Reset() after any such
// change. A name missing in the held folder is looked up again by full path,
// so a removed or replaced folder never yields a false "not found". Paths
// without a folder part, or ending in "/", are passed to the path-based calls.
class FolderCache {
  public:
    FolderCache() = default;
    ~FolderCache();
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;

    // As StatPath (follows links), with the birth time in times.creation.
    Error Stat(const std::string& path, FileInfo& info);
    bool IsExistingFile(const std::string& path);
    Error OpenRead(const std::string& path, File& out);
    Error CreateNew(const std::string& path, File& out);
    // Forgets the folder held open (call after creating or renaming folders
    // that a cached path may now name differently).
    void Reset();

  private:
    int FolderFd(const std::string& path, std::string& leaf, Error& error);
    std::string m_folder;
    std::string m_leaf;  // reused, so a lookup allocates nothing
    int m_fd = -1;
};

// The folder of the running program, without a trailing "/" except at "/".
std::string ProgramFolder();

// The processors the process may run on (its affinity mask), at least 1.
int ProcessorCount();

// True when the running user may create and replace files in the folder.
bool IsWritableFolder(const std::string& path);
// Why the missing folder `path` could not be made, by a look at the nearest
// folder above it that exists: "Read-only file system: /mnt" or
// "Permission denied: /srv" when it cannot take a new folder, "Not a
// directory: ..." when a file stands there; "" when nothing tells.
std::string MissingFolderCause(const std::string& path);
// Whether a file made in `folder` could be given the name `name` (or, with
// `replace`, put in place of what is there) as far as a look tells, before
// anything is written: a name the file system refuses to look up (one too
// long, say) fails as naming it would, and so do a folder there and, with
// `replace`, a file NewFile::Replace refuses (its owner-write bit clear).
// Each failure carries the system's reason.
Error CheckNewName(const Folder& folder, const std::string& name, bool replace);
// The user the process runs as (its effective user id).
unsigned CurrentUserId();
// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config; "" when neither is known.
std::string UserConfigFolder();

// A library by absolute path or by the loader's standard search; null when missing.
void* LoadLibrary(const std::string& fileOrPath);
void* FindSymbol(void* library, const char* name);

}  // namespace harvelin::platform
