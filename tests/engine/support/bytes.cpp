// The byte helpers of the tests, which stand on no system: hex text both
// ways and the reference cipher, for the Linux and the Windows builds alike.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fakes.h"

namespace harvelin::test {

std::string Hex(const std::string& hex) {
    std::string out;
    int nibble = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            continue;
        }
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<char>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string ReferenceEncipher(std::string data, const std::string& key) {
    uint8_t sum = 0;
    size_t k = 0;
    for (char& c : data) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(key[k]));
        c = static_cast<char>(static_cast<uint8_t>(c) + sum);
        k = (k + 1) % key.size();
    }
    return data;
}

}  // namespace harvelin::test
