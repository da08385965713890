// The window's texts between the controls' UTF-16 and the engine's UTF-8,
// and its paths between the form the user reads (C:\dir\name) and the
// engine's (/C:/dir/name).
#pragma once

#include <string>
#include <string_view>

namespace harvelin::win32ui {

// Strict both ways: a lone surrogate or bytes that are not UTF-8 give false.
bool ToWide(std::string_view utf8, std::wstring& wide);
bool ToUtf8(std::wstring_view wide, std::string& utf8);
// For texts of our own (captions, messages), which are always well formed.
std::wstring W(std::string_view utf8);
std::string U(std::wstring_view wide);

// "C:\dir" is "/C:/dir", a share "\\host\share" is "//host/share", and every
// "\" becomes "/"; false when the text is not well formed.
bool EnginePathOf(std::wstring_view shown, std::string& engine);
// The other way: "/C:/dir" shows as "C:\dir", every "/" as "\".
std::wstring ShownPathOf(std::string_view engine);
// A text that may name engine paths (a box's message): each "/X:/" starts
// a path that is shown in the user's form up to the end of its line.
std::wstring ShownText(std::string_view text);

}  // namespace harvelin::win32ui
