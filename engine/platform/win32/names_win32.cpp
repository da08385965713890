/*
 * Translates between the engine's terms and those of Windows: UTF-8 paths with "/" and UTF-16
 * paths with "\", 64-bit times and FILETIME, system error codes and engine errors. SystemPath
 * prepares a path on its way to a system call, and EnginePath turns a name the system returned
 * back into the engine's form. Text going in is converted strictly, so a malformed path is refused
 * before any call is made. Failures pass through FromWin32, which picks the engine's number and
 * adds the system's message as the reason.
 */
#include "win32.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "../platform.h"

namespace harvelin::platform {

namespace win32 {

namespace {

// Converts with `flags` (which make it strict) into `out`; false on any
// failure, an empty input included only as success.
bool ToWide(UINT codePage, DWORD flags, std::string_view in, std::wstring& out) {
    out.clear();
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (in.empty())
        return true;
    // The first call only measures; the second fills the string and must write the same count.
    const int n =
        MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), out.data(),
                               n) == n;
}

}  // namespace

bool Utf8ToWide(std::string_view utf8, std::wstring& wide) {
    // Without MB_ERR_INVALID_CHARS bad bytes would turn into U+FFFD, and two different names could
    // become one.
    return ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, wide);
}

bool WideToUtf8(std::wstring_view wide, std::string& utf8) {
    utf8.clear();
    if (wide.empty())
        return true;
    const int length = static_cast<int>(wide.size());
    // WC_ERR_INVALID_CHARS makes a lone surrogate fail; EnginePath relies on that to notice such
    // names.
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr,
                                      0, nullptr, nullptr);
    if (n <= 0)
        return false;
    utf8.resize(static_cast<size_t>(n));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, utf8.data(), n,
                               nullptr, nullptr) == n;
}

namespace {

bool IsLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The plain form stops short of MAX_PATH; beyond it "\\?\" takes the path as
// it stands, so it must be whole already (no "." or ".." parts, no "/").
constexpr size_t kPlainPathMost = MAX_PATH - 12;

}  // namespace

bool SystemPath(const std::string& path, std::wstring& system) {
    std::wstring wide;
    if (!Utf8ToWide(path, wide))
        return false;
    // "/C:/dir" is the drive path C:\dir; "//host/share" stays a share.
    if (wide.size() >= 3 && wide[0] == L'/' && IsLetter(wide[1]) && wide[2] == L':' &&
        (wide.size() == 3 || wide[3] == L'/'))
        wide.erase(0, 1);
    system.clear();
    system.reserve(wide.size() + 8);
    // "//host//share/x" becomes "\\host\share\x": the separator at index 1 is kept as the start of
    // a share, and a later doubled one is dropped.
    for (size_t i = 0; i < wide.size(); ++i) {
        wchar_t c = wide[i] == L'/' ? L'\\' : wide[i];
        // One separator where the engine joined two, except at a share's start.
        if (c == L'\\' && i > 1 && !system.empty() && system.back() == L'\\')
            continue;
        system.push_back(c);
    }
    // "C:" alone means the current folder of that drive; the root needs its separator.
    if (system.size() == 2 && IsLetter(system[0]) && system[1] == L':')
        system.push_back(L'\\');
    // MAX_PATH is 260, so the prefix starts at 248 characters, the limit CreateDirectoryW sets for
    // a plain path. "C:\..." gains "\\?\", and "\\host\share\..." becomes
    // "\\?\UNC\host\share\...". A long relative path matches neither case and stays as it is.
    if (system.size() >= kPlainPathMost) {
        if (system.size() >= 3 && IsLetter(system[0]) && system[1] == L':' && system[2] == L'\\')
            system.insert(0, L"\\\\?\\");
        else if (system.rfind(L"\\\\", 0) == 0 && system.rfind(L"\\\\?\\", 0) != 0)
            system.replace(0, 2, L"\\\\?\\UNC\\");
    }
    return true;
}

std::string EnginePath(std::wstring_view system) {
    if (system.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        std::wstring share = L"\\\\";
        // The prefix is 8 characters long, so "\\?\UNC\host\share" goes round again as
        // "\\host\share" and ends as "//host/share".
        share.append(system.substr(8));
        return EnginePath(share);
    }
    if (system.rfind(L"\\\\?\\", 0) == 0)
        system.remove_prefix(4);
    std::string utf8;
    if (!WideToUtf8(system, utf8)) {
        // A name the system holds that is no UTF-16: shown with U+FFFD, which
        // no archive can store, so it is refused as a name that cannot be.
        const int length = static_cast<int>(system.size());
        const int n =
            WideCharToMultiByte(CP_UTF8, 0, system.data(), length, nullptr, 0, nullptr, nullptr);
        utf8.resize(static_cast<size_t>(std::max(n, 0)));
        WideCharToMultiByte(CP_UTF8, 0, system.data(), length, utf8.data(), n, nullptr, nullptr);
    }
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    // The reverse of what SystemPath does to a drive: "C:\dir" has become "C:/dir" and now turns
    // into "/C:/dir". "C:\" passes through "/C:/", 4 characters, and loses its last one.
    if (utf8.size() >= 2 && IsLetter(static_cast<wchar_t>(utf8[0])) && utf8[1] == ':') {
        utf8.insert(0, 1, '/');
        // The root of a drive is "/C:", as "/" is the root of a POSIX path.
        if (utf8.size() == 4 && utf8[3] == '/')
            utf8.pop_back();
    }
    return utf8;
}

std::wstring Join(const std::wstring& folder, std::wstring_view name) {
    std::wstring joined = folder;
    // "C:\" with "a" gives "C:\a", not a doubled separator, and an empty folder gives the bare
    // name.
    if (!joined.empty() && joined.back() != L'\\')
        joined.push_back(L'\\');
    joined.append(name);
    return joined;
}

uint64_t Ticks(const FILETIME& time) {
    // Put together from its halves because a FILETIME need not be aligned as a 64-bit integer is.
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME ToFileTime(uint64_t ticks) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

uint64_t Ticks(const LARGE_INTEGER& time) {
    return static_cast<uint64_t>(time.QuadPart);
}

namespace {

// Many codes share one number, so the reason text is what tells them apart: a file in use, one
// that exists already and a folder that is not empty all become kErrPathFileAccess.
int NumberFor(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS:
            return kErrNone;
        case ERROR_FILE_NOT_FOUND:
            return kErrFileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_DIRECTORY:
            return kErrPathNotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
        case ERROR_DIR_NOT_EMPTY:
        case ERROR_WRITE_PROTECT:
        case ERROR_DELETE_PENDING:
        case ERROR_CANT_ACCESS_FILE:
        case ERROR_CANT_RESOLVE_FILENAME:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_NOT_SAME_DEVICE:
            return kErrPathFileAccess;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_FILE_TOO_LARGE:
            return kErrDiskFull;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return kErrOutOfMemory;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_NO_UNICODE_TRANSLATION:
            return kErrBadFileName;
        case ERROR_ARITHMETIC_OVERFLOW:
            return kErrOverflow;
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_IO_DEVICE:
        case ERROR_NOT_READY:
            return kErrDeviceIo;
        case ERROR_HANDLE_EOF:
            return kErrPastEndOfFile;
        default:
            return kErrGeneric;
    }
}

std::string SystemText(DWORD code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores the address of its own buffer in
    // `text`, hence the cast and the LocalFree below. Inserts are ignored because no arguments are
    // passed for a "%1" in the message.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string utf8;
    if (n > 0 && text != nullptr) {
        std::wstring_view view(text, n);
        // "Access is denied." with its line break becomes "Access is denied".
        while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' ||
                                 view.back() == L' ' || view.back() == L'.'))
            view.remove_suffix(1);
        WideToUtf8(view, utf8);
    }
    if (text != nullptr)
        LocalFree(text);
    // Reached when the system has no message for the code, or when its text could not be
    // converted.
    if (utf8.empty())
        utf8 = "system error " + std::to_string(code);
    return utf8;
}

}  // namespace

Error FromWin32(DWORD code) {
    Error error(NumberFor(code));
    // ERROR_SUCCESS gives an Error that has not failed, and so no reason.
    if (error.failed())
        error.WithReason(SystemText(code));
    return error;
}

bool IsReadOnly(const std::wstring& system) {
    const DWORD attributes = GetFileAttributesW(system.c_str());
    // A folder's read-only bit does not stop writing inside it, so folders answer false. So does a
    // missing path, which leaves the open that follows to report it.
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
               FILE_ATTRIBUTE_READONLY;
}

Error BadName() {
    // Fits every false from SystemPath, whose one way to fail is the UTF-8 conversion.
    return Error(kErrBadFileName).WithReason("not UTF-8 text");
}

}  // namespace win32

}  // namespace harvelin::platform

namespace harvelin {

Error ErrorFromLastError() {
    // Call it straight after the failing call, before another system call can replace the thread's
    // error code.
    return platform::win32::LastError();
}

}  // namespace harvelin
