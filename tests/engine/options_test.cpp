/*
 * Checks how the option word is shown and tested, and how a password becomes a cipher key.
 * PrepareCipherKey turns the password, or the default key when it is empty, into code page 932
 * bytes; KeyCheckValue condenses those bytes into one number; and KeyMatchesArchive compares that
 * number with the one in an archive header. DefaultKeyFrom supplies the default from an ini file,
 * so its tests lean on the ini reading rules.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>

#include "codepage.h"
#include "fakes.h"

namespace harvelin {
namespace {

using test::Hex;
using test::TempDir;
using test::ToHex;
using test::WriteBytes;

// Higher bits are dropped, not saturated: 0x1FFFE loses bit 16 and leaves FFFE, fifteen ones and a
// zero, while 0x00010000 leaves nothing but zeros. A negative value shows its two's complement
// bits.
TEST(ToBitString, GivesTheLowSixteenBitsMostSignificantFirst) {
    struct Case {
        int32_t value;
        const char* bits;
    } cases[] = {
        {0, "0000000000000000"},  {1, "0000000000000001"},          {2, "0000000000000010"},
        {3, "0000000000000011"},  {0x8000, "1000000000000000"},     {0x1FFFE, "1111111111111110"},
        {-1, "1111111111111111"}, {0x00010000, "0000000000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToBitString(c.value), c.bits) << c.value;
}

// Writer and reader have separate test functions, and an archive is readable only if both take the
// same bit for the same option. The four rows are all the combinations of bits 0 and 1.
TEST(OptionFlags, WriterAndReadersAgreeOnEveryWordThePackCommandBuilds) {
    struct Case {
        int32_t flags;
        bool cipher;
        bool times;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(WriterHasCipher(c.flags), c.cipher) << c.flags;
        EXPECT_EQ(ReaderHasCipher(c.flags), c.cipher) << c.flags;
        EXPECT_EQ(WriterHasTimes(c.flags), c.times) << c.flags;
        EXPECT_EQ(ReaderHasTimes(c.flags), c.times) << c.flags;
    }
    EXPECT_EQ(OptionCipher | OptionTimes, 3);
}

// ~1 has every bit set except bit 0, and ~2 every bit except bit 1, so a reader that looked at any
// other bit would answer true here.
TEST(OptionFlags, ReadersIgnoreTheBitsAboveBitOne) {
    EXPECT_TRUE(ReaderHasCipher(-1));
    EXPECT_TRUE(ReaderHasTimes(-1));
    EXPECT_FALSE(ReaderHasCipher(~1));
    EXPECT_FALSE(ReaderHasTimes(~2));
}

// 1 to 9, A to Z, a to z: distinct characters, so a wrong order shows.
std::string Ascii(int count) {
    // The pool has 61 characters, and substr stops at its end, so a count above 61 would quietly
    // give a shorter string.
    static const std::string pool = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return pool.substr(0, static_cast<size_t>(count));
}

// Reverses bytes, which equals characters only for ASCII. The kanji rows below therefore spell out
// their reversed text.
std::string Reversed(std::string s) {
    return std::string(s.rbegin(), s.rend());
}

TEST(PrepareCipherKey, ReversesByCharacterAndAddsFortySpacesToShortPasswords) {
    const std::string spaces(40, ' ');
    const std::string kanji20 = "一二三四五六七八九十百千万億兆京日月火水";
    const std::string kanji20Reversed = "水火月日京兆億万千百十九八七六五四三二一";
    const std::string kanji19 = "一二三四五六七八九十百千万億兆京日月火";
    const std::string kanji19Reversed = "火月日京兆億万千百十九八七六五四三二一";
    // The limit is 40 bytes in code page 932, not 40 characters: 20 kanji make 40 bytes and get no
    // padding, while 19 make 38 and grow to 78. The limit applies to the password, not to the
    // default key that stands in for it, so an empty password with a default of 45 characters
    // still gets the spaces, 85 bytes in all.
    struct Case {
        std::string password;
        std::string defaultKey;
        std::string keyText;  // UTF-8, to be compared as code page 932 bytes
        uint32_t length;
        const char* what;
    } cases[] = {
        {"abc", "Kite_Lantern", "cba" + spaces, 43, "3 ASCII characters"},
        {Ascii(50), "Kite_Lantern", Reversed(Ascii(50)), 50, "50 ASCII characters"},
        {Ascii(39), "Kite_Lantern", Reversed(Ascii(39)) + spaces, 79, "39 ASCII characters"},
        {Ascii(40), "Kite_Lantern", Reversed(Ascii(40)), 40, "40 ASCII characters"},
        {kanji20, "Kite_Lantern", kanji20Reversed, 40, "20 kanji"},
        {kanji19, "Kite_Lantern", kanji19Reversed + spaces, 78, "19 kanji"},
        {"", "Kite_Lantern", "nretnaL_etiK" + spaces, 52, "empty password, default key"},
        {"", Ascii(45), Reversed(Ascii(45)) + spaces, 85, "empty password, long default key"},
        {"", "", spaces, 40, "empty password, empty default"},
        {"a表ﾌ", "Kite_Lantern", "ﾌ表a" + spaces, 44, "mixed widths"},
        {"  x", "Kite_Lantern", "x  " + spaces, 43, "spaces are characters too"},
    };
    for (const Case& c : cases) {
        CipherKey key;
        // Old contents are planted so that a function that appended to the key instead of
        // replacing it would fail.
        key.bytes = {9, 9};
        ASSERT_TRUE(PrepareCipherKey(c.password, c.defaultKey, key)) << c.what;
        std::string expected;
        ASSERT_TRUE(ToAnsi(c.keyText, expected)) << c.what;
        EXPECT_EQ(key.length(), c.length) << c.what;
        EXPECT_EQ(ToHex(std::string(key.bytes.begin(), key.bytes.end())), ToHex(expected))
            << c.what;
    }
}

TEST(PrepareCipherKey, KeepsTheBytesOfEachCharacterInOrder) {
    // 表 is 95 5C; reversing bytes instead of characters would give 5C 95.
    CipherKey key;
    ASSERT_TRUE(PrepareCipherKey("表ソ", "Kite_Lantern", key));
    ASSERT_EQ(key.length(), 44u);
    // ソ is 83 5C, so the swapped pair starts with 83 5C and ends with 95 5C. The length of 44 is
    // these four bytes and the 40 spaces.
    EXPECT_EQ(ToHex(std::string(key.bytes.begin(), key.bytes.begin() + 4)), "83 5C 95 5C");
}

// The default key matters only when the password is empty, which is how the café row reaches it. A
// lone E9 byte is not valid UTF-8 and is refused too. A refused password does not fall back to the
// default key.
TEST(PrepareCipherKey, RefusesTextCodePage932CannotHold) {
    struct Case {
        const char* password;
        const char* defaultKey;
    } cases[] = {{"¥", "Kite_Lantern"}, {"pass😀", "Kite_Lantern"}, {"", "café"}, {"\xE9", "x"}};
    for (const Case& c : cases) {
        CipherKey key;
        // A byte is planted beforehand to show that failure empties the key, so no earlier key
        // remains for a caller to use by mistake.
        key.bytes = {1};
        EXPECT_FALSE(PrepareCipherKey(c.password, c.defaultKey, key)) << c.password;
        EXPECT_TRUE(key.bytes.empty()) << c.password;
    }
}

TEST(KeyCheckValue, IsTheCrc32OfTheKeyBytesWithOneInPlaceOfZero) {
    struct Case {
        std::string keyBytes;
        uint32_t value;
        const char* what;
    } cases[] = {
        {"cba" + std::string(40, ' '), 0x864DD856u, "password abc"},
        {"nretnaL_etiK" + std::string(40, ' '), 0xBC4212EEu, "default key"},
        // These eight bytes have a CRC-32 of 0, which would read as "no check value".
        {Hex("7A 65 72 6F 0F FB 07 C6"), 1u, "a CRC of 0"},
    };
    for (const Case& c : cases) {
        CipherKey key;
        key.bytes.assign(c.keyBytes.begin(), c.keyBytes.end());
        // Compared as unsigned because the expected values for both passwords have their top bit
        // set.
        EXPECT_EQ(static_cast<uint32_t>(KeyCheckValue(key)), c.value) << c.what;
    }
}

TEST(KeyCheckValue, AHeaderWithoutOneAcceptsEveryKey) {
    CipherKey right;
    CipherKey wrong;
    ASSERT_TRUE(PrepareCipherKey("abc", "Kite_Lantern", right));
    ASSERT_TRUE(PrepareCipherKey("abd", "Kite_Lantern", wrong));
    ArchiveHeader header;
    header.OptionFlags = OptionCipher;
    // Must run before Reserved2 is filled in, since it depends on the field starting at 0. The
    // wrong key differs from the right one in a single letter.
    EXPECT_TRUE(KeyMatchesArchive(header, wrong)) << "Reserved2 0: no check";
    header.Reserved2 = KeyCheckValue(right);
    EXPECT_TRUE(KeyMatchesArchive(header, right));
    EXPECT_FALSE(KeyMatchesArchive(header, wrong));
}

TEST(DefaultKey, ComesFromTheCipherSectionOrIsTheShippedKey) {
    TempDir dir;
    // An empty or blank DefaultKey must give the shipped key, not the "0" that ReadIniString
    // returns for an empty value.
    struct Case {
        const char* contents;  // nullptr: no file
        const char* expected;
        const char* what;
    } cases[] = {
        {nullptr, "Kite_Lantern", "no file"},
        {"", "Kite_Lantern", "empty file"},
        {"[Cipher]\r\nOther=1\r\n", "Kite_Lantern", "no such key"},
        {"[Option]\r\nDefaultKey=Wrong\r\n", "Kite_Lantern", "key in another section"},
        {"[Cipher]\r\nDefaultKey=\r\n", "Kite_Lantern", "empty value"},
        {"[Cipher]\r\nDefaultKey=   \r\n", "Kite_Lantern", "blank value"},
        {"[Cipher]\r\nDefaultKey=Harbor Light\r\n", "Harbor Light", "a configured key"},
        {"[cipher]\r\n defaultkey = Moss \r\n", "Moss", "other case and blanks"},
        {"[Cipher]\r\nDefaultKey=\x95\x5C\x83\x5C\r\n", "表ソ", "code page 932 text"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path = dir / ("Setting" + std::to_string(n++) + ".ini");
        // A null pointer leaves the path without a file, whereas an empty string creates an empty
        // one. The numbered names keep that first path unused by other rows.
        if (c.contents != nullptr)
            WriteBytes(path, c.contents);
        EXPECT_EQ(DefaultKeyFrom(path), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace harvelin
