// The parts of the engine tests' support that do not stand on POSIX, for the
// Windows build: temporary folders, whole-file reads and writes through the
// wide calls (so names in any script work); the byte helpers are in
// support/bytes.cpp, shared with Linux. Forked held children and system-call swaps have no Windows
// form.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "fakes.h"
#include "platform/win32/win32.h"

namespace harvelin::test {

namespace {

// Throws on a name that cannot be converted, so that no helper goes on to act on an empty or
// partial path.
std::wstring Wide(const std::string& path) {
    std::wstring system;
    if (!platform::win32::SystemPath(path, system))
        throw std::runtime_error("not UTF-8: " + path);
    return system;
}

// Empties the folder before removing it, since RemoveDirectoryW takes only empty folders. Failures
// are passed over, so whatever cannot be deleted stays behind without a report.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(platform::win32::Join(folder, L"*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = platform::win32::Join(folder, name);
            // DeleteFileW refuses a read-only file, which MakeReadOnly and the engine's own
            // attributes can leave here.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            // A link to a folder is not entered, or the files it leads to would be deleted too. It
            // falls to the branch below, where DeleteFileW fails on it and RemoveDirectoryW
            // removes the link alone.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveTree(path);
            else if (!DeleteFileW(path.c_str()))
                RemoveDirectoryW(path.c_str());
        } while (FindNextFileW(find, &found));
        // Closed before the folder is removed, because an open search handle would keep it in
        // place.
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

// An empty value removes the variable here.
void SetEnv(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
}

void UnsetEnv(const char* name) {
    _putenv_s(name, "");
}

ScopedThreads::ScopedThreads(int threads) {
    SetEnv("HARVELIN_THREADS", std::to_string(threads));
}

// Removes the variable outright; a value set before the object was made does not come back.
ScopedThreads::~ScopedThreads() {
    UnsetEnv("HARVELIN_THREADS");
}

// "C:/Users/.../harvelin-test-N": the drive form with "/", which the engine,
// the platform layer and std::filesystem all read alike.
TempDir::TempDir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0)
        throw std::runtime_error("no temporary folder");
    // CreateDirectoryW fails on a name that exists, so success means the folder is new and this
    // object's own. The process id keeps parallel runs apart, and at tick 5000 the attempts use
    // 5000, 5001 and so on up to 5999.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        // n leaves out the closing null, and the temporary path already ends in a backslash, so
        // the name follows directly.
        const std::wstring folder = std::wstring(base, n) + L"harvelin-test-" +
                                    std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(GetTickCount() + attempt);
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            std::string utf8;
            platform::win32::WideToUtf8(folder, utf8);
            // Safe byte by byte: in UTF-8 a backslash's value never occurs inside a longer
            // character.
            for (char& c : utf8)
                c = c == '\\' ? '/' : c;
            m_path = utf8;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    RemoveTree(Wide(m_path));
}

namespace {

// A FILETIME counts in units of 100 nanoseconds, split into two halves: high 1 and low 2 give
// 4294967298. FileTimeOf undoes this, its first cast keeping just the low 32 bits.
uint64_t Ticks(const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME FileTimeOf(uint64_t ticks) {
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

OnDisk LookAt(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
        throw std::runtime_error("cannot look at " + path);
    OnDisk facts;
    facts.creation = Ticks(data.ftCreationTime);
    facts.lastAccess = Ticks(data.ftLastAccessTime);
    facts.lastWrite = Ticks(data.ftLastWriteTime);
    facts.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return facts;
}

void SetTimesOf(const std::string& path, uint64_t lastAccess, uint64_t lastWrite) {
    // The right to write attributes is all SetFileTime needs, and it is granted on read-only files
    // too. The backup flag lets the same call open a folder, and full sharing lets it work beside
    // other open handles.
    HANDLE file = CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path);
    const FILETIME access = FileTimeOf(lastAccess), write = FileTimeOf(lastWrite);
    // The null leaves the creation time as it is. The result is kept so that the handle is closed
    // before the throw.
    const bool ok = SetFileTime(file, nullptr, &access, &write);
    CloseHandle(file);
    if (!ok)
        throw std::runtime_error("cannot set the times of " + path);
}

namespace {

// SetFileAttributesW replaces the whole set, so the present attributes are read first and the new
// one is added to them; a hidden file made read-only stays hidden.
void AddAttribute(const std::string& path, DWORD attribute) {
    const std::wstring wide = Wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesW(wide.c_str(), attributes | attribute))
        throw std::runtime_error("cannot change the attributes of " + path);
}

}  // namespace

void MakeReadOnly(const std::string& path) {
    AddAttribute(path, FILE_ATTRIBUTE_READONLY);
}

void MakeHidden(const std::string& path) {
    AddAttribute(path, FILE_ATTRIBUTE_HIDDEN);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // Binary mode, or each "\n" would be written as "\r\n".
    FILE* out = _wfopen(Wide(path).c_str(), L"wb");
    if (out == nullptr)
        throw std::runtime_error("cannot write " + path);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose stands first so that it runs even after a short write; it also reports buffered bytes
    // that could not be flushed.
    if (std::fclose(out) != 0 || !ok)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
    // In text mode "\r\n" would shrink to "\n" and a Ctrl+Z byte would end the read early.
    FILE* in = _wfopen(Wide(path).c_str(), L"rb");
    if (in == nullptr)
        throw std::runtime_error("cannot read " + path);
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        bytes.append(buffer, n);
    std::fclose(in);
    return bytes;
}

}  // namespace harvelin::test
