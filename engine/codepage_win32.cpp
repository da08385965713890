// Code page 932 through the system's own tables, strictly: nothing that code
// page 932 cannot hold is replaced, whatever the machine's ANSI code page is.
#include "codepage.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace harvelin {

namespace {

bool IsAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// Converts with `flags` (which make it strict) into `out`; false on any
// failure, an empty input included only as success.
bool ToWide(UINT codePage, DWORD flags, std::string_view in, std::wstring& out) {
    out.clear();
    if (in.empty())
        return true;
    const int n =
        MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), out.data(),
                               n) == n;
}

bool WideToUtf8(std::wstring_view wide, std::string& utf8) {
    utf8.clear();
    if (wide.empty())
        return true;
    const int length = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr,
                                      0, nullptr, nullptr);
    if (n <= 0)
        return false;
    utf8.resize(static_cast<size_t>(n));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, utf8.data(), n,
                               nullptr, nullptr) == n;
}

// Windows gives the single bytes 0x80, 0xA0 and 0xFD..0xFF characters of
// their own (U+0080, U+F8F0..U+F8F3) that code page 932 as Japanese text
// knows nothing of; they are refused as the Linux build refuses the bytes.
bool HasUnassignedByteCharacter(std::wstring_view wide) {
    for (wchar_t c : wide) {
        if (c == 0x0080 || (c >= 0xF8F0 && c <= 0xF8F3))
            return true;
    }
    return false;
}

bool Cp932ToWide(std::string_view ansi, std::wstring& wide) {
    if (!ToWide(932, MB_ERR_INVALID_CHARS, ansi, wide) || HasUnassignedByteCharacter(wide)) {
        wide.clear();
        return false;
    }
    return true;
}

bool WideToCp932(std::wstring_view wide, std::string& ansi) {
    ansi.clear();
    if (wide.empty())
        return true;
    if (HasUnassignedByteCharacter(wide))
        return false;
    const int length = static_cast<int>(wide.size());
    // No best fit: ¥ must not become 0x5C, a path separator. A character
    // without a code page 932 form sets usedDefault instead.
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0,
                                      nullptr, &usedDefault);
    if (n <= 0 || usedDefault)
        return false;
    ansi.resize(static_cast<size_t>(n));
    if (WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), length, ansi.data(), n, nullptr,
                            &usedDefault) != n ||
        usedDefault) {
        ansi.clear();
        return false;
    }
    // Only a text that comes back unchanged is really held by code page 932.
    std::wstring back;
    if (!Cp932ToWide(ansi, back) || back != wide) {
        ansi.clear();
        return false;
    }
    return true;
}

}  // namespace

bool ToAnsi(std::string_view utf8, std::string& ansi) {
    if (IsAscii(utf8)) {
        ansi.assign(utf8);
        return true;
    }
    std::wstring wide;
    if (!ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, wide) || !WideToCp932(wide, ansi)) {
        ansi.clear();
        return false;
    }
    return true;
}

bool FromAnsi(std::string_view ansi, std::string& utf8) {
    if (IsAscii(ansi)) {
        utf8.assign(ansi);
        return true;
    }
    std::wstring wide;
    if (!Cp932ToWide(ansi, wide) || !WideToUtf8(wide, utf8)) {
        utf8.clear();
        return false;
    }
    return true;
}

int32_t AnsiLength(std::string_view utf8) {
    std::string ansi;
    if (!ToAnsi(utf8, ansi))
        return -1;
    return static_cast<int32_t>(ansi.size());
}

bool StringToBytes(std::string_view utf8, std::vector<uint8_t>& bytes) {
    std::string ansi;
    if (!ToAnsi(utf8, ansi)) {
        bytes.clear();
        return false;
    }
    bytes.assign(ansi.begin(), ansi.end());
    return true;
}

}  // namespace harvelin
