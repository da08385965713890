// The option word of the archive header and the cipher key made from a password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_format.h"

namespace harvelin {

constexpr int32_t OptionCipher = 1;  // every data block enciphered
constexpr int32_t OptionTimes = 2;   // entries carry times and attributes

// The 16-character base-2 form of the low 16 bits, most significant first.
std::string ToBitString(int32_t value);

// The writer's test of the flags (through ToBitString) and the readers' test
// (through AND); they agree for every word the pack command builds.
bool WriterHasCipher(int32_t optionFlags);
bool WriterHasTimes(int32_t optionFlags);
bool ReaderHasCipher(int32_t optionFlags);
bool ReaderHasTimes(int32_t optionFlags);

// The key text used when the password is empty. It lives in Setting.ini,
// section "Cipher", key "DefaultKey", and is "Kite_Lantern" when the key or the
// file is absent or the value empty. The program never writes it.
constexpr const char* kShippedDefaultKey = "Kite_Lantern";
std::string DefaultKeyFrom(const std::string& settingsPath);
// From the first of the Setting.ini files beside the program and in the
// user's configuration folder that has a value.
std::string DefaultKeyFor(const std::string& programFolder);
std::string DefaultKey();  // for the running program

struct CipherKey {
    std::vector<uint8_t> bytes;
    uint32_t length() const { return static_cast<uint32_t>(bytes.size()); }
};

// Key preparation: the password (or `defaultKey` when it is empty) reversed
// character by character, then 40 spaces when the password as entered is under
// 40 code page 932 bytes, then its code page 932 bytes. False when the text
// cannot be held in code page 932.
bool PrepareCipherKey(const std::string& password, const std::string& defaultKey, CipherKey& key);

// The key check value an enciphered archive keeps in Reserved2: the CRC-32
// (the IEEE polynomial, as zlib computes it) of the key bytes, and 1 in place
// of a CRC of 0, since 0 there means the archive carries no check value.
int32_t KeyCheckValue(const CipherKey& key);

// Whether `key` may decipher the archive of `header`: true when the header
// carries no check value (Reserved2 0, archives written elsewhere) or the
// value of this key.
bool KeyMatchesArchive(const ArchiveHeader& header, const CipherKey& key);

}  // namespace harvelin
