// The command line's paths on Windows: what the user types, completed against
// the current folder, in the engine's form.
#include <gtest/gtest.h>

#include <string>

#include "commands.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace harvelin::cli {
namespace {

// Backslashes turn into slashes, doubled and trailing ones go, and "." and ".." are resolved by
// text: "C:\a\..\b\.\c" gives "/C:/b/c". The drive letter keeps its case, and a bare "C:" means
// the drive's root.
TEST(Win32CommandLine, PathsTypedInEitherFormBecomeTheEngineForm) {
    struct Case {
        const char* typed;
        const char* absolute;
    } cases[] = {
        {"C:\\dir\\name.pac", "/C:/dir/name.pac"},
        {"c:/dir//name", "/c:/dir/name"},
        {"/C:/dir/name", "/C:/dir/name"},
        {"C:\\dir\\", "/C:/dir"},
        {"C:\\a\\..\\b\\.\\c", "/C:/b/c"},
        {"C:\\", "/C:"},
        {"C:", "/C:"},
        {"\\\\host\\share\\dir", "//host/share/dir"},
        {"C:\\表\\ソフト", "/C:/表/ソフト"},
    };
    for (const Case& c : cases) {
        std::string absolute;
        ASSERT_TRUE(AbsolutePath(c.typed, absolute).ok()) << c.typed;
        EXPECT_EQ(absolute, c.absolute) << c.typed;
    }
}

TEST(Win32CommandLine, ARelativePathIsTakenFromTheCurrentFolder) {
    wchar_t saved[MAX_PATH];
    // The current folder belongs to the whole process, so it is saved here and put back at the end
    // for the tests that follow.
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\windows"));
    struct Case {
        const char* typed;
        const char* absolute;
    } cases[] = {
        {"a.pac", "/C:/windows/a.pac"},
        {"sub\\..\\b", "/C:/windows/b"},
        {"", "/C:/windows"},
        {".", "/C:/windows"},
        {"..", "/C:"},
    };
    for (const Case& c : cases) {
        std::string absolute;
        // Expected, not asserted: an assertion would return at the first failure and skip the
        // restoring call below.
        EXPECT_TRUE(AbsolutePath(c.typed, absolute).ok()) << c.typed;
        EXPECT_EQ(absolute, c.absolute) << c.typed;
    }
    SetCurrentDirectoryW(saved);
}

TEST(Win32CommandLine, TextThatIsNoUtf8IsABadName) {
    std::string absolute;
    // The bytes FF and FE occur nowhere in valid UTF-8.
    EXPECT_EQ(AbsolutePath("C:\\\xff\xfe", absolute).number(), kErrBadFileName);
}

}  // namespace
}  // namespace harvelin::cli
