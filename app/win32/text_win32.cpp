/*
 * Converts texts and paths between the controls' form and the engine's, keeping no state between
 * calls. The two strict converters measure first and then fill the output, and the path functions
 * build on them. ShownText finds the engine paths inside a message and hands each one to
 * ShownPathOf.
 */
#include "text_win32.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace harvelin::win32ui {

namespace {

bool IsLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

}  // namespace

bool ToWide(std::string_view utf8, std::wstring& wide) {
    wide.clear();
    // The system call fails on a length of 0, so an empty text has to succeed here.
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

bool ToUtf8(std::wstring_view wide, std::string& utf8) {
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

// The result of ToWide is dropped: text that is not valid UTF-8 comes back empty, with no sign of
// the failure.
std::wstring W(std::string_view utf8) {
    std::wstring wide;
    ToWide(utf8, wide);
    return wide;
}

std::string U(std::wstring_view wide) {
    std::string utf8;
    ToUtf8(wide, utf8);
    return utf8;
}

bool EnginePathOf(std::wstring_view shown, std::string& engine) {
    if (!ToUtf8(shown, engine))
        return false;
    // Going byte by byte is sound in UTF-8, where the bytes of a longer character are all 0x80 or
    // above and cannot equal a backslash.
    for (char& c : engine) {
        if (c == '\\')
            c = '/';
    }
    // The drive is looked for in `shown`, whose indexes count characters as typed: "C:\dir" is by
    // now "C:/dir" and becomes "/C:/dir", while "\\host\share" gets no extra slash.
    if (shown.size() >= 2 && IsLetter(shown[0]) && shown[1] == L':')
        engine.insert(0, 1, '/');
    return true;
}

std::wstring ShownPathOf(std::string_view engine) {
    std::wstring shown = W(engine);
    if (shown.size() >= 3 && shown[0] == L'/' && IsLetter(shown[1]) && shown[2] == L':')
        shown.erase(0, 1);
    for (wchar_t& c : shown) {
        if (c == L'/')
            c = L'\\';
    }
    return shown;
}

std::wstring ShownText(std::string_view text) {
    std::wstring out;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = std::string_view::npos;
        // A drive counts only when a slash or the end of the text follows the colon, so "/C:x"
        // stays as it is.
        for (size_t i = at; i + 2 < text.size(); ++i) {
            if (text[i] == '/' && IsLetter(static_cast<wchar_t>(text[i + 1])) &&
                text[i + 2] == ':' && (i + 3 == text.size() || text[i + 3] == '/')) {
                start = i;
                break;
            }
        }
        if (start == std::string_view::npos) {
            out += W(text.substr(at));
            break;
        }
        out += W(text.substr(at, start - at));
        // A path may hold spaces, so only a line break ends it. In "Not found:
        // /C:/a/b.txt\r\nRetry?" start is 11 and end is 22; the path is added as "C:\a\b.txt" and
        // the search resumes at the "\r".
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        out += ShownPathOf(text.substr(start, end - start));
        at = end;
    }
    return out;
}

}  // namespace harvelin::win32ui
