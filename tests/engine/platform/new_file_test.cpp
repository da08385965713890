// New files named when complete, and the names of the stand-ins that take
// their place: what a later run may remove, and what it must leave.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fakes.h"
#include "platform/platform.h"

namespace harvelin {
namespace {

namespace fs = std::filesystem;
using test::OpenatFn;
using test::ReadBytes;
using test::ScopedSysCall;
using test::TempDir;
using test::WriteBytes;

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StandInName, OnlyTheProgramsOwnFormIsOne) {
    const std::string mark = platform::ProcessMark();
    struct Case {
        std::string name;
        bool standIn;
    };
    const Case cases[] = {
        {".hv" + mark + "-0.tmp", true},
        {".hv" + mark + "-1f3a.tmp", true},
        {".hv1-0-0-0.tmp", true},
        {".hv12345678.tmp", false},  // no process in it
        {"hv" + mark + "-1.tmp", false},
        {".hv" + mark + "-1.tmp.txt", false},
        {".hv" + mark + "-1F.tmp", false},  // printed in lower case only
        {".hv" + mark + "-01.tmp", false},  // nor with leading zeros
        {".hv" + mark + ".tmp", false},
        {".hv0-1-2-3.tmp", false},  // pid 0 is no process
        {".hv" + mark + "-123456789.tmp", false},
        {".hv1--2-3.tmp", false},
        {".hv1-2-3-4-5.tmp", false},
        {".hv.tmp", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::IsStandInName(c.name), c.standIn) << c.name;
}

TEST(StandInName, TheMarkTellsAnEndedProcessFromALiveOne) {
    const std::string own = platform::ProcessMark();
    EXPECT_FALSE(platform::IsMarkOfEndedProcess(own));

    int marks[2];
    ASSERT_EQ(::pipe(marks), 0);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(go[1]);
        const std::string mark = platform::ProcessMark();
        ssize_t ignored = ::write(marks[1], mark.data(), mark.size());
        ::close(marks[1]);
        char c;
        ignored = ::read(go[0], &c, 1);  // until the parent has looked
        (void)ignored;
        ::_exit(0);
    }
    ::close(marks[1]);
    ::close(go[0]);
    char buffer[64] = {};
    ASSERT_GT(::read(marks[0], buffer, sizeof buffer - 1), 0);
    ::close(marks[0]);
    const std::string childMark = buffer;
    EXPECT_NE(childMark, own) << "a child made by fork has a mark of its own";
    EXPECT_FALSE(platform::IsMarkOfEndedProcess(childMark)) << "alive";
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(platform::IsMarkOfEndedProcess(childMark)) << "ended and reaped";

    // "<pid>-<start>-<namespace>": the same pid with another start is a
    // process that ended and left its pid to this one; another namespace
    // cannot be judged here.
    const size_t first = own.find('-');
    const size_t second = own.find('-', first + 1);
    const std::string pid = own.substr(0, first);
    const std::string start = own.substr(first + 1, second - first - 1);
    const std::string space = own.substr(second + 1);
    EXPECT_TRUE(platform::IsMarkOfEndedProcess(pid + "-" + std::to_string(std::stoull(start) + 1) +
                                               "-" + space));
    EXPECT_FALSE(platform::IsMarkOfEndedProcess(childMark.substr(0, childMark.rfind('-')) + "-" +
                                                (space == "1" ? "2" : "1")));
    EXPECT_FALSE(platform::IsMarkOfEndedProcess("not a mark"));
}

// A file system that renames nothing still never replaces a file that
// appeared under a new file's name.
TEST(NewFile, ANameIsNeverTakenFromAFileThatAppeared) {
    for (bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "renames offered" : "no rename");
        TempDir dir;
        ScopedSysCall<OpenatFn> unnamed(&platform::SysCallTable::openat,
                                        &test::OpenatWithoutTmpfile);
        ScopedSysCall<test::RenameFn> noReplace(
            &platform::SysCallTable::renameat2,
            rename ? &test::RenameRefusingNoReplace : &test::RenameRefusingAll);
        ScopedSysCall<test::LinkFn> link(&platform::SysCallTable::linkat, &test::LinkRefused);
        platform::Folder folder;
        ASSERT_TRUE(platform::Folder::Open(dir.path(), folder).ok());
        platform::NewFile file;
        ASSERT_TRUE(platform::NewFile::Prepare(folder, file).ok());
        ASSERT_TRUE(file.file().Write("new", 3).ok());
        WriteBytes(dir / "x.txt", "appeared");
        EXPECT_EQ(file.Name("x.txt").number(), kErrFileExists);
        file.Discard();
        EXPECT_EQ(ReadBytes(dir / "x.txt"), "appeared");
        EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"x.txt"});
    }
}

// A replacement can keep the old file's last hold, so that its space is
// freed where the hold is released: the name is the new file's at once, no
// stand-in stays, and nothing holds the old file once it is released. Where
// nothing renames, the old file is removed before the name is written anew
// and there is nothing to hold.
TEST(NewFile, AReplacedFileIsFreedWhereItsHoldIsReleased) {
    for (bool renames : {true, false}) {
        for (bool keep : {true, false}) {
            SCOPED_TRACE(std::string(renames ? "renames" : "no rename") +
                         (keep ? ", hold kept" : ", no hold asked for"));
            TempDir dir;
            std::optional<ScopedSysCall<OpenatFn>> unnamed;
            std::optional<ScopedSysCall<test::RenameFn>> rename;
            std::optional<ScopedSysCall<test::LinkFn>> link;
            if (!renames) {
                unnamed.emplace(&platform::SysCallTable::openat, &test::OpenatWithoutTmpfile);
                rename.emplace(&platform::SysCallTable::renameat2, &test::RenameRefusingAll);
                link.emplace(&platform::SysCallTable::linkat, &test::LinkRefused);
            }
            WriteBytes(dir / "x.txt", std::string(5000, 'o'));
            struct stat was {};
            ASSERT_EQ(::stat((dir / "x.txt").c_str(), &was), 0);
            platform::Folder folder;
            ASSERT_TRUE(platform::Folder::Open(dir.path(), folder).ok());
            platform::NewFile file;
            ASSERT_TRUE(platform::NewFile::Prepare(folder, file).ok());
            ASSERT_TRUE(file.file().Write("new", 3).ok());
            platform::ReplacedFile old;
            ASSERT_TRUE(file.Replace("x.txt", false, keep ? &old : nullptr).ok());
            EXPECT_EQ(ReadBytes(dir / "x.txt"), "new");
            EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"x.txt"});
            const bool held = renames && keep;
            EXPECT_EQ(old.held(), held);
            EXPECT_EQ(test::HoldsOnRemoved(was.st_ino), held ? 1 : 0);
            old.Release();
            EXPECT_FALSE(old.held());
            EXPECT_EQ(test::HoldsOnRemoved(was.st_ino), 0);
        }
    }
}

// Nothing is held for what is not replaced: a refused folder, or a name that
// is new.
TEST(NewFile, NothingIsHeldWhereNoFileIsReplaced) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    platform::Folder folder;
    ASSERT_TRUE(platform::Folder::Open(dir.path(), folder).ok());
    for (const char* name : {"folder", "new.txt"}) {
        SCOPED_TRACE(name);
        platform::NewFile file;
        ASSERT_TRUE(platform::NewFile::Prepare(folder, file).ok());
        platform::ReplacedFile old;
        const Error e = file.Replace(name, false, &old);
        EXPECT_EQ(e.number(), std::string(name) == "folder" ? kErrPathFileAccess : 0);
        EXPECT_FALSE(old.held());
    }
    EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"folder", "new.txt"}));
}

}  // namespace
}  // namespace harvelin
