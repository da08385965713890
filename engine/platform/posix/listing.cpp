// A folder's names read through the system's listing, then put in name order.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "inside.h"
#include "listing.h"

namespace harvelin::platform {

// Reads a folder into the caller's vector, which is emptied first, then closes the listing and
// sorts by name. ListFolderInfo also asks statx about each entry but "." and "..", and keeps a
// failure in that entry. When reading breaks off midway, the entries so far stay, sorted, beside
// the returned error.
Error ListFolder(const std::string& path, std::vector<FolderEntry>& entries) {
    entries.clear();
    DirOwner dir(SysCalls().opendir(path.c_str()));
    if (dir == nullptr)
        return ErrorForPath(errno, path);
    errno = 0;
    while (struct dirent* ent = SysCalls().readdir(dir.get())) {
        entries.emplace_back();
        entries.back().name = ent->d_name;
        errno = 0;
    }
    int err = errno;
    dir.reset();
    SortByName(entries);
    if (err != 0)
        return ErrorFromErrno(err);
    return Error();
}

Error ListFolderInfo(const std::string& path, std::vector<FolderEntry>& entries) {
    entries.clear();
    DirOwner dir(SysCalls().opendir(path.c_str()));
    if (dir == nullptr)
        return ErrorForPath(errno, path);
    // Owned by `dir`: valid until the reset below and not to be closed separately.
    const int fd = ::dirfd(dir.get());
    const std::string folder = path.empty() || path.back() == '/' ? path : path + "/";
    errno = 0;
    int err = 0;
    while (struct dirent* ent = SysCalls().readdir(dir.get())) {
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
        // readdir returns null both at the end and on failure; only an errno zeroed before the
        // call tells them apart.
        errno = 0;
    }
    err = errno;
    dir.reset();
    SortByName(entries);
    if (err != 0)
        return ErrorFromErrno(err);
    return Error();
}

}  // namespace harvelin::platform
