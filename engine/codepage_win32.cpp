// Code page 932 through the system's own tables, strictly: nothing that code
// page 932 cannot hold is replaced, whatever the machine's ANSI code page is.
#include "codepage.h"
#include "platform/win32/win32.h"

namespace harvelin {

namespace {

bool IsAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80)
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
    if (!platform::win32::Utf8ToWide(utf8, wide) || !platform::win32::WideToCp932(wide, ansi)) {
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
    if (!platform::win32::Cp932ToWide(ansi, wide) || !platform::win32::WideToUtf8(wide, utf8)) {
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
