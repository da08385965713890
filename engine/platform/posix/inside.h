// What the POSIX implementation's files share: the way to the handles the
// public classes keep, the owner of an open listing, and the steps every
// call on a path takes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "errors.h"
#include "file.h"
#include "file_facts.h"
#include "folder.h"
#include "sys_calls.h"

namespace harvelin::platform {

namespace detail {

// A descriptor is the native handle here.
struct Handles {
    static int Fd(const File& file) { return static_cast<int>(file.m_handle); }
    static int Fd(const Folder& folder) { return static_cast<int>(folder.m_handle); }
    static void Set(File& file, int fd) { file.m_handle = fd; }
    static void Set(Folder& folder, int fd) { folder.m_handle = fd; }
    static std::atomic<uint64_t>& Device(const Folder& folder) { return folder.m_device; }
};

}  // namespace detail

inline int FdOf(const File& file) {
    return detail::Handles::Fd(file);
}
inline int FdOf(const Folder& folder) {
    return detail::Handles::Fd(folder);
}

// An open listing, closed through the table whatever leaves the scope.
struct DirCloser {
    void operator()(DIR* dir) const { SysCalls().closedir(dir); }
};
using DirOwner = std::unique_ptr<DIR, DirCloser>;

// Retries interrupted calls, the only failure that is not a real failure.
template <class F>
auto Retry(F f) {
    decltype(f()) r;
    do {
        r = f();
    } while (r < 0 && errno == EINTR);
    return r;
}

std::string ParentOf(const std::string& path);
// ENOENT means 53 when the folder holding the path exists and 76 otherwise.
Error ErrorForPath(int err, const std::string& path);

// A name handed to a folder is one part: a "/" inside would be resolved by
// the system, through any link on the way.
inline bool IsOnePart(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos;
}

// The open file `fd` as `out`, when it is a regular file; else it is closed
// and refused (75). Only regular files have contents to read.
Error AdoptReadable(int fd, File& out);
// Writes all `count` bytes, whatever the kernel takes per call.
Error WriteAll(int fd, const void* buf, size_t count, size_t& written);

uint64_t ChangeStampOf(int64_t changeSeconds, uint32_t changeNanoseconds, int64_t writeSeconds,
                       uint32_t writeNanoseconds);

constexpr unsigned kInfoMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_ATIME |
                               STATX_MTIME | STATX_CTIME | STATX_BTIME;
// `name` is the last part of the path, for the hidden bit.
void InfoFromStatx(const struct statx& sx, const std::string& name, FileInfo& info);

}  // namespace harvelin::platform
