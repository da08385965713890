// The console calls of the command line on Windows: standard error written
// as UTF-16 to a console (WriteConsoleW) and in the ANSI code page when
// redirected, answers and the password read from the console, Ctrl+C and
// Ctrl+Break as a cancel request, and paths in the engine's form.
#include "console_win32.h"

#include <io.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "commands.h"
#include "console.h"

namespace {

bool Utf8ToWide(std::string_view utf8, std::wstring& wide) {
    wide.clear();
    if (utf8.empty())
        return true;
    const int length = static_cast<int>(utf8.size());
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (n <= 0)
        return false;
    wide.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(),
                               n) == n;
}

// A lone surrogate, which no UTF-8 holds, becomes U+FFFD.
void WideToUtf8(std::wstring_view wide, std::string& utf8) {
    utf8.clear();
    if (wide.empty())
        return;
    const int length = static_cast<int>(wide.size());
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return;
    utf8.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), n, nullptr, nullptr);
}

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

std::atomic<void (*)(int)> g_interrupt{nullptr};

BOOL WINAPI OnConsoleControl(DWORD event) {
    return harvelin::cli::TakeControlEvent(event);
}

void EndBySignal(int signal) {
    std::_Exit(128 + signal);
}

bool IsConsole(HANDLE h, DWORD& mode) {
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

}  // namespace

int sigaction(int number, const struct sigaction* action, struct sigaction* previous) {
    if (number != SIGINT) {
        if (action != nullptr)
            ::signal(number, action->sa_handler == SIG_DFL ? EndBySignal : action->sa_handler);
        return 0;
    }
    void (*old)(int) = g_interrupt.load();
    if (previous != nullptr) {
        *previous = {};
        previous->sa_handler = old == nullptr ? SIG_DFL : old;
    }
    if (action == nullptr)
        return 0;
    if (action->sa_handler == SIG_DFL || action->sa_handler == SIG_IGN) {
        g_interrupt.store(nullptr);
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
        // raise() and a Ctrl+C from now on end the program as the signal does.
        ::signal(SIGINT, action->sa_handler == SIG_IGN ? SIG_IGN : EndBySignal);
        return 0;
    }
    g_interrupt.store(action->sa_handler);
    if (old == nullptr)
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    return 0;
}

namespace harvelin::cli {

bool TakeControlEvent(unsigned long event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return false;
    void (*handler)(int) = g_interrupt.load();
    if (handler == nullptr)
        return false;
    handler(SIGINT);
    return true;
}

void PrepareConsole(int& argc, char**& argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        // Kept for the life of the program, as argv is.
        static std::vector<std::string> texts;
        static std::vector<char*> pointers;
        texts.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            WideToUtf8(wide[i], texts[static_cast<size_t>(i)]);
        LocalFree(wide);
        for (std::string& text : texts)
            pointers.push_back(text.data());
        pointers.push_back(nullptr);
        argc = count;
        argv = pointers.data();
    }
    // Standard output is written as UTF-8 bytes; a console shows them so.
    DWORD mode = 0;
    if (IsConsole(GetStdHandle(STD_OUTPUT_HANDLE), mode))
        SetConsoleOutputCP(CP_UTF8);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (IsConsole(err, mode))
        SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    ::signal(SIGINT, EndBySignal);
}

// The user's path as the system completes it against the current folder, in
// the engine's form: "C:\dir" is "/C:/dir", a share "\\host\share" is
// "//host/share". A path in the engine's form is taken as well.
Error AbsolutePath(const std::string& path, std::string& absolute) {
    std::wstring system;
    if (!Utf8ToWide(path.empty() ? std::string_view(".") : std::string_view(path), system))
        return Error(kErrBadFileName).WithReason("not UTF-8 text");
    if (system.size() >= 3 && system[0] == L'/' && IsDriveLetter(system[1]) && system[2] == L':' &&
        (system.size() == 3 || system[3] == L'/'))
        system.erase(0, 1);
    std::wstring given;
    given.swap(system);
    for (size_t i = 0; i < given.size(); ++i) {
        const wchar_t c = given[i] == L'/' ? L'\\' : given[i];
        // One separator where two were typed, except at a share's start.
        if (c == L'\\' && i > 1 && system.back() == L'\\')
            continue;
        system.push_back(c);
    }
    if (system.size() == 2 && IsDriveLetter(system[0]) && system[1] == L':')
        system.push_back(L'\\');
    const DWORD n = GetFullPathNameW(system.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return ErrorFromLastError();
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(system.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n)
        return ErrorFromLastError();
    full.resize(m);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    if (full.rfind(L"\\\\?\\UNC\\", 0) == 0)
        full.erase(2, 6);
    else if (full.rfind(L"\\\\?\\", 0) == 0)
        full.erase(0, 4);
    WideToUtf8(full, absolute);
    for (char& c : absolute) {
        if (c == '\\')
            c = '/';
    }
    if (absolute.size() >= 2 && absolute[1] == ':' &&
        IsDriveLetter(static_cast<wchar_t>(absolute[0]))) {
        absolute.insert(0, 1, '/');
        // The root of a drive is "/C:", as "/" is the root of a POSIX path.
        if (absolute.size() == 4)
            absolute.pop_back();
    }
    return Error();
}

void WriteErr(std::string_view text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring wide;
    if (!Utf8ToWide(text, wide))
        wide.assign(text.begin(), text.end());
    DWORD mode = 0;
    if (IsConsole(err, mode)) {
        DWORD done = 0;
        WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
        return;
    }
    // Redirected: the bytes a Windows program of this system writes, in the
    // ANSI code page (932 on the machines the program is made for).
    std::string ansi;
    const int length = static_cast<int>(wide.size());
    const int size =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return;
    ansi.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_ACP, 0, wide.data(), length, ansi.data(), size, nullptr, nullptr);
    std::string_view rest(ansi);
    while (!rest.empty()) {
        DWORD done = 0;
        if (!WriteFile(err, rest.data(), static_cast<DWORD>(rest.size()), &done, nullptr) ||
            done == 0)
            return;
        rest.remove_prefix(done);
    }
}

namespace {

// Waits until the input has something to read or the run is asked to stop.
bool WaitForInput(HANDLE in, const CancelRequest* cancel) {
    DWORD mode = 0;
    const bool console = IsConsole(in, mode);
    while (!cancel->requested()) {
        if (console) {
            if (WaitForSingleObject(in, 100) == WAIT_OBJECT_0)
                return true;
            continue;
        }
        DWORD available = 0;
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr) || available > 0)
            return true;  // a file, or a pipe with bytes or at its end
        Sleep(20);
    }
    return false;
}

}  // namespace

bool ReadLine(int fd, std::string& line, const CancelRequest* cancel) {
    line.clear();
    bool any = false;
    HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (IsConsole(in, mode)) {
        // Typed text comes as UTF-16, whatever the console's code page.
        std::wstring typed;
        for (;;) {
            if (cancel != nullptr && !WaitForInput(in, cancel))
                return false;
            wchar_t c;
            DWORD got = 0;
            if (!ReadConsoleW(in, &c, 1, &got, nullptr) || got == 0)
                break;
            any = true;
            if (c == L'\n')
                break;
            if (c != L'\r')
                typed.push_back(c);
        }
        WideToUtf8(typed, line);
        return any;
    }
    for (;;) {
        if (cancel != nullptr && !WaitForInput(in, cancel))
            return false;
        char c;
        const int n = _read(fd, &c, 1);
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

Error ReadPassword(std::string& password, bool& entered) {
    password.clear();
    entered = false;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!IsConsole(in, mode)) {
        entered = ReadLine(0, password);
        return Error();
    }
    // Read as UTF-16 from the console with its echo off, whatever its code page.
    if (!SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)))
        return ErrorFromLastError();
    WriteErr("パスワード: ");
    entered = ReadLine(0, password);
    SetConsoleMode(in, mode);
    WriteErr("\n");
    return Error();
}

}  // namespace harvelin::cli
