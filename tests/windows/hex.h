// The hex helpers the cipher's tests use, without the engine's test support.
#pragma once

#include <cstdio>
#include <string>

namespace harvelin::test {

// "0A ff 10" -> the bytes 0x0A 0xFF 0x10; spaces are ignored.
inline std::string Hex(const std::string& hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string ToHex(const std::string& bytes) {
    std::string out;
    char piece[4];
    for (unsigned char b : bytes) {
        std::snprintf(piece, sizeof piece, out.empty() ? "%02X" : " %02X", b);
        out += piece;
    }
    return out;
}

}  // namespace harvelin::test
