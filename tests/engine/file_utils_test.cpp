/*
 * Checks a set of path, folder and rounding helpers, mostly by running tables of inputs against
 * expected results. The file checks work on real files in a temporary folder. The folder-making
 * tests also route mkdir through a recording hook, which shares its call list and its injected
 * failure with the tests through globals. The fixture clears those globals before each test, and a
 * table row sets the failure just before it calls the helper. The hook performs the real mkdir
 * unless the level matches, so both the calls and the folders left on disk can be checked.
 */
#include "file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes.h"

namespace harvelin {
namespace {

namespace fs = std::filesystem;
using test::ScopedSysCall;
using test::TempDir;
using test::WriteBytes;

TEST(FileExists, FilesOnlyWithLinksFollowed) {
    TempDir dir;
    WriteBytes(dir / "file.txt", "abc");
    WriteBytes(dir / "empty", "");
    // Mode 0 forbids reading the content, yet the file must still count as existing: looking up
    // its attributes needs search permission on the folders above, not permission on the file.
    WriteBytes(dir / "locked", "x");
    ::chmod((dir / "locked").c_str(), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file.txt", dir / "to-file");
    fs::create_symlink(dir / "folder", dir / "to-folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    // A trailing slash asks for a folder, so "file.txt/" is false although "file.txt" is true. The
    // links are judged by their targets: one to a file is true, one to a folder or to nothing is
    // false.
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {dir / "file.txt", true},   {dir / "empty", true},
        {dir / "locked", true},     {dir / "to-file", true},
        {dir / "folder", false},    {dir / "folder/", false},
        {dir / "to-folder", false}, {dir / "dangling", false},
        {dir / "missing", false},   {dir / "file.txt/", false},
        {dir / "missing/x", false}, {"", false},
        {dir.path(), false},        {"/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
}

// The handle stays open in this scope while the name is looked up. ASSERT ends the test if it
// cannot be opened, since the lookup would then prove nothing about a held file.
TEST(FileExists, AFileHeldOpenByAnotherIsFound) {
    TempDir dir;
    WriteBytes(dir / "held.bin", "data");
    platform::File held;
    ASSERT_TRUE(platform::File::CreateWrite(dir / "held.bin", held).ok());
    EXPECT_TRUE(FileExists(dir / "held.bin"));
}

TEST(FileNameOf, PartAfterTheLastSlash) {
    struct Case {
        std::string path;
        std::string name;
    } cases[] = {
        {"/dir/name.txt", "name.txt"},
        {"name.txt", "name.txt"},
        {"/dir/", ""},
        {"/", ""},
        {"", ""},
        {"/a/b/c.tar.gz", "c.tar.gz"},
        {"dir\\name.txt", "dir\\name.txt"},  // "\" is part of a Linux name
        {"/表/表.txt", "表.txt"},
        {"//x", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
}

// Records each level tried, then lets the real call run; an injected failure
// for one level can be set.
std::vector<std::string> g_mkdirCalls;
// Compared as exact text with the path given to mkdir, so a level must be written with its
// trailing "/", as in "a/b/". Empty turns the injection off.
std::string g_mkdirFailLevel;
int g_mkdirFailErrno = 0;
// The path is recorded before the failure check, so a level that is made to fail still appears in
// the call list. It is not created on disk, because the real mkdir is skipped.
int RecordingMkdir(const char* path, mode_t mode) {
    g_mkdirCalls.push_back(path);
    if (!g_mkdirFailLevel.empty() && g_mkdirFailLevel == path) {
        errno = g_mkdirFailErrno;
        return -1;
    }
    return ::mkdir(path, mode);
}

class MakeFolderPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The globals outlive the fixture object, so without this a test would see the calls and
        // the failure level of the one before it.
        g_mkdirCalls.clear();
        g_mkdirFailLevel.clear();
        g_mkdirFailErrno = 0;
    }
    TempDir dir;
    ScopedSysCall<int (*)(const char*, mode_t)> mkdirHook{&platform::SysCallTable::mkdir,
                                                          RecordingMkdir};
};

TEST_F(MakeFolderPathTest, CreatesEachLevelLeftToRightNeverTheRoot) {
    const std::string target = dir / "a/b/c";
    EXPECT_TRUE(MakeFolderPath(target));
    EXPECT_TRUE(fs::is_directory(target));

    // Every level from the first below the root, each with its trailing "/".
    std::vector<std::string> expected;
    std::string work = target + "/";
    // Starting at 1 skips the root's own slash. For "/t/a/" the slashes at 2 and 4 give "/t/" and
    // "/t/a/".
    for (size_t i = 1; i < work.size(); ++i) {
        if (work[i] == '/')
            expected.push_back(work.substr(0, i + 1));
    }
    // The levels above the temporary folder exist already and are still expected here, so every
    // level is tried without looking first whether it is there.
    EXPECT_EQ(g_mkdirCalls, expected);
    for (const std::string& level : g_mkdirCalls)
        EXPECT_NE(level, "/");
}

TEST_F(MakeFolderPathTest, Results) {
    WriteBytes(dir / "file", "x");
    fs::create_directories(dir / "a/b");
    const std::string longName(300, 'n');
    // The last failure decides the result, and a later success does not clear it. With EIO at
    // "a/", "a/b" ends true because the existing "a/b" then fails with 75, while "a/new" ends
    // false because its creation succeeds and EIO stands. Failures 75 and 52 count as true, so
    // true does not prove that the folder exists: "r/s" is refused and still gives true. The rows
    // share one tree and lean on "file" and "a/b" made above.
    struct Case {
        const char* what;
        std::string path;
        std::string failLevel;  // injected failure at this level ("" none)
        int failErrno;
        bool result;
        std::string mustExist;  // a folder that must exist afterwards ("" none)
    } cases[] = {
        {"the root alone creates nothing", "/", "", 0, true, ""},
        {"the empty text creates nothing", "", "", 0, true, ""},
        {"existing parent counts as success", dir / "a/n", "", 0, true, dir / "a/n"},
        {"trailing slash", dir / "t/u/", "", 0, true, dir / "t/u"},
        {"everything exists already", dir / "a/b", "", 0, true, dir / "a/b"},
        {"last level taken by a file (75)", dir / "file", "", 0, true, ""},
        {"a file on the way: path not found", dir / "file/sub/x", "", 0, false, ""},
        {"a name the system rejects (52)", dir / longName, "", 0, true, ""},
        {"access refused (75)", dir / "r/s", dir / "r/s/", EACCES, true, dir / "r"},
        {"another failure then 75 gives true", dir / "a/b", dir / "a/", EIO, true, ""},
        {"75 then another failure gives false", dir / "a/b", dir / "a/b/", EIO, false, ""},
        {"a failure then successes still fails", dir / "a/new", dir / "a/", EIO, false,
         dir / "a/new"},
        {"disk full at the last level", dir / "d/e", dir / "d/e/", ENOSPC, false, dir / "d"},
    };
    for (const Case& c : cases) {
        g_mkdirFailLevel = c.failLevel;
        g_mkdirFailErrno = c.failErrno;
        EXPECT_EQ(MakeFolderPath(c.path), c.result) << c.what;
        if (!c.mustExist.empty()) {
            EXPECT_TRUE(fs::is_directory(c.mustExist)) << c.what;
        }
    }
    // Both paths gave true above, yet the file was not replaced and no folder with the 300-byte
    // name was made.
    EXPECT_TRUE(fs::is_regular_file(dir / "file"));
    EXPECT_FALSE(platform::IsExistingFolder(dir / longName));
}

TEST_F(MakeFolderPathTest, RelativePathStartsAtItsFirstName) {
    char saved[PATH_MAX];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    bool result = MakeFolderPath("x/y");
    // The working folder belongs to the whole process, so the result and calls are saved and the
    // old folder is restored before the checks.
    std::vector<std::string> calls = g_mkdirCalls;
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_TRUE(result);
    EXPECT_EQ(calls, (std::vector<std::string>{"x/", "x/y/"}));
    EXPECT_TRUE(fs::is_directory(dir / "x/y"));
}

TEST(IsValidDrive, OnlyTheRootAndTheTextIsLeftAlone) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"/", true},  {"", false},   {"//", false},   {"/usr", false}, {"/usr/", false},
        {"x", false}, {"x:", false}, {"x:\\", false}, {"C:\\", false}, {" /", false},
    };
    for (const Case& c : cases) {
        // The call gets a copy, so a change made through a reference would show up against the
        // untouched table text.
        std::string text = c.text;
        EXPECT_EQ(IsValidDrive(text), c.valid) << "\"" << c.text << "\"";
        EXPECT_EQ(text, c.text);
    }
}

// Values outside the int range stop at INT_MAX or INT_MIN, and NaN gives 0. 2147483646.5 lies
// between an even and an odd number, so it goes down to 2147483646 and stays in range.
TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        int rounded;
    } cases[] = {
        {0.0, 0},
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {3.5, 4},
        {209.5, 210},
        {208.5, 208},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {2.4999, 2},
        {2.5001, 3},
        {-2.5001, -3},
        {-2.4999, -2},
        {7.0, 7},
        {1e12, INT_MAX},
        {-1e12, INT_MIN},
        {std::nan(""), 0},
        {2147483646.5, 2147483646},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << c.value;
}

}  // namespace
}  // namespace harvelin
