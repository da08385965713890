// Folder listings: every name, and each entry's facts as a lookup by path
// gives them.
#include "platform/platform.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fakes.h"
#include "platform_facts.h"

namespace harvelin::platform {
namespace {

namespace fs = std::filesystem;
using test::DescribeFacts;
using test::ScopedSysCall;
using test::TempDir;
using test::WriteBytes;

TEST(ListFolder, GivesEveryNameIncludingDots) {
    TempDir dir;
    WriteBytes(dir / "a", "");
    WriteBytes(dir / ".b", "");
    fs::create_directory(dir / "c");
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(ListFolder(dir.path(), entries).ok());
    std::vector<std::string> names;
    for (const FolderEntry& e : entries)
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".b", "a", "c"}));
    EXPECT_EQ(ListFolder(dir / "missing", entries).number(), 53);
    EXPECT_TRUE(entries.empty());
}

// A pipe is no file to pack: reading it would wait for a writer forever (with
// no writer) or read whatever another program sends. A writer end is held open
// so the test cannot hang if the refusal breaks.

TEST(ListFolderInfo, EachEntryAsStatPathGivesIt) {
    TempDir dir;
    WriteBytes(dir / "a", "12345");
    WriteBytes(dir / ".b", "");
    fs::create_directory(dir / "c");
    fs::create_symlink(dir / "c", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(ListFolderInfo(dir.path(), entries).ok());
    std::vector<std::string> names;
    for (const FolderEntry& entry : entries) {
        names.push_back(entry.name);
        if (entry.name == "." || entry.name == "..")
            continue;
        FileInfo expected;
        Error e = StatPath(dir / entry.name, expected);
        EXPECT_EQ(DescribeFacts(entry.statError, entry.info), DescribeFacts(e, expected))
            << entry.name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".b", "a", "c", "dangling", "link"}));
    EXPECT_EQ(ListFolderInfo(dir / "missing", entries).number(), 53);
    EXPECT_EQ(ListFolderInfo(dir / "no/missing", entries).number(), 76);
    EXPECT_TRUE(entries.empty());
}

// A listing stopped by a throw (memory running out amid the names, say)
// still closes the folder it opened.
int g_readdirs = 0;
int g_closedirs = 0;
struct dirent* ReaddirThenThrow(DIR* dir) {
    if (g_readdirs++ > 0)
        throw std::bad_alloc();
    return ::readdir(dir);
}
int CountedClosedir(DIR* dir) {
    ++g_closedirs;
    return ::closedir(dir);
}

TEST(ListFolder, AThrowClosesTheFolder) {
    TempDir dir;
    WriteBytes(dir / "a", "");
    WriteBytes(dir / "b", "");
    using List = Error (*)(const std::string&, std::vector<FolderEntry>&);
    const std::pair<const char*, List> lists[] = {{"ListFolder", ListFolder},
                                                  {"ListFolderInfo", ListFolderInfo}};
    for (const auto& [what, list] : lists) {
        g_readdirs = g_closedirs = 0;
        ScopedSysCall<struct dirent* (*)(DIR*)> reads(&SysCallTable::readdir, ReaddirThenThrow);
        ScopedSysCall<int (*)(DIR*)> closes(&SysCallTable::closedir, CountedClosedir);
        std::vector<FolderEntry> entries;
        EXPECT_THROW(list(dir.path(), entries), std::bad_alloc) << what;
        EXPECT_EQ(g_readdirs, 2) << what;
        EXPECT_EQ(g_closedirs, 1) << what;
    }
}

}  // namespace
}  // namespace harvelin::platform
