// Open files: handles kept in the table, each with the position its
// sequential calls use, so every read and write names its offset and ReadAt
// never disturbs a Read beside it.
#include <algorithm>
#include <memory>

#include "../platform.h"
#include "calls_win32.h"
#include "win32.h"

namespace harvelin::platform {

using namespace win32;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One call moves at most this much, well inside a DWORD.
constexpr size_t kMostPerCall = size_t{1} << 30;

OVERLAPPED At(int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return at;
}

Error ReadSome(HANDLE h, void* buf, size_t count, int64_t offset, size_t& got) {
    got = 0;
    auto* p = static_cast<char*>(buf);
    while (got < count) {
        OVERLAPPED at = At(offset + static_cast<int64_t>(got));
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min(count - got, kMostPerCall));
        if (!Calls().ReadFile(h, p + got, ask, &n, &at)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF)
                break;
            return FromWin32(code);
        }
        if (n == 0)
            break;
        got += n;
    }
    return Error();
}

Error WriteSome(HANDLE h, const void* buf, size_t count, int64_t offset, size_t& written) {
    written = 0;
    const auto* p = static_cast<const char*>(buf);
    while (written < count) {
        OVERLAPPED at = At(offset + static_cast<int64_t>(written));
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min(count - written, kMostPerCall));
        if (!Calls().WriteFile(h, p + written, ask, &n, &at))
            return LastError();
        if (n == 0)
            return Error(kErrDiskFull);
        written += n;
    }
    return Error();
}

// A regular file opened with `access` and `disposition`; a folder, a device or
// a pipe is refused as the POSIX build refuses them (75).
Error OpenHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags,
                 HANDLE& out) {
    std::wstring system;
    if (!SystemPath(path, system))
        return BadName();
    if ((access & GENERIC_WRITE) != 0 && disposition != CREATE_NEW && IsReadOnly(system))
        return FromWin32(ERROR_ACCESS_DENIED);
    HANDLE h = Calls().CreateFileW(system.c_str(), access, kShareAll, nullptr, disposition, flags,
                                   nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A folder opened as a file is "access denied" on Windows as well.
        return FromWin32(code);
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return Error(kErrPathFileAccess).WithReason("not a regular file");
    }
    out = h;
    return Error();
}

Error Adopted(HANDLE h, NativeHandle& number) {
    number = Adopt(h);
    return number == kNoHandle ? Error(kErrOutOfMemory).WithReason("too many open files") : Error();
}

char* CopyBuffer() {
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer.reset(new char[size_t{1} << 20]);
    return buffer.get();
}

}  // namespace

File::~File() {
    Close();
}

File::File(File&& other) noexcept : m_handle(other.m_handle) {
    other.m_handle = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        other.m_handle = kNoHandle;
    }
    return *this;
}

Error File::OpenRead(const std::string& path, File& out) {
    out = File();
    HANDLE h = INVALID_HANDLE_VALUE;
    Error e = OpenHandle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, h);
    return e.failed() ? e : Adopted(h, out.m_handle);
}

Error File::CreateWrite(const std::string& path, File& out) {
    out = File();
    HANDLE h = INVALID_HANDLE_VALUE;
    // OPEN_ALWAYS and then emptied: CREATE_ALWAYS refuses an existing hidden
    // file unless told its attributes. A read-only file is refused (75).
    Error e = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, h);
    if (e.failed())
        return e;
    if (!SetEndOfFile(h)) {
        e = LastError();
        CloseHandle(h);
        return e;
    }
    return Adopted(h, out.m_handle);
}

Error File::CreateNew(const std::string& path, File& out) {
    out = File();
    HANDLE h = INVALID_HANDLE_VALUE;
    Error e = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, h);
    return e.failed() ? e : Adopted(h, out.m_handle);
}

Error File::Read(void* buf, size_t count, size_t& got) {
    Error e = ReadSome(HandleOf(m_handle), buf, count, PositionOf(m_handle), got);
    PositionOf(m_handle) += static_cast<int64_t>(got);
    return e;
}

Error File::ReadAt(void* buf, size_t count, int64_t offset, size_t& got) {
    return ReadSome(HandleOf(m_handle), buf, count, offset, got);
}

Error File::Write(const void* buf, size_t count) {
    size_t written = 0;
    return Write(buf, count, written);
}

Error File::Write(const void* buf, size_t count, size_t& written) {
    Error e = WriteSome(HandleOf(m_handle), buf, count, PositionOf(m_handle), written);
    PositionOf(m_handle) += static_cast<int64_t>(written);
    return e;
}

Error File::Skip(int64_t count) {
    if (count > 0)
        PositionOf(m_handle) += count;
    return Error();
}

Error File::Seek(int64_t offset) {
    if (offset < 0)
        return Error(kErrBadFileName);
    PositionOf(m_handle) = offset;
    return Error();
}

Error File::Size(int64_t& size) {
    LARGE_INTEGER length{};
    if (!Calls().GetFileSizeEx(HandleOf(m_handle), &length))
        return LastError();
    size = length.QuadPart;
    return Error();
}

Error File::Stamp(uint64_t& changeStamp, int64_t& size) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(HandleOf(m_handle), FileBasicInfo, &basic, sizeof basic))
        return LastError();
    // Either time alone changes the stamp: the odd factor is one-to-one.
    changeStamp = Ticks(basic.ChangeTime) ^ (Ticks(basic.LastWriteTime) * 0x9E3779B97F4A7C15u);
    return Size(size);
}

Error File::CopyFrom(File& from, int64_t count, int64_t& copied) {
    copied = 0;
    char* buffer = CopyBuffer();
    constexpr int64_t kBuffer = int64_t{1} << 20;
    while (copied < count) {
        size_t got = 0;
        Error e = from.Read(buffer, static_cast<size_t>(std::min(kBuffer, count - copied)), got);
        if (e.failed())
            return e;
        if (got == 0)
            break;
        e = Write(buffer, got);
        if (e.failed())
            return e;
        copied += static_cast<int64_t>(got);
    }
    return Error();
}

Error File::SetTimes(const FileTimes& times) {
    // Windows keeps a settable creation time; 0 leaves a time as it is.
    const FILETIME creation = ToFileTime(times.creation);
    const FILETIME access = ToFileTime(times.lastAccess);
    const FILETIME write = ToFileTime(times.lastWrite);
    if (!SetFileTime(HandleOf(m_handle), times.creation != 0 ? &creation : nullptr,
                     times.lastAccess != 0 ? &access : nullptr,
                     times.lastWrite != 0 ? &write : nullptr))
        return LastError();
    return Error();
}

namespace {

// The bits SetFileAttributes takes; the rest of the word is the system's.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

Error File::SetAttributes(uint32_t attributes) {
    SetTemporaryMarks(m_handle, false);
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = attributes & kSettable;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!Calls().SetFileInformationByHandle(HandleOf(m_handle), FileBasicInfo, &basic,
                                            sizeof basic))
        return LastError();
    return Error();
}

void File::StartWriteback() {}

Error File::SyncData() {
    if (!FlushFileBuffers(HandleOf(m_handle)))
        return LastError();
    return Error();
}

// Flushing a whole volume needs an administrator; the file's own flush is what
// a user's process can ask for.
Error File::SyncFileSystem() {
    return SyncData();
}

Error File::Close() {
    if (m_handle == kNoHandle)
        return Error();
    const NativeHandle number = m_handle;
    m_handle = kNoHandle;
    if (!Release(number))
        return LastError();
    return Error();
}

}  // namespace harvelin::platform
