// New files given their name only once complete. Each is written as a hidden
// temporary in its target folder whose delete disposition is set from the
// start, so the system removes it when its handle closes: on failure, on
// Ctrl+C and when the process is killed. Naming clears the disposition and
// renames the open file by its handle, with or without replacing.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "../platform.h"
#include "calls_win32.h"
#include "win32.h"

namespace harvelin::platform {

using namespace win32;

namespace {

constexpr DWORD kTemporaryMarks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY;

bool SetDeleteDisposition(HANDLE h, bool remove) {
    // Its one member is spelt as a macro by the system headers.
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove ? TRUE : FALSE)};
    return Calls().SetFileInformationByHandle(h, FileDispositionInfo, &disposition,
                                              sizeof disposition) != 0;
}

// The name as the rename call takes it: the object manager's form of a full
// path, "\??\C:\dir\name" or "\??\UNC\host\share\name".
std::wstring NtPath(const std::wstring& system) {
    if (system.rfind(L"\\\\?\\", 0) == 0)
        return L"\\??\\" + system.substr(4);
    if (system.rfind(L"\\\\", 0) == 0)
        return L"\\??\\UNC\\" + system.substr(2);
    return L"\\??\\" + system;
}

// Renames the open file; ERROR_ALREADY_EXISTS when `replace` is false and
// the name is taken.
bool RenameHandle(HANDLE h, const std::wstring& target, bool replace) {
    const std::wstring name = NtPath(target);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
    return Calls().SetFileInformationByHandle(h, FileRenameInfo, info,
                                              static_cast<DWORD>(buffer.size())) != 0;
}

// Reserved by Windows in any name.
bool IsWindowsName(const std::wstring& name) {
    if (name.empty() || name.size() > 255 || name == L"." || name == L"..")
        return false;
    for (wchar_t c : name) {
        if (c < 0x20 || std::wcschr(L"<>:\"/\\|?*", c) != nullptr)
            return false;
    }
    return true;
}

uint64_t ProcessStart(HANDLE process) {
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user))
        return 0;
    return Ticks(creation);
}

std::atomic<unsigned> g_counter{0};

}  // namespace

NewFile::~NewFile() {
    Discard();
}

NewFile::NewFile(NewFile&& other) noexcept
    : m_folder(other.m_folder),
      m_device(other.m_device),
      m_file(std::move(other.m_file)),
      m_slot(other.m_slot) {
    std::memcpy(m_tempName, other.m_tempName, sizeof m_tempName);
    other.m_folder = kNoHandle;
    other.m_tempName[0] = '\0';
    other.m_slot = -1;
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        Discard();
        m_folder = other.m_folder;
        m_device = other.m_device;
        m_file = std::move(other.m_file);
        m_slot = other.m_slot;
        std::memcpy(m_tempName, other.m_tempName, sizeof m_tempName);
        other.m_folder = kNoHandle;
        other.m_tempName[0] = '\0';
        other.m_slot = -1;
    }
    return *this;
}

// Closing the handle of a file not yet named removes it: its delete
// disposition is still set.
void NewFile::Discard() {
    m_file.Close();
    m_folder = kNoHandle;
}

Error NewFile::Prepare(const Folder& folder, NewFile& out) {
    out.Discard();
    if (!folder.isOpen())
        return Error(kErrPathNotFound);
    const std::wstring& folderPath = PathOf(detail::Handles::Number(folder));
    std::wstring mark;
    Utf8ToWide(ProcessMark(), mark);
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t number[16];
        std::swprintf(number, 16, L"%x", g_counter.fetch_add(1, std::memory_order_relaxed));
        const std::wstring path = Join(folderPath, L".hv" + mark + L"-" + number + L".tmp");
        HANDLE h = Calls().CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, CREATE_NEW, kTemporaryMarks, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
                continue;
            return FromWin32(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
        }
        if (!SetDeleteDisposition(h, true)) {
            Error e = LastError();
            CloseHandle(h);
            Calls().DeleteFileW(path.c_str());
            return e;
        }
        const NativeHandle adopted = Adopt(h);
        if (adopted == kNoHandle)
            return Error(kErrOutOfMemory).WithReason("too many open files");
        detail::Handles::Set(out.m_file, adopted);
        SetTemporaryMarks(adopted, true);
        out.m_folder = detail::Handles::Number(folder);
        out.m_device = detail::Handles::Device(folder).load(std::memory_order_relaxed);
        return Error();
    }
    return Error(kErrPathFileAccess);
}

Error NewFile::Name(const std::string& name) {
    std::wstring wide;
    if (m_folder == kNoHandle || !m_file.isOpen())
        return Error(kErrPathNotFound);
    if (!Utf8ToWide(name, wide) || !IsWindowsName(wide))
        return Error(kErrBadFileName);
    const HANDLE h = HandleOf(detail::Handles::Number(m_file));
    if (!SetDeleteDisposition(h, false))
        return LastError();
    if (!RenameHandle(h, Join(PathOf(m_folder), wide), false)) {
        const DWORD code = GetLastError();
        SetDeleteDisposition(h, true);
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
            return Error(kErrFileExists);
        return FromWin32(code);
    }
    // The temporary's own marks go; attributes the file was given stay.
    if (HasTemporaryMarks(detail::Handles::Number(m_file))) {
        FILE_BASIC_INFO plain{};
        plain.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        Calls().SetFileInformationByHandle(h, FileBasicInfo, &plain, sizeof plain);
        SetTemporaryMarks(detail::Handles::Number(m_file), false);
    }
    m_folder = kNoHandle;
    return Error();
}

// A replacement here keeps no hold on the old file.
void ReplacedFile::Release() noexcept {
    if (m_handle != kNoHandle)
        CloseHandle(HandleOf(m_handle));
    m_handle = kNoHandle;
}

Error NewFile::Replace(const std::string& name, bool keepOwnerAndMode, ReplacedFile*) {
    std::wstring wide;
    if (m_folder == kNoHandle || !m_file.isOpen())
        return Error(kErrPathNotFound);
    if (!Utf8ToWide(name, wide) || !IsWindowsName(wide))
        return Error(kErrBadFileName);
    const std::wstring target = Join(PathOf(m_folder), wide);
    const DWORD old = GetFileAttributesW(target.c_str());
    if (old != INVALID_FILE_ATTRIBUTES &&
        (old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return FromWin32(ERROR_ACCESS_DENIED);
    const HANDLE h = HandleOf(detail::Handles::Number(m_file));
    const bool marked = HasTemporaryMarks(detail::Handles::Number(m_file));
    if (!SetDeleteDisposition(h, false))
        return LastError();
    if (!RenameHandle(h, target, true)) {
        const DWORD code = GetLastError();
        SetDeleteDisposition(h, true);
        return FromWin32(code);
    }
    if (marked) {
        // The replaced file's attribute word (hidden, system, ...) stays
        // with its name where nothing else is restored.
        FILE_BASIC_INFO plain{};
        plain.FileAttributes =
            keepOwnerAndMode && old != INVALID_FILE_ATTRIBUTES
                ? (old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED))
                : FILE_ATTRIBUTE_ARCHIVE;
        if (plain.FileAttributes == 0)
            plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        Calls().SetFileInformationByHandle(h, FileBasicInfo, &plain, sizeof plain);
        SetTemporaryMarks(detail::Handles::Number(m_file), false);
    }
    m_folder = kNoHandle;
    return Error();
}

Error CheckNewName(const Folder& folder, const std::string& name, bool replace) {
    std::wstring wide;
    if (!Utf8ToWide(name, wide) || !IsWindowsName(wide))
        return FromWin32(ERROR_INVALID_NAME);
    if (!folder.isOpen())
        return Error(kErrPathNotFound);
    const DWORD attributes =
        GetFileAttributesW(Join(PathOf(detail::Handles::Number(folder)), wide).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Error()
                                                                            : FromWin32(code);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (replace && (attributes & FILE_ATTRIBUTE_READONLY) != 0))
        return FromWin32(ERROR_ACCESS_DENIED);
    return Error();
}

// "<pid>-<creation time>-0": the creation time tells the process from a later
// one given the same id; Windows has one process space, hence the 0.
std::string ProcessMark() {
    static const std::string mark = [] {
        char text[64];
        std::snprintf(text, sizeof text, "%lu-%llu-0",
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long long>(ProcessStart(GetCurrentProcess())));
        return std::string(text);
    }();
    return mark;
}

namespace {

bool TakeNumber(std::string_view& text, int base, unsigned long long& value) {
    size_t i = 0;
    value = 0;
    while (i < text.size() && i < 20) {
        const char c = text[i];
        int digit = c >= '0' && c <= '9'                 ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                         : -1;
        if (digit < 0)
            break;
        value = value * static_cast<unsigned long long>(base) + static_cast<unsigned>(digit);
        ++i;
    }
    text.remove_prefix(i);
    return i > 0;
}

bool TakeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

bool ParseMark(std::string_view& text, unsigned long long& pid, unsigned long long& start,
               unsigned long long& space) {
    return TakeNumber(text, 10, pid) && TakeChar(text, '-') && TakeNumber(text, 10, start) &&
           TakeChar(text, '-') && TakeNumber(text, 10, space);
}

}  // namespace

bool IsMarkOfEndedProcess(std::string_view text) {
    unsigned long long pid = 0, start = 0, space = 0;
    if (!ParseMark(text, pid, start, space) || !text.empty() || space != 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    const bool ended = ProcessStart(process) != start ||
                       (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE);
    CloseHandle(process);
    return ended;
}

bool IsStandInName(std::string_view name) {
    unsigned long long pid = 0, start = 0, space = 0, number = 0;
    if (name.size() < 8 || name.substr(0, 3) != ".hv" || name.substr(name.size() - 4) != ".tmp")
        return false;
    name = name.substr(3, name.size() - 7);
    return ParseMark(name, pid, start, space) && TakeChar(name, '-') &&
           TakeNumber(name, 16, number) && name.empty();
}

// Nothing is learnt per file system on Windows: every one renames.
void ForgetRefusals() {}

// Every temporary is removed by the system when its handle closes, also when
// the process ends by a signal or is killed; nothing is left to remove here.
void RemoveTemporaryFiles() noexcept {}

// NTFS makes files side by side; no Windows file system has been measured
// to do otherwise.
int FileMakingThreads(const Folder&, int wanted) {
    return wanted;
}

}  // namespace harvelin::platform
