/*
 * Converts text between UTF-8 and code page 932 in both directions and checks that whatever has no
 * exact counterpart is refused. Tables of text and hex bytes run the conversions and the length
 * count side by side, so these must agree on every row. Where an output starts with stale content,
 * a pass also proves that the call replaces or clears it. The last two tests look for state kept
 * between calls, after a failure and across threads.
 */
#include "codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fakes.h"

namespace harvelin {
namespace {

using test::Hex;
using test::ToHex;

TEST(CodePage, ConvertsBothWaysByteExactly) {
    struct Case {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"", ""},
        {"a.txt", "61 2E 74 78 74"},
        {"dir\\a.txt", "64 69 72 5C 61 2E 74 78 74"},
        {"~", "7E"},
        {"表", "95 5C"},  // the second byte is the backslash byte
        {"ﾌｧｲﾙ", "CC A7 B2 D9"},
        {"①", "87 40"},
        {"ⅰ", "FA 40"},
        {"日本.txt", "93 FA 96 7B 2E 74 78 74"},
        {"表\\ソ.dat", "95 5C 5C 83 5C 2E 64 61 74"},
    };
    for (const Case& c : cases) {
        std::string ansi;
        ASSERT_TRUE(ToAnsi(c.text, ansi)) << c.text;
        EXPECT_EQ(ToHex(ansi), c.bytes) << c.text;
        // The length counts converted bytes: "表\\ソ.dat" gives 9, two for each Japanese character
        // and one for each of the other five.
        EXPECT_EQ(AnsiLength(c.text), static_cast<int32_t>(ansi.size())) << c.text;

        // Starts filled so that the empty text proves the old bytes are dropped, not appended to.
        std::vector<uint8_t> bytes{1, 2, 3};
        ASSERT_TRUE(StringToBytes(c.text, bytes)) << c.text;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ansi) << c.text;

        std::string utf8 = "stale";
        ASSERT_TRUE(FromAnsi(Hex(c.bytes), utf8)) << c.text;
        EXPECT_EQ(utf8, c.text);
    }
}

TEST(CodePage, LengthCountsBytesNotCharacters) {
    EXPECT_EQ(AnsiLength(""), 0);
    EXPECT_EQ(AnsiLength("漢字.txt"), 8);
    // Half-width katakana take one byte each, so four characters give 4; the same word in full
    // width below gives 8.
    EXPECT_EQ(AnsiLength("ﾌｧｲﾙ"), 4);
    EXPECT_EQ(AnsiLength("ファイル"), 8);
}

TEST(CodePage, RefusesWhatCodePage932CannotHold) {
    const char* cases[] = {
        "¥",             // glibc would quietly give 0x5C, a path separator
        "a¥b.txt",       //
        "‾",             // glibc would give "~"
        "¬",             // only the full-width ￢ is in the code page
        "café.txt",      //
        "😀",             //
        "表😀",           //
        "\xE9",          // not UTF-8 at all
        "\xE8\xA1",      // UTF-8 cut inside a character
        "\xC0\xAF",      // overlong form of "/"
        "\xED\xA0\x80",  // a surrogate
    };
    for (const char* text : cases) {
        std::string ansi = "stale";
        EXPECT_FALSE(ToAnsi(text, ansi)) << ToHex(text);
        // The part converted before the bad character, such as the "a" of "a¥b.txt", must not stay
        // behind.
        EXPECT_TRUE(ansi.empty()) << ToHex(text);
        // A refusal is -1, which keeps it apart from the 0 of an empty text.
        EXPECT_EQ(AnsiLength(text), -1) << ToHex(text);
        std::vector<uint8_t> bytes{1};
        EXPECT_FALSE(StringToBytes(text, bytes)) << ToHex(text);
        EXPECT_TRUE(bytes.empty()) << ToHex(text);
    }
}

TEST(CodePage, RefusesBytesThatAreNotCodePage932) {
    const char* cases[] = {
        "80",     // unassigned single bytes
        "A0",     //
        "FD",     //
        "FF",     //
        "95",     // a lead byte at the end
        "61 95",  //
        "81 7F",  // a trail byte out of range
        "85 40",  // an empty row
    };
    for (const char* hex : cases) {
        std::string utf8 = "stale";
        EXPECT_FALSE(FromAnsi(Hex(hex), utf8)) << hex;
        EXPECT_TRUE(utf8.empty()) << hex;
    }
}

TEST(CodePage, AFailureLeavesNoStateBehind) {
    // An incomplete character must not be carried into the next conversion.
    std::string out;
    EXPECT_FALSE(FromAnsi(Hex("61 95"), out));
    // Were the 95 kept from the call above, it would pair with this 5C and the result would be
    // "表表".
    ASSERT_TRUE(FromAnsi(Hex("5C 95 5C"), out));
    EXPECT_EQ(out, "\\表");
    EXPECT_FALSE(ToAnsi("\xE8\xA1", out));
    ASSERT_TRUE(ToAnsi("表", out));
    EXPECT_EQ(ToHex(out), "95 5C");
}

TEST(CodePage, EachThreadConvertsOnItsOwn) {
    std::vector<std::thread> threads;
    // One slot per thread, sized before the threads start, so the counts need no lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                std::string ansi;
                std::string back;
                // The last call has to fail, so each round that passes starts the next one right
                // after a refusal.
                if (!ToAnsi("表ﾌｧｲﾙ①", ansi) || ToHex(ansi) != "95 5C CC A7 B2 D9 87 40" ||
                    !FromAnsi(ansi, back) || back != "表ﾌｧｲﾙ①" || ToAnsi("¥", ansi)) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace harvelin
