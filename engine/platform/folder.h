// Folders held open, so that names are made and looked up relative to them:
// the restore's folders (Folder) and the pack's folder of the previous path
// (FolderCache).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors.h"
#include "file.h"
#include "file_facts.h"

namespace harvelin::platform {

// A folder held open. Names are made and looked up relative to it, so a
// folder renamed or replaced by a link meanwhile changes nothing.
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
    // part) beneath this one, never through a symbolic link. A link on the
    // way gives 75 (refused), a file or a missing part 76 (path not found).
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

    bool isOpen() const { return m_handle != kNoHandle; }
    void Close();

  private:
    friend struct detail::Handles;
    NativeHandle m_handle = kNoHandle;
    // Its file system as the platform layer knows it (the mount), once the
    // first new file here looked at the folder and removed the stand-ins of
    // ended runs; 0 before.
    mutable std::atomic<uint64_t> m_device{0};
};

// Whether a file made in `folder` could be given the name `name` (or, with
// `replace`, put in place of what is there) as far as a look tells, before
// anything is written: a name the file system refuses to look up (one too
// long, say) fails as naming it would, and so do a folder there and, with
// `replace`, a file NewFile::Replace refuses (its owner-write bit clear).
// Each failure carries the system's reason.
Error CheckNewName(const Folder& folder, const std::string& name, bool replace);

// The threads, of `wanted`, that pay for making files in `folder`: 1 where
// its file system makes files no faster side by side and much slower (btrfs:
// small files restored on 16 threads take two to three times as long as on
// one, whether the data waits for the disk or not), else `wanted`.
int FileMakingThreads(const Folder& folder, int wanted);

// Resolves full paths against the folder of the previous one, kept open:
// packing and restoring touch the names of one folder one after another, and
// the kernel then walks one name instead of the whole path. Results and
// errors are those of the path-based calls (53/76, 75, ...).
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
    // The held folder of `path`, opened when it is not the one held, and the
    // last part in `leaf`; kNoHandle when the path-based call must answer.
    NativeHandle FolderOf(const std::string& path, std::string& leaf);
    std::string m_folder;
    std::string m_leaf;  // reused, so a lookup allocates nothing
    NativeHandle m_handle = kNoHandle;
};

}  // namespace harvelin::platform
