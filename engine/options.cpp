#include "options.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "codepage.h"
#include "ini.h"
#include "platform/platform.h"
#include "settings_file.h"

namespace harvelin {

namespace {

constexpr int32_t kPadFromLength = 40;  // passwords shorter than this get the spaces
constexpr size_t kPadSpaces = 40;       // always exactly this many, never "up to 40"

// Reverses valid UTF-8 text character by character.
std::string ReverseCharacters(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t end = utf8.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80)
            --start;
        out.append(utf8, start, end - start);
        end = start;
    }
    return out;
}

}  // namespace

std::string ToBitString(int32_t value) {
    auto v = static_cast<uint32_t>(value) & 0xFFFFu;
    std::string bits(16, '0');
    for (int i = 15; i >= 0; --i) {
        bits[static_cast<size_t>(i)] = (v % 2 != 0) ? '1' : '0';
        v /= 2;
    }
    return bits;
}

// Positions 16 and 15 of the bit string, counted from 1.
bool WriterHasCipher(int32_t optionFlags) {
    return ToBitString(optionFlags)[15] == '1';
}
bool WriterHasTimes(int32_t optionFlags) {
    return ToBitString(optionFlags)[14] == '1';
}
bool ReaderHasCipher(int32_t optionFlags) {
    return (optionFlags & OptionCipher) == 1;
}
bool ReaderHasTimes(int32_t optionFlags) {
    return (optionFlags & OptionTimes) != 0;
}

std::string DefaultKeyFrom(const std::string& settingsPath) {
    std::optional<std::string> key = ReadIniValue("Cipher", "DefaultKey", settingsPath);
    if (!key || key->empty())
        return kShippedDefaultKey;
    return *key;
}

std::string DefaultKeyFor(const std::string& programFolder) {
    for (const std::string& path : DefaultKeyPathsFor(programFolder)) {
        std::optional<std::string> key = ReadIniValue("Cipher", "DefaultKey", path);
        if (key && !key->empty())
            return *key;
    }
    return kShippedDefaultKey;
}

std::string DefaultKey() {
    return DefaultKeyFor(platform::ProgramFolder());
}

bool PrepareCipherKey(const std::string& password, const std::string& defaultKey, CipherKey& key) {
    key.bytes.clear();
    // The spaces depend on the password as entered, not on the key text: an
    // empty password always gets them, however long the default key is.
    int32_t passwordLength = AnsiLength(password);
    if (passwordLength < 0)
        return false;
    const std::string& text = password.empty() ? defaultKey : password;
    if (AnsiLength(text) < 0)
        return false;  // also rules out invalid UTF-8 before reversing
    std::string keyText = ReverseCharacters(text);
    if (passwordLength < kPadFromLength)
        keyText.append(kPadSpaces, ' ');
    return StringToBytes(keyText, key.bytes);
}

int32_t KeyCheckValue(const CipherKey& key) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt; a key is never near that long, but go in pieces anyway.
    const uint8_t* p = key.bytes.data();
    size_t left = key.bytes.size();
    while (left > 0) {
        const uInt piece = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
        crc = crc32(crc, p, piece);
        p += piece;
        left -= piece;
    }
    const auto value = static_cast<uint32_t>(crc);
    return static_cast<int32_t>(value == 0 ? 1 : value);
}

bool KeyMatchesArchive(const ArchiveHeader& header, const CipherKey& key) {
    return header.Reserved2 == 0 || header.Reserved2 == KeyCheckValue(key);
}

}  // namespace harvelin
