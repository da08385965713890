// The facts of a path and the calls on a path: times, attributes, deleting,
// making folders, renaming, and what the process knows of itself.
#include <string_view>

#include "../platform.h"
#include "calls_win32.h"
#include "win32.h"

namespace harvelin::platform {

using namespace win32;

namespace {

// Turns an engine path into a system one with SystemPath, then makes a direct Windows call or
// opens a short-lived handle, and reports failure as an Error, false or an empty result. File
// facts pass through StatPath, which opens the path and hands the handle to InfoOfHandle;
// GetFileTimes and FolderCache::Stat build on it. The existence checks need only the attribute
// word and go through AttributesOf. These answers describe one moment, so another process can
// change the path before the caller acts on them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The bits SetAttributes lets through. Others, such as the directory bit, describe what a file is
// and cannot be set through the attribute call.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Opens the path for its facts only, links followed; folders too.
HANDLE OpenForFacts(const std::wstring& system, DWORD access) {
    // Without FILE_FLAG_BACKUP_SEMANTICS the open fails for a folder. Sharing everything keeps
    // this brief handle from shutting out other users of the file.
    return Calls().CreateFileW(system.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

// Reads every fact of an open handle: the attribute word as the file system
// keeps it, the three times, the volume and file index, the change time.
Error InfoOfHandle(HANDLE h, FileInfo& info) {
    BY_HANDLE_FILE_INFORMATION by{};
    FILE_BASIC_INFO basic{};
    // Two calls are needed: size, volume and file index come only from the first, the change time
    // only from the second. If either fails, `info` is left untouched.
    if (!Calls().GetFileInformationByHandle(h, &by) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return LastError();
    info.attributes = by.dwFileAttributes;
    info.isDirectory = (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.isRegular = !info.isDirectory && (by.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    info.size = info.isDirectory
                    ? 0
                    : static_cast<int64_t>((static_cast<uint64_t>(by.nFileSizeHigh) << 32) |
                                           by.nFileSizeLow);
    info.device = by.dwVolumeSerialNumber;
    // The index identifies a file only within its volume, so compare it together with `device`.
    info.inode = (static_cast<uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
    info.times.creation = Ticks(by.ftCreationTime);
    info.times.lastAccess = Ticks(by.ftLastAccessTime);
    info.times.lastWrite = Ticks(by.ftLastWriteTime);
    // A stamp to compare for equality, not a time. Multiplying one side by an odd constant keeps
    // equal change and write times from cancelling: a plain XOR would give 0 for each such file.
    info.changeStamp = Ticks(basic.ChangeTime) ^ (Ticks(basic.LastWriteTime) * 0x9E3779B97F4A7C15u);
    return Error();
}

Error StatPath(const std::string& path, FileInfo& info) {
    std::wstring system;
    if (!SystemPath(path, system))
        return BadName();
    // Asking for attributes alone lets the open succeed even where another process holds the file
    // without sharing its data.
    HANDLE h = OpenForFacts(system, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE)
        return LastError();
    Error e = InfoOfHandle(h, info);
    CloseHandle(h);
    return e;
}

namespace {

DWORD AttributesOf(const std::string& path) {
    std::wstring system;
    // An unusable path and a failed lookup give the same value, so callers cannot tell them apart
    // and should not read the last error for a cause.
    if (path.empty() || !SystemPath(path, system))
        return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(system.c_str());
}

}  // namespace

// False also covers a path whose attributes could not be read, so it does not prove that the name
// is free.
bool IsExistingFile(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsExistingFolder(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// `times` is written only on success.
Error GetFileTimes(const std::string& path, FileTimes& times) {
    FileInfo info;
    Error e = StatPath(path, info);
    if (e.ok())
        times = info.times;
    return e;
}

Error GetAttributes(const std::string& path, uint32_t& attributes) {
    std::wstring system;
    if (!SystemPath(path, system))
        return BadName();
    // Unlike StatPath, this call does not follow a symbolic link: it gives the attribute word of
    // the link itself.
    const DWORD word = GetFileAttributesW(system.c_str());
    if (word == INVALID_FILE_ATTRIBUTES)
        return LastError();
    attributes = word;
    return Error();
}

Error SetFileTimes(const std::string& path, const FileTimes& times) {
    std::wstring system;
    if (!SystemPath(path, system))
        return BadName();
    HANDLE h = OpenForFacts(system, FILE_WRITE_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE)
        return LastError();
    const FILETIME creation = ToFileTime(times.creation);
    const FILETIME access = ToFileTime(times.lastAccess);
    const FILETIME write = ToFileTime(times.lastWrite);
    // The error is recorded before CloseHandle runs, as a later call may overwrite the thread's
    // last error.
    Error e;
    // A zero time means "leave as it is" and is passed as null. With creation 0, last access 0 and
    // a last write set, only the last write changes.
    if (!SetFileTime(h, times.creation != 0 ? &creation : nullptr,
                     times.lastAccess != 0 ? &access : nullptr,
                     times.lastWrite != 0 ? &write : nullptr))
        e = LastError();
    CloseHandle(h);
    return e;
}

Error SetAttributes(const std::string& path, uint32_t attributes) {
    std::wstring system;
    if (!SystemPath(path, system))
        return BadName();
    // Unsettable bits are dropped without an error: 0x11 (directory, read-only) becomes 0x01. If
    // nothing remains, FILE_ATTRIBUTE_NORMAL is sent, which is how Windows spells "no attributes".
    DWORD word = attributes & kSettable;
    if (!SetFileAttributesW(system.c_str(), word == 0 ? FILE_ATTRIBUTE_NORMAL : word))
        return LastError();
    return Error();
}

Error DeleteFile(const std::string& path) {
    std::wstring system;
    if (!SystemPath(path, system))
        return BadName();
    // Tested first, so a read-only file is refused without a delete being tried.
    if (IsReadOnly(system))
        return FromWin32(ERROR_ACCESS_DENIED);
    if (!Calls().DeleteFileW(system.c_str()))
        return LastError();
    return Error();
}

Error CreateFolder(const std::string& path) {
    std::wstring system;
    if (!SystemPath(path, system))
        return BadName();
    // Makes only the last folder of the path: the ones above must exist, and a name already taken
    // is an error. The null argument gives the folder its parent's inheritable security.
    if (!Calls().CreateDirectoryW(system.c_str(), nullptr))
        return LastError();
    return Error();
}

Error RenameOver(const std::string& from, const std::string& to) {
    std::wstring source;
    std::wstring target;
    if (!SystemPath(from, source) || !SystemPath(to, target))
        return BadName();
    // A folder or read-only file as target is refused before anything moves. A failed lookup is
    // let through, since a missing target is the ordinary case and the move reports other trouble
    // itself.
    const DWORD existing = GetFileAttributesW(target.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES &&
        (existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return FromWin32(ERROR_ACCESS_DENIED);
    // Copying is not allowed by the flags, so a rename to another volume fails instead of turning
    // into a copy and delete.
    if (!Calls().MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return LastError();
    return Error();
}

// Creates a new file in the target's own folder, so that a later RenameOver stays on one volume.
// "out/data.bin" splits into "out/" and "data.bin" and yields "out/.data.bin.", twelve hex digits
// and ".part". `tempPath` is set only on success; removing or renaming the file is left to the
// caller.
Error CreateTempSibling(const std::string& target, std::string& tempPath, File& out) {
    const size_t slash = target.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    Error last;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The attempt number is part of the last four digits, so the 100 tries differ there even
        // within one clock tick. Process id 1000 at attempt 2 gives 31002, written 791a.
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%08lx%04x.part", GetTickCount(),
                      static_cast<unsigned>(GetCurrentProcessId() * 31u + attempt) & 0xffffu);
        const std::string candidate = folder + "." + base + suffix;
        last = File::CreateNew(candidate, out);
        if (last.ok()) {
            tempPath = candidate;
            return last;
        }
        // Only this error is worth another name; any other ends the search at once. After the last
        // try the caller gets this same error.
        if (last.number() != kErrPathFileAccess)
            return last;
    }
    return last;
}

// ---- FolderCache ----
// Windows resolves a path inside the kernel's own cache of names, so the
// cache answers through the path-based calls and holds nothing.

FolderCache::~FolderCache() {
    Reset();
}

void FolderCache::Reset() {
    m_folder.clear();
}

// There is no folder handle to offer, and the second string is left as it was.
NativeHandle FolderCache::FolderOf(const std::string&, std::string&) {
    return kNoHandle;
}

Error FolderCache::Stat(const std::string& path, FileInfo& info) {
    return StatPath(path, info);
}

bool FolderCache::IsExistingFile(const std::string& path) {
    // The qualifier is needed: the bare name would find this member and recurse without end.
    return platform::IsExistingFile(path);
}

Error FolderCache::OpenRead(const std::string& path, File& out) {
    return File::OpenRead(path, out);
}

Error FolderCache::CreateNew(const std::string& path, File& out) {
    return File::CreateNew(path, out);
}

// ---- drives ----

std::string DrivePartOf(const std::string& path) {
    // Cuts after the first ":/": "C:/a/b" gives "C:/" and "/C:/a" gives "/C:/". A path without one
    // gives an empty string.
    const size_t colon = path.find(":/");
    return colon == std::string::npos ? std::string() : path.substr(0, colon + 2);
}

namespace {

// A drive root as it is compared: no leading "/", "/" for "\", upper case.
std::string RootKey(std::string_view text) {
    if (!text.empty() && text[0] == '/')
        text.remove_prefix(1);
    std::string key(text);
    for (char& c : key) {
        if (c == '\\')
            c = '/';
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return key;
}

}  // namespace

// Completes `text` in place, and the change stays even when the answer is false. "c" becomes
// "c:/", whose key "C:/" equals that of the system's "C:\".
bool IsDriveRoot(std::string& text) {
    if (text.empty())
        return false;
    if (text.size() == 1)
        text += ":/";
    else if (text.back() == ':')
        text += "/";
    else if (text.size() < 2 || (text.compare(text.size() - 2, 2, ":/") != 0 &&
                                 text.compare(text.size() - 2, 2, ":\\") != 0))
        return false;
    // The list of roots ("C:\" and so on, each ended by a NUL, an empty one
    // last) fits in the longest buffer the call takes.
    std::wstring roots(32767, L'\0');
    // On success the count leaves out the final NUL; a count as large as the buffer or larger
    // means the list did not fit.
    const DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
    if (n == 0 || n >= roots.size())
        return false;
    const std::string key = RootKey(text);
    // Steps from NUL to NUL. With drives C and D the count is 8 and the roots start at 0 and 4;
    // the next start, 8, ends the loop.
    for (size_t start = 0; start < n && roots[start] != L'\0';) {
        const size_t end = roots.find(L'\0', start);
        std::string root;
        if (WideToUtf8(std::wstring_view(roots).substr(start, end - start), root) &&
            RootKey(root) == key)
            return true;
        start = end + 1;
    }
    return false;
}

// ---- the process ----

std::string ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::string();
        // A cut-off name returns the full buffer size, so only a smaller count proves the name
        // complete. Otherwise the buffer doubles, 260 to 520 and so on.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L'\\');
    if (slash != std::wstring::npos)
        path.resize(slash);
    return EnginePath(path);
}

int ProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // Counts the processors this process may run on, not those the machine has. An unreadable or
    // empty mask counts as 1, so the result is at least 1.
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return 1;
    int count = 0;
    // Each step clears the lowest set bit: 1011, 1010, 1000, 0 makes three.
    for (; process != 0; process &= process - 1)
        ++count;
    return count;
}

bool IsWritableFolder(const std::string& path) {
    std::wstring system;
    if (!SystemPath(path, system))
        return false;
    // Creating a file is the real test, as attributes do not show access rights or a
    // write-protected volume. Only a taken probe name leads to another try.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::wstring probe =
            Join(system, L".hv-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(attempt) + L".tmp");
        // Delete-on-close makes the system remove the probe, even if the process dies before
        // closing it.
        HANDLE h = Calls().CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

// Climbs to the nearest existing ancestor and says why nothing can be made there. For "C:/a/b/c"
// with only "C:/a" present, "C:/a/b" is skipped and "C:/a" is judged. The full path itself is not
// looked at, and an empty result means no cause was found.
std::string MissingFolderCause(const std::string& path) {
    std::string above = path;
    while (!above.empty()) {
        const size_t slash = above.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return std::string();
        above.resize(slash);
        const DWORD attributes = AttributesOf(above);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            continue;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return FromWin32(ERROR_DIRECTORY).reason() + ": " + above;
        if (!IsWritableFolder(above))
            return FromWin32(ERROR_ACCESS_DENIED).reason() + ": " + above;
        return std::string();
    }
    return std::string();
}

// The last part of the user's security identifier: the number the system
// tells its accounts apart by on one machine.
unsigned CurrentUserId() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return 0;
    unsigned id = 0;
    // Aligned because it is read as a TOKEN_USER, which holds a pointer. The identifier it points
    // to lies in this same buffer.
    alignas(8) unsigned char buffer[256];
    DWORD length = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
        const UCHAR count = *GetSidSubAuthorityCount(sid);
        // For S-1-5-18 the last part is 18. An id of 0 is also what a failed query returns.
        if (count > 0)
            id = *GetSidSubAuthority(sid, count - 1u);
    }
    CloseHandle(token);
    return id;
}

// %APPDATA%, the folder Windows gives each user's settings.
std::string UserConfigFolder() {
    wchar_t value[MAX_PATH * 2];
    const DWORD n = GetEnvironmentVariableW(L"APPDATA", value, MAX_PATH * 2);
    // A value too long for the buffer returns the size needed instead of the length, hence the
    // upper check.
    if (n == 0 || n >= MAX_PATH * 2)
        return std::string();
    const std::wstring_view folder(value, n);
    // Accepts only a path that starts with a drive; a network path has a backslash in second place
    // and gives an empty string.
    if (folder.size() < 3 || folder[1] != L':')
        return std::string();
    return EnginePath(folder);
}

// ---- libraries ----

namespace {

// The engine names a library as the POSIX build does, "lib<name>.so"; on
// Windows it is "<name>.dll".
std::string WindowsLibraryName(const std::string& fileOrPath) {
    const size_t slash = fileOrPath.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string_view file(fileOrPath);
    file.remove_prefix(start);
    // "plugins/libfoo.so" becomes "plugins/foo.dll". The length test demands at least one letter
    // between prefix and ending, so "lib.so" passes unchanged, as does "libfoo.so.1".
    if (file.size() > 6 && file.substr(0, 3) == "lib" && file.substr(file.size() - 3) == ".so")
        return fileOrPath.substr(0, start) + std::string(file.substr(3, file.size() - 6)) + ".dll";
    return fileOrPath;
}

}  // namespace

void* LoadLibrary(const std::string& fileOrPath) {
    std::wstring system;
    if (!SystemPath(WindowsLibraryName(fileOrPath), system))
        return nullptr;
    // Decides both the check below and the search flags. For a path, the altered search also looks
    // for the library's own dependencies in its folder.
    const bool bare = system.find(L'\\') == std::wstring::npos;
    // A path is loaded only where the file is: LoadLibrary would otherwise
    // look the bare file name up along the search path.
    if (!bare && GetFileAttributesW(system.c_str()) == INVALID_FILE_ATTRIBUTES)
        return nullptr;
    // Keeps Windows from showing an error box when a load fails, so the caller just gets null. The
    // mode belongs to the whole process, so the previous one is put back right after the load.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // A bare name is looked for in the program's folder and the system's,
    // never in the current folder.
    HMODULE module = Calls().LoadLibraryExW(
        system.c_str(), nullptr,
        bare ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS : LOAD_WITH_ALTERED_SEARCH_PATH);
    SetErrorMode(previous);
    return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* library, const char* name) {
    // Lets the result of a failed LoadLibrary be passed straight in. A name the library does not
    // export gives null too.
    if (library == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace harvelin::platform
