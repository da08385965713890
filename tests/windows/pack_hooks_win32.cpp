// The pack tests' failure injection through the Windows layer's call table:
// the same cases as on POSIX where Windows has them. The kernel's copies
// (CopyRangeFails, SpliceFails) have no Windows form and pass through.
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "pack_support.h"
#include "platform/platform.h"
#include "platform/win32/calls_win32.h"

namespace harvelin::test {

// The Hooks constructor replaces this with a fresh InjectState, so the counts and the written
// total belong to one Hooks object and not to the test before it.
InjectState g_inject;
// Atomic because opens for reading may come from several threads at once.
std::atomic<int> g_readsElsewhere{0};

namespace {

using platform::win32::Win32CallTable;

// The thread that builds Hooks, so a test must build it on the thread that packs.
std::thread::id g_packingThread;
// Guards g_victimHandles, which HookCreateFile fills and HookInformation reads.
std::mutex g_lock;
std::set<HANDLE> g_victimHandles;  // every handle opened on the victim

// The table's entries as they stood before the swap. The hooks forward through these; going
// through the table again would call the hook itself without end.
struct RealCalls {
    decltype(&::CreateFileW) createFile = nullptr;
    decltype(&::WriteFile) writeFile = nullptr;
    decltype(&::GetFileInformationByHandle) information = nullptr;
    decltype(&::LoadLibraryExW) loadLibrary = nullptr;
} g_real;

// The engine's form of a system path: no "\\?\", "/" between parts.
std::string EngineForm(const wchar_t* system) {
    // L"\\\\?\\C:\\dir\\a" becomes "C:/dir/a". No "/" is put before the drive, and the result is
    // compared byte for byte, so victim and refused must be given in this same form.
    std::wstring_view path = system;
    if (path.starts_with(L"\\\\?\\"))
        path.remove_prefix(4);
    std::string utf8;
    platform::win32::WideToUtf8(path, utf8);
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    return utf8;
}

// What happens to the victim as the second pass opens it for reading.
bool BeforeOpen(const wchar_t* system, const std::string& path, DWORD access, DWORD disposition) {
    // The two dispositions named here need a file that is already there; the others can make one.
    // The count is taken before the outcome is known, so a create that fails counts too.
    if (disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING)
        ++g_inject.creates;
    // An open that asks for writing as well, or for attributes alone, is no read and goes through
    // untouched.
    const bool reading = (access & GENERIC_READ) != 0 && (access & GENERIC_WRITE) == 0;
    if (!reading)
        return true;
    if (std::this_thread::get_id() != g_packingThread)
        ++g_readsElsewhere;
    // The test for an empty refused path keeps an unset one from matching anything.
    if ((!g_inject.refused.empty() && path == g_inject.refused) ||
        (path == g_inject.victim && g_inject.inject == Inject::RefuseOnOpen)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (path != g_inject.victim)
        return true;
    // The removal comes before the real open, which then looks for a name that has just been
    // deleted.
    if (g_inject.inject == Inject::DeleteOnOpen)
        ::DeleteFileW(system);
    if (g_inject.inject == Inject::ShrinkOnOpen || g_inject.inject == Inject::GrowOnOpen) {
        // Opened through the saved entry, so it is neither counted nor hooked. It shares
        // everything, to get along with handles already open on the victim.
        HANDLE h = g_real.createFile(system, GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        if (g_inject.inject == Inject::ShrinkOnOpen) {
            // A victim of 10 bytes keeps its first 2; when growing, the same file ends at 15, with
            // "GROWN" after its old end.
            SetFilePointer(h, 2, nullptr, FILE_BEGIN);
            SetEndOfFile(h);
        } else {
            DWORD n = 0;
            SetFilePointer(h, 0, nullptr, FILE_END);
            g_real.writeFile(h, "GROWN", 5, &n, nullptr);
        }
        // Closed before the real open, whose share mode could otherwise clash with this handle's
        // write access.
        CloseHandle(h);
    }
    return true;
}

HANDLE WINAPI HookCreateFile(const wchar_t* system, DWORD access, DWORD share,
                             SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                             HANDLE model) {
    const std::string path = EngineForm(system);
    if (!BeforeOpen(system, path, access, disposition))
        return INVALID_HANDLE_VALUE;
    HANDLE h = g_real.createFile(system, access, share, security, disposition, flags, model);
    // Handles on the victim are kept whatever access they were opened with, since the size query
    // gets a handle and no path.
    if (h != INVALID_HANDLE_VALUE && path == g_inject.victim) {
        std::lock_guard<std::mutex> held(g_lock);
        g_victimHandles.insert(h);
    }
    return h;
}

BOOL WINAPI HookInformation(HANDLE h, BY_HANDLE_FILE_INFORMATION* out) {
    // The real query runs first, so only the size is false; times and attributes stay the file's
    // own.
    if (!g_real.information(h, out))
        return FALSE;
    std::lock_guard<std::mutex> held(g_lock);
    if (g_victimHandles.count(h) != 0) {
        if (g_inject.inject == Inject::StatSays2GiB) {
            // The size is the high word times 2^32 plus the low word. With high 0 the first case
            // gives 2147483648, one more than the second case's 2147483647, the largest signed
            // 32-bit value.
            out->nFileSizeHigh = 0;
            out->nFileSizeLow = 0x80000000u;
        }
        if (g_inject.inject == Inject::StatSaysMaxInt32) {
            out->nFileSizeHigh = 0;
            out->nFileSizeLow = 0x7FFFFFFFu;
        }
    }
    return TRUE;
}

BOOL WINAPI HookWriteFile(HANDLE h, const void* data, DWORD count, DWORD* done, OVERLAPPED* at) {
    // Counted before any refusal, so the first write is number 1 and failed writes count as well.
    ++g_inject.writes;
    if (g_inject.inject == Inject::WriteBudget) {
        if (g_inject.written >= g_inject.budget) {
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
        // With a budget of 10 and 8 written, a write of 5 is cut to 2 and succeeds short; the next
        // one finds 10 of 10 used and fails as a full disk.
        const DWORD ask =
            static_cast<DWORD>(std::min<size_t>(count, g_inject.budget - g_inject.written));
        const BOOL ok = g_real.writeFile(h, data, ask, done, at);
        if (ok)
            g_inject.written += *done;
        return ok;
    }
    // Compared with >=, so once the chosen write has failed the later ones fail too, and a retry
    // does not get through.
    if ((g_inject.inject == Inject::WriteFailsFirst && g_inject.writes >= 1) ||
        (g_inject.inject == Inject::WriteFailsSecond && g_inject.writes >= 2) ||
        (g_inject.inject == Inject::WriteFailsThird && g_inject.writes >= 3)) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return g_real.writeFile(h, data, count, done, at);
}

// The search by name (the program's folder, then the system's) finds nothing.
HMODULE WINAPI HookLoadLibrary(const wchar_t* file, HANDLE reserved, DWORD flags) {
    // Only a bare name is hidden; a file given with a folder still loads.
    if (g_inject.inject == Inject::LibraryHidden &&
        std::wstring_view(file).find_first_of(L"\\/") == std::wstring_view::npos) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return g_real.loadLibrary(file, reserved, flags);
}

}  // namespace

// Held by m_swaps, so the swaps last as long as the Hooks object that owns them.
struct Hooks::Swaps {
    ScopedWin32Call<decltype(&::CreateFileW)> createFile{&Win32CallTable::CreateFileW,
                                                         HookCreateFile};
    ScopedWin32Call<decltype(&::WriteFile)> writeFile{&Win32CallTable::WriteFile, HookWriteFile};
    ScopedWin32Call<decltype(&::GetFileInformationByHandle)> information{
        &Win32CallTable::GetFileInformationByHandle, HookInformation};
    ScopedWin32Call<decltype(&::LoadLibraryExW)> loadLibrary{&Win32CallTable::LoadLibraryExW,
                                                             HookLoadLibrary};
};

Hooks::Hooks(Inject inject, std::string victim) {
    auto& t = platform::win32::Calls();
    g_inject = InjectState{};
    g_readsElsewhere = 0;
    g_packingThread = std::this_thread::get_id();
    g_victimHandles.clear();
    g_inject.inject = inject;
    g_inject.victim = std::move(victim);
    // Must come before Swaps is made: read afterwards, the table would give back the hooks. The
    // state above is also set first, so no hook runs on the values of an earlier test.
    g_real = {t.CreateFileW, t.WriteFile, t.GetFileInformationByHandle, t.LoadLibraryExW};
    m_swaps = std::make_unique<Swaps>();
}

// Defined here, where Swaps is a complete type and can be destroyed.
Hooks::~Hooks() = default;

}  // namespace harvelin::test
