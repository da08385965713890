// An open file, read and written in the engine's terms: sizes and offsets as
// 64-bit counts, times as FILETIME values, failures as Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "errors.h"
#include "file_facts.h"

namespace harvelin::platform {

namespace detail {
// The implementation's way to the system's handles; declared inside it only.
struct Handles;
}  // namespace detail

// The system's handle of an open file or folder, wide enough for any system's;
// only the implementation looks inside.
using NativeHandle = std::intptr_t;
constexpr NativeHandle kNoHandle = -1;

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

    bool isOpen() const { return m_handle != kNoHandle; }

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
    // current position, inside the kernel where the file systems allow it,
    // else through one reused 1 MiB buffer per thread. `copied` < count
    // means the source ended early.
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
    friend struct detail::Handles;
    NativeHandle m_handle = kNoHandle;
};

}  // namespace harvelin::platform
