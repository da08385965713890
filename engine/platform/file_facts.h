// The facts of a file as the platform gives them: times as FILETIME values,
// attributes as the Windows attribute word, whatever the system keeps.
#pragma once

#include <cstdint>

namespace harvelin::platform {

// FILETIME: 100-nanosecond ticks since 1601-01-01 00:00 UTC.
constexpr uint64_t kTicksTo1970 = 116444736000000000ULL;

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

}  // namespace harvelin::platform
