// Folders held open by handle and reached level by level without following a
// junction or symbolic link, and folder listings.
#include "../platform.h"
#include "calls_win32.h"
#include "win32.h"

namespace harvelin::platform {

using namespace win32;

Error InfoOfHandle(HANDLE h, FileInfo& info);

namespace {

// Held without FILE_SHARE_DELETE: while it is open, nobody renames the folder
// or puts a link in its place.
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Windows counts a handle in its sharing checks only if it has more than attribute rights. With
// FILE_READ_ATTRIBUTES alone, the delete sharing withheld above would hold nobody off.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

Error LinkRefused() {
    return Error(kErrPathFileAccess).WithReason("a junction or symbolic link, not followed");
}

// A name handed to a folder is one part: "\" or "/" would be resolved by the
// system, ":" would name a stream of the file.
bool IsOnePart(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
}

// The handle's word tells on Windows; Wine opens what a link names even so,
// and only the look at the path itself shows the link.
bool IsReparsePoint(DWORD handleAttributes, const std::wstring& path) {
    if (handleAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return true;
    // A path whose attributes cannot be read counts as a link, so doubt ends in a refusal.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ||
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Builds the path from the one recorded when the folder was adopted, which still names the folder
// because its handle keeps it from being renamed. False for a closed folder, a name of several
// parts or bad UTF-8; `system` is then left alone.
bool NameIn(NativeHandle folder, const std::string& name, std::wstring& system) {
    std::wstring wide;
    if (folder == kNoHandle || !IsOnePart(name) || !Utf8ToWide(name, wide))
        return false;
    system = Join(PathOf(folder), wide);
    return true;
}

// Adopt closes the handle itself when the table is full, so callers must not close it after a
// failure here.
Error AdoptFolder(HANDLE h, std::wstring path, NativeHandle& out) {
    out = Adopt(h, std::move(path));
    return out == kNoHandle ? Error(kErrOutOfMemory).WithReason("too many open files") : Error();
}

// The full path the system would make of `system`, for a folder to be known by.
std::wstring FullPath(const std::wstring& system) {
    if (system.rfind(L"\\\\?\\", 0) == 0)
        return system;
    // Asked with no buffer, the call returns the length with the terminating null; the second call
    // returns it without. For "C:\dir" n is 7 and m is 6, and the resize drops the null. If the
    // current folder changed in between and the path grew, m is not below n and `system` is
    // returned unchanged.
    const DWORD n = GetFullPathNameW(system.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return system;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(system.c_str(), n, full.data(), nullptr);
    full.resize(m < n ? m : 0);
    return full.empty() ? system : full;
}

}  // namespace

Folder::~Folder() {
    Close();
}

Folder::Folder(Folder&& other) noexcept
    : m_handle(other.m_handle), m_device(other.m_device.load(std::memory_order_relaxed)) {
    // The source gives up its number, or its destructor would release a handle that now belongs
    // here.
    other.m_handle = kNoHandle;
    other.m_device.store(0, std::memory_order_relaxed);
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        m_device.store(other.m_device.load(std::memory_order_relaxed), std::memory_order_relaxed);
        other.m_handle = kNoHandle;
        other.m_device.store(0, std::memory_order_relaxed);
    }
    return *this;
}

void Folder::Close() {
    if (m_handle != kNoHandle)
        Release(m_handle);
    // Release puts the number back on the free list. Forgetting it here keeps a second Close from
    // freeing it twice, which would let two owners be given the same number.
    m_handle = kNoHandle;
    m_device.store(0, std::memory_order_relaxed);
}

Error Folder::Open(const std::string& path, Folder& out) {
    out.Close();
    std::wstring system;
    if (!SystemPath(path, system))
        return BadName();
    // Recorded as a full path, since later names are joined to it and the current folder of the
    // process may change meanwhile.
    system = FullPath(system);
    // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS. A link is followed here: the caller's
    // starting folder may be one, and only the levels OpenBeneath walks may not.
    HANDLE h = Calls().CreateFileW(system.c_str(), kFolderAccess, kFolderShare, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A missing last part comes back as "file not found"; for a folder that is reported as a
        // missing path.
        return FromWin32(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
    }
    BY_HANDLE_FILE_INFORMATION by{};
    // CreateFileW opens an ordinary file with these flags too, so the directory bit decides.
    if (!Calls().GetFileInformationByHandle(h, &by) ||
        (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(h);
        return FromWin32(ERROR_PATH_NOT_FOUND);
    }
    // "C:\dir\" is recorded as "C:\dir", while "C:\" keeps its separator, as "C:" would mean the
    // drive's current folder.
    while (system.size() > 3 && system.back() == L'\\')
        system.pop_back();
    Error e = AdoptFolder(h, std::move(system), out.m_handle);
    // One is added in 64 bits, so a volume with serial 0 is stored as 1 and 0 stays free for a
    // folder that is not open. The largest serial does not wrap.
    if (e.ok())
        out.m_device.store(static_cast<uint64_t>(by.dwVolumeSerialNumber) + 1,
                           std::memory_order_relaxed);
    return e;
}

Error Folder::OpenBeneath(std::string_view relative, Folder& out) const {
    // `out` must be another Folder than this one, whose handle would otherwise be gone before the
    // walk starts.
    out.Close();
    if (m_handle == kNoHandle)
        return Error(kErrPathNotFound);
    if (relative.empty())
        return Error(kErrBadFileName);
    std::wstring path = PathOf(m_handle);
    HANDLE held = INVALID_HANDLE_VALUE;  // the level before, held until the next is open
    DWORD serial = 0;
    size_t start = 0;
    // With "a/b" the passes take "a" (start 0, end 1) and "b" (start 2, end 3), and start 4 ends
    // the loop. The "<=" gives "a/" a last pass with an empty name, which IsOnePart refuses, as it
    // does for "a//b" and "/a".
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        std::wstring part;
        const std::string name(relative.substr(start, end - start));
        if (!IsOnePart(name) || !Utf8ToWide(name, part)) {
            if (held != INVALID_HANDLE_VALUE)
                CloseHandle(held);
            return Error(kErrBadFileName);
        }
        path = Join(path, part);
        // Each level opened as what it is, never as what a reparse point names.
        HANDLE h =
            Calls().CreateFileW(path.c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        Error e;
        BY_HANDLE_FILE_INFORMATION by{};
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            // These three all mean there is no such folder, so they share one error number while
            // the system's own text is kept as the reason.
            e = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                        code == ERROR_DIRECTORY
                    ? Error(kErrPathNotFound).WithReason(FromWin32(code).reason())
                    : FromWin32(code);
        } else if (!Calls().GetFileInformationByHandle(h, &by)) {
            e = LastError();
        } else if (IsReparsePoint(by.dwFileAttributes, path)) {
            // Looked at before the directory bit, so that a link to a file is reported as a link
            // and not as a missing path.
            e = LinkRefused();
        } else if ((by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            e = Error(kErrPathNotFound).WithReason(FromWin32(ERROR_DIRECTORY).reason());
        }
        // The level above is let go only once the next has been opened and examined. Closed
        // sooner, it could be renamed or replaced by a link between the two opens. The first level
        // is covered by this folder's own handle.
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        // Cleared because the failure return below, or the next pass, must not find a handle
        // already closed.
        held = INVALID_HANDLE_VALUE;
        if (e.failed()) {
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
            return e;
        }
        held = h;
        serial = by.dwVolumeSerialNumber;
        start = end + 1;
    }
    // `relative` is not empty, so at least one pass has run and `held` is the open last level.
    Error e = AdoptFolder(held, std::move(path), out.m_handle);
    if (e.ok())
        out.m_device.store(static_cast<uint64_t>(serial) + 1, std::memory_order_relaxed);
    return e;
}

Error Folder::MakeFolder(const std::string& name) const {
    std::wstring system;
    if (!NameIn(m_handle, name, system))
        return Error(kErrBadFileName);
    // Makes one level only. A name that exists already is an error too, reported as
    // kErrPathFileAccess.
    if (!Calls().CreateDirectoryW(system.c_str(), nullptr))
        return LastError();
    return Error();
}

Error Folder::Stat(const std::string& name, FileInfo& info) const {
    std::wstring system;
    if (!NameIn(m_handle, name, system))
        return Error(kErrBadFileName);
    // Asks for attributes only, which succeeds even while another program holds the file without
    // sharing it. Links are followed, so the facts are those of the target.
    HANDLE h = Calls().CreateFileW(system.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return LastError();
    Error e = InfoOfHandle(h, info);
    CloseHandle(h);
    return e;
}

bool Folder::HasFile(const std::string& name) const {
    std::wstring system;
    if (!NameIn(m_handle, name, system))
        return false;
    // The attributes are those of the name itself, so a link to a file counts as a file even when
    // its target is gone. A failed look, for whatever cause, answers false.
    const DWORD attributes = GetFileAttributesW(system.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Error Folder::OpenToOverwrite(const std::string& name, File& out) const {
    std::wstring system;
    if (!NameIn(m_handle, name, system))
        return Error(kErrBadFileName);
    out = File();
    if (IsReadOnly(system))
        return FromWin32(ERROR_ACCESS_DENIED);
    // Opened without truncating: the content must survive until the checks below have passed.
    // OPEN_EXISTING creates nothing, and a link is opened as itself so that it can be recognised.
    HANDLE h = Calls().CreateFileW(system.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return LastError();
    BY_HANDLE_FILE_INFORMATION by{};
    if (!Calls().GetFileInformationByHandle(h, &by) ||
        IsReparsePoint(by.dwFileAttributes, system) ||
        (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return Error(kErrPathFileAccess);
    }
    // A new handle stands at offset 0, so this cuts the file to no length.
    if (!SetEndOfFile(h)) {
        Error e = LastError();
        CloseHandle(h);
        return e;
    }
    const NativeHandle number = Adopt(h);
    // When the table is full the number is kNoHandle: `out` stays closed, and Adopt has already
    // closed the handle.
    detail::Handles::Set(out, number);
    return number == kNoHandle ? Error(kErrOutOfMemory) : Error();
}

// ---- listings ----

namespace {

// Every name of the folder as the system lists it, "." and ".." included.
Error ListNames(const std::string& path, std::vector<FolderEntry>& entries, std::wstring& folder) {
    entries.clear();
    if (!SystemPath(path, folder))
        return BadName();
    WIN32_FIND_DATAW found;
    // FindExInfoBasic leaves out the short 8.3 names, which nothing here reads, and the large
    // fetch saves round trips on big folders.
    HANDLE find = FindFirstFileExW(Join(folder, L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // An empty drive root has no "." to list.
        if (code == ERROR_FILE_NOT_FOUND)
            return Error();
        return FromWin32(code == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : code);
    }
    // The opening call has already filled `found` with the first name, so the body runs before the
    // first FindNextFileW.
    do {
        entries.emplace_back();
        entries.back().name = EnginePath(found.cFileName);
    } while (FindNextFileW(find, &found));
    // Read before FindClose, which may replace it. Any code but "no more files" means the listing
    // broke off, and `entries` then holds the names read so far.
    const DWORD code = GetLastError();
    FindClose(find);
    return code == ERROR_NO_MORE_FILES ? Error() : FromWin32(code);
}

}  // namespace

// NTFS lists a folder in name order already; other file systems (FAT, and
// Wine's view of a Linux one) do not, so the order is made here as on Linux.
Error ListFolder(const std::string& path, std::vector<FolderEntry>& entries) {
    std::wstring folder;
    Error e = ListNames(path, entries, folder);
    SortByName(entries);
    return e;
}

Error ListFolderInfo(const std::string& path, std::vector<FolderEntry>& entries) {
    std::wstring folder;
    Error e = ListNames(path, entries, folder);
    // "/C:/dir" becomes "/C:/dir/", while "/" and an empty path are used as they stand.
    const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
    for (FolderEntry& entry : entries) {
        if (entry.name == "." || entry.name == "..")
            continue;
        // Links followed, and the change time the open file's stamp is made of.
        entry.statError = StatPath(prefix + entry.name, entry.info);
        // A name that cannot be examined, such as one deleted since it was listed, carries its own
        // error and does not fail the listing.
        if (entry.statError.failed())
            entry.statError.WithPath(prefix + entry.name);
    }
    SortByName(entries);
    return e;
}

}  // namespace harvelin::platform
