// New files given their name only once they are complete, and the named
// stand-ins that take their place where a file system cannot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors.h"
#include "file.h"
#include "folder.h"

namespace harvelin::platform {

namespace detail {
// The naming steps, declared inside the implementation only.
struct NewFileSteps;
}  // namespace detail

// The last hold on a file that a replacement took the name of. Freeing a
// file's space can cost a file system (ext4) more than writing a small file,
// and it happens when the last hold goes: kept here, it is paid where
// Release is called, by whoever waits for it least. Dropped at once on exit
// or kill; nothing can reach the file through it.
class ReplacedFile {
  public:
    ReplacedFile() = default;
    ~ReplacedFile() { Release(); }
    ReplacedFile(ReplacedFile&& other) noexcept : m_handle(other.m_handle) {
        other.m_handle = kNoHandle;
    }
    ReplacedFile& operator=(ReplacedFile&& other) noexcept {
        if (this != &other) {
            Release();
            m_handle = other.m_handle;
            other.m_handle = kNoHandle;
        }
        return *this;
    }
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    bool held() const { return m_handle != kNoHandle; }
    void Release() noexcept;

  private:
    friend class NewFile;
    NativeHandle m_handle = kNoHandle;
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
    // owner and group. With `old`, the replaced file's last hold is left
    // there, to be released later, where the file system keeps a held file
    // out of sight (not network ones, nor FUSE); else `old` is left empty.
    Error Replace(const std::string& name, bool keepOwnerAndMode, ReplacedFile* old = nullptr);
    // Drops the file; nothing of it remains.
    void Discard();

  private:
    friend struct detail::NewFileSteps;
    NativeHandle m_folder = kNoHandle;  // borrowed
    uint64_t m_device = 0;              // the folder's file system, as Folder keeps it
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

}  // namespace harvelin::platform
