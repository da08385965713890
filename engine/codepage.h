// Text in archives and settings files is code page 932, strictly: what code
// page 932 cannot hold is refused, never replaced by "?" or a look-alike byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace harvelin {

// UTF-8 text to code page 932 bytes. False when the text holds a character
// that code page 932 cannot hold (é, emoji, ¥, ...) or is not valid UTF-8.
bool ToAnsi(std::string_view utf8, std::string& ansi);
// Code page 932 bytes to UTF-8. False for a byte sequence that is not code page 932.
bool FromAnsi(std::string_view ansi, std::string& utf8);

// The number of code page 932 bytes of the text; 0 for "", -1 when it cannot
// be converted.
int32_t AnsiLength(std::string_view utf8);
// Replaces `bytes` with the code page 932 bytes of the text; false (and
// `bytes` empty) when it cannot be converted.
bool StringToBytes(std::string_view utf8, std::vector<uint8_t>& bytes);

}  // namespace harvelin
