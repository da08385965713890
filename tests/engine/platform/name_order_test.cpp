// Folder listings in the order Windows gives on NTFS: UTF-16 code units after
// simple uppercase mapping, whatever order readdir gives.
#include <dirent.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codepage.h"
#include "fakes.h"
#include "platform/platform.h"

namespace harvelin::platform {
namespace {

using test::TempDir;
using test::WriteBytes;

// Each row holds two names in strict order. For "a" and "_x" the units compared are 0x41 and 0x5F;
// uncapitalised, 0x61 would put "a" last. The character U+2000B becomes 0xD840 0xDC0B and so sorts
// below U+FF71, although its UTF-8 bytes are the higher ones.
TEST(NameOrder, ComparesUpperCasedUtf16Units) {
    struct Case {
        const char* before;
        const char* after;
        const char* why;
    } cases[] = {
        {"f0292", "f0985", "digits"},
        {"夏", "秋", "kanji by code unit"},
        {"a", "_x", "letters are compared as capitals, before \"_\""},
        {"A.txt", "a2", "case does not count"},
        {"b.txt", "B1", "case does not count"},
        {"A", "a", "names equal but for case: by their bytes"},
        {"α", "Β", "Greek"},
        {"ё", "Ж", "Cyrillic ё is Ё"},
        {"ａ", "Ｂ", "full-width Latin"},
        {"ⅱ", "Ⅲ", "small Roman numerals"},
        {"表.txt", "ﾌｧｲﾙ.txt", "half-width katakana lie above the kanji"},
        {"\xF0\xA0\x80\x8B", "ｱ", "a supplementary character is two surrogates, below U+E000"},
        {"ab", "abc", "a prefix comes first"},
        {"x\xC3\xA9", "x\x80", "a stray byte is 0xDC00 + the byte, after é"},
    };
    // Asking both ways round also catches an order that takes the two names for equal.
    for (const Case& c : cases) {
        EXPECT_TRUE(NameOrderBefore(c.before, c.after)) << c.why;
        EXPECT_FALSE(NameOrderBefore(c.after, c.before)) << c.why;
    }
    // std::sort, which takes this function as its comparison further down, requires that no name
    // come before itself.
    EXPECT_FALSE(NameOrderBefore("same", "same"));
    EXPECT_EQ(NameOrderKey("aé\xFF"), (std::u16string{u'A', u'é', char16_t(0xDCFF)}));
    // U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200,
    // give 0xDE00.
    EXPECT_EQ(NameOrderKey("\xF0\x9F\x98\x80"),
              (std::u16string{char16_t(0xD83D), char16_t(0xDE00)}));
    // Overlong and surrogate encodings are not UTF-8: each byte stands alone.
    EXPECT_EQ(NameOrderKey("\xC0\xAF").size(), 2u);
    // Decoded as three-byte UTF-8 these bytes would be 0xD800, half of a surrogate pair.
    EXPECT_EQ(NameOrderKey("\xED\xA0\x80").size(), 3u);
}

// Every character code page 932 can hold is uppercased as the C library's
// Unicode tables (C.UTF-8) do it.
TEST(NameOrder, UppercaseAsUnicodeForEveryCodePage932Character) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0))
        GTEST_SKIP() << "no C.UTF-8 locale to compare with";
    int checked = 0;
    // Codes that FromAnsi refuses are passed over uncounted. A failed ASSERT leaves only this
    // lambda, so the loops go on to the next code.
    auto check = [&](const std::string& ansi) {
        std::string utf8Text;
        if (!FromAnsi(ansi, utf8Text))
            return;
        const std::u16string key = NameOrderKey(utf8Text);
        ASSERT_EQ(key.size(), 1u) << utf8Text;
        wint_t code = 0;
        // Decode the one BMP character of the text.
        const auto* p = reinterpret_cast<const unsigned char*>(utf8Text.data());
        // One to three bytes are enough for a BMP character: 表 is E8 A1 A8, which gives 0x8000 +
        // 0x840 + 0x28 = 0x8868.
        if (p[0] < 0x80)
            code = p[0];
        else if (p[0] < 0xE0)
            code = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        else
            code = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        wint_t upper = towupper_l(code, utf8);
        EXPECT_EQ(static_cast<wint_t>(key[0]), upper) << utf8Text;
        ++checked;
    };
    // Single bytes are 0x01 to 0x7F and the half-width katakana from 0xA1 to 0xDF; the bytes
    // between are left out here, and 0x81 to 0x9F return below as lead bytes.
    for (int b = 0x01; b <= 0xDF; ++b) {
        if (b < 0x80 || b >= 0xA1)
            check(std::string(1, static_cast<char>(b)));
    }
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead >= 0xA0 && lead <= 0xDF)
            continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F)
                continue;
            check(std::string{static_cast<char>(lead), static_cast<char>(trail)});
        }
    }
    freelocale(utf8);
    // The loops try 11470 codes, many of them unassigned. This floor keeps the test from passing
    // when FromAnsi refuses nearly everything.
    EXPECT_GT(checked, 7000);
}

// A real folder whose names the file system delivers in another order.
TEST(ListFolder, DeliversEachFolderInNameOrder) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%04d", i);
        names.push_back(name);
    }
    for (const char* extra : {"秋.txt", "夏.txt", "B1", "b.txt", "a2", "A.txt", "_x", "Ｚ", "ｂ"})
        names.push_back(extra);
    std::vector<std::string> created = names;
    // The fixed seed repeats the same order of creation on each run.
    std::shuffle(created.begin(), created.end(), std::mt19937(7));
    for (const std::string& name : created)
        WriteBytes(dir / name, "");

    std::vector<std::string> expected = {".", ".."};
    std::vector<std::string> sorted = names;
    // The expected order comes from NameOrderBefore itself, so comparing with it shows that the
    // listings apply that order, not that the order is right.
    std::sort(sorted.begin(), sorted.end(), NameOrderBefore);
    expected.insert(expected.end(), sorted.begin(), sorted.end());

    // What readdir gives differs, or the test would show nothing.
    std::vector<std::string> raw;
    DIR* d = ::opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent* e = ::readdir(d))
        raw.push_back(e->d_name);
    ::closedir(d);
    ASSERT_NE(raw, expected);

    for (bool withInfo : {false, true}) {
        std::vector<FolderEntry> entries;
        ASSERT_TRUE(
            (withInfo ? ListFolderInfo(dir.path(), entries) : ListFolder(dir.path(), entries))
                .ok());
        std::vector<std::string> got;
        for (const FolderEntry& e : entries)
            got.push_back(e.name);
        EXPECT_EQ(got, expected) << (withInfo ? "ListFolderInfo" : "ListFolder");
    }
    // The spots the eye catches: f0292 before f0985, 夏 before 秋, case ignored.
    auto at = [&](const std::string& name) {
        return std::find(expected.begin(), expected.end(), name) - expected.begin();
    };
    // These look at the expected list, which both listings were compared with above, and pin its
    // order without relying on NameOrderBefore.
    EXPECT_LT(at("f0292"), at("f0985"));
    EXPECT_LT(at("夏.txt"), at("秋.txt"));
    EXPECT_LT(at("A.txt"), at("a2"));
    EXPECT_LT(at("a2"), at("b.txt"));
    EXPECT_LT(at("b.txt"), at("B1"));
    EXPECT_LT(at("B1"), at("_x"));
    // Capitalised, ｂ is U+FF22, below Ｚ at U+FF3A; as written it is U+FF42 and would come after.
    EXPECT_LT(at("ｂ"), at("Ｚ"));
}

}  // namespace
}  // namespace harvelin::platform
