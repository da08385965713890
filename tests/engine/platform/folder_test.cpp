// Folders held open: the folder of the previous path, answering as the
// path-based calls do.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fakes.h"
#include "platform_facts.h"

namespace harvelin::platform {
namespace {

namespace fs = std::filesystem;
using test::DescribeFacts;
using test::ReadBytes;
using test::ScopedSysCall;
using test::TempDir;
using test::WriteBytes;

std::string ReadAllOf(File& in) {
    std::string bytes(100, '\0');
    size_t got = 0;
    EXPECT_TRUE(in.Read(bytes.data(), bytes.size(), got).ok());
    bytes.resize(got);
    return bytes;
}

// The paths visit folders in turn, back and forth, so the folder held changes
// and comes back; every answer must be the path-based one.
TEST(FolderCache, AnswersAsThePathBasedCalls) {
    TempDir dir;
    fs::create_directories(dir / "a/sub");
    fs::create_directories(dir / "b");
    WriteBytes(dir / "a/x", "x in a");
    WriteBytes(dir / "a/.hidden", "hidden");
    WriteBytes(dir / "b/ro", "read-only");
    ::chmod((dir / "b/ro").c_str(), 0444);
    WriteBytes(dir / "b/empty", "");
    WriteBytes(dir / "top", "top");
    fs::create_symlink(dir / "a/x", dir / "b/link");
    fs::create_symlink(dir / "nowhere", dir / "b/dangling");
    ASSERT_EQ(::mkfifo((dir / "b/pipe").c_str(), 0600), 0);
    int holder = ::open((dir / "b/pipe").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);

    const char* paths[] = {
        "a/x",         "a/.hidden", "b/ro",       "a/sub",  "b/empty",   "a/x",
        "top",         "b/link",    "b/dangling", "b/pipe", "a/missing", "no/x",
        "no/deeper/x", "top/x",     "a/sub/",     "b/ro",   "a/x",
    };
    FolderCache cache;
    for (const char* relative : paths) {
        const std::string path = dir / relative;
        FileInfo expected;
        FileInfo got;
        Error expectedError = StatPath(path, expected);
        Error gotError = cache.Stat(path, got);
        EXPECT_EQ(DescribeFacts(gotError, got), DescribeFacts(expectedError, expected)) << relative;
        EXPECT_EQ(cache.IsExistingFile(path), IsExistingFile(path)) << relative;
        if (expectedError.ok()) {
            FileTimes times;
            uint32_t attributes = 0;
            ASSERT_TRUE(GetFileTimes(path, times).ok()) << relative;
            ASSERT_TRUE(GetAttributes(path, attributes).ok()) << relative;
            EXPECT_EQ(got.times.creation, times.creation) << relative;
            EXPECT_EQ(got.attributes, attributes) << relative;
        }

        File byPath;
        File cached;
        Error openExpected = File::OpenRead(path, byPath);
        Error openGot = cache.OpenRead(path, cached);
        EXPECT_EQ(openGot.number(), openExpected.number()) << relative;
        EXPECT_EQ(cached.isOpen(), openGot.ok()) << relative;
        if (openGot.ok() && openExpected.ok()) {
            EXPECT_EQ(ReadAllOf(cached), ReadAllOf(byPath)) << relative;
        }
    }
    FileInfo info;
    EXPECT_EQ(cache.Stat(dir / "a/missing", info).number(), 53);
    EXPECT_EQ(cache.Stat(dir / "no/x", info).number(), 76);
    ::close(holder);
}

int g_opens = 0;
int CountedOpen(const char* path, int flags, mode_t mode) {
    ++g_opens;
    return ::open(path, flags, mode);
}
using OpenFn = int (*)(const char*, int, mode_t);

TEST(FolderCache, OpensEachFolderOnceWhileItsNamesFollowOneAnother) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    for (const char* name : {"a/1", "a/2", "a/3", "b/1", "b/2"})
        WriteBytes(dir / name, name);
    ScopedSysCall<OpenFn> counted(&SysCallTable::open, CountedOpen);
    g_opens = 0;
    FolderCache cache;
    FileInfo info;
    File in;
    for (const char* name : {"a/1", "a/2", "a/3"}) {
        ASSERT_TRUE(cache.Stat(dir / name, info).ok());
        ASSERT_TRUE(cache.OpenRead(dir / name, in).ok());
    }
    EXPECT_EQ(g_opens, 1);
    for (const char* name : {"b/1", "b/2"})
        ASSERT_TRUE(cache.Stat(dir / name, info).ok());
    EXPECT_EQ(g_opens, 2);
    cache.Reset();
    ASSERT_TRUE(cache.Stat(dir / "b/1", info).ok());
    EXPECT_EQ(g_opens, 3);
}

TEST(FolderCache, CreatesOnlyNewFiles) {
    TempDir dir;
    fs::create_directories(dir / "a");
    WriteBytes(dir / "a/old", "old");
    FolderCache cache;
    File out;
    ASSERT_TRUE(cache.CreateNew(dir / "a/new", out).ok());
    ASSERT_TRUE(out.Write("new", 3).ok());
    ASSERT_TRUE(out.Close().ok());
    EXPECT_EQ(ReadBytes(dir / "a/new"), "new");
    EXPECT_EQ(cache.CreateNew(dir / "a/old", out).number(), 75);
    EXPECT_EQ(cache.CreateNew(dir / "a/new", out).number(), 75);
    EXPECT_EQ(cache.CreateNew(dir / "no/such", out).number(), 76);
    EXPECT_FALSE(out.isOpen());
    EXPECT_EQ(ReadBytes(dir / "a/old"), "old");
}

// A folder held by the cache that is removed, or moved away and replaced,
// while the cache holds it.
TEST(FolderCache, FolderRemovedOrReplacedWhileHeld) {
    TempDir dir;
    fs::create_directories(dir / "a");
    WriteBytes(dir / "a/f", "first");
    FolderCache cache;
    FileInfo info;
    ASSERT_TRUE(cache.Stat(dir / "a/f", info).ok());

    // Removed: a missing name is looked up again by path, so the folder is
    // reported missing, as the path-based calls do.
    fs::remove_all(dir / "a");
    File file;
    EXPECT_EQ(cache.Stat(dir / "a/f", info).number(), 76);
    EXPECT_EQ(cache.OpenRead(dir / "a/f", file).number(), 76);
    EXPECT_EQ(cache.CreateNew(dir / "a/f", file).number(), 76);

    // Made again: names only in the new folder are found through the path.
    fs::create_directories(dir / "a");
    WriteBytes(dir / "a/g", "in the new folder");
    ASSERT_TRUE(cache.Stat(dir / "a/g", info).ok());
    EXPECT_EQ(info.size, 17);
    ASSERT_TRUE(cache.CreateNew(dir / "a/h", file).ok());
    file.Close();
    EXPECT_TRUE(fs::exists(dir / "a/h"));

    // Moved away and replaced by a folder of the same name: a different
    // folder text reopens; the same text needs Reset() (the documented
    // contract), after which the new folder answers.
    ASSERT_TRUE(cache.Stat(dir / "a/g", info).ok());
    fs::rename(dir / "a", dir / "moved");
    fs::create_directories(dir / "a");
    WriteBytes(dir / "a/g", "replaced");
    ASSERT_TRUE(cache.Stat(dir / "moved/g", info).ok());
    EXPECT_EQ(info.size, 17);
    ASSERT_TRUE(cache.Stat(dir / "a/g", info).ok());
    EXPECT_EQ(info.size, 8);
    cache.Reset();
    ASSERT_TRUE(cache.Stat(dir / "a/g", info).ok());
    EXPECT_EQ(info.size, 8);
    ASSERT_TRUE(cache.OpenRead(dir / "a/g", file).ok());
    EXPECT_EQ(ReadAllOf(file), "replaced");
}

int RefusedOpenat(int, const char*, int, mode_t) {
    errno = EACCES;
    return -1;
}

TEST(FolderCache, RefusedOpenIs75) {
    TempDir dir;
    fs::create_directories(dir / "a");
    WriteBytes(dir / "a/f", "f");
    ScopedSysCall<int (*)(int, const char*, int, mode_t)> refused(&SysCallTable::openat,
                                                                  RefusedOpenat);
    FolderCache cache;
    File file;
    EXPECT_EQ(cache.OpenRead(dir / "a/f", file).number(), 75);
    EXPECT_EQ(cache.CreateNew(dir / "a/new", file).number(), 75);
    EXPECT_FALSE(file.isOpen());
}

long NoOpenat2(int, const char*, struct open_how*, size_t) {
    errno = ENOSYS;
    return -1;
}

// A folder beneath a held one is reached by the kernel's resolution or, where
// the kernel lacks it, part by part, with the same outcome: never through a
// link (75), never into a file or a missing part (76). The kernel's way is
// tried first, as the part-by-part way, once learnt, stays.
TEST(Folder, OpensBeneathNeverThroughALinkByEitherWay) {
    TempDir dir;
    fs::create_directories(dir / "base/a/b");
    WriteBytes(dir / "base/a/b/inside.txt", "inside");
    WriteBytes(dir / "base/file", "");
    fs::create_directory_symlink(dir / "base/a", dir / "base/link");
    fs::create_directory_symlink("b", dir / "base/a/linkb");
    struct Case {
        const char* relative;
        int error;
    };
    const Case cases[] = {
        {"a", 0},     {"a/b", 0},     {"link", 75},    {"link/b", 75},      {"a/linkb", 75},
        {"file", 76}, {"file/x", 76}, {"missing", 76}, {"a/missing/b", 76},
    };
    for (bool kernel : {true, false}) {
        std::optional<ScopedSysCall<long (*)(int, const char*, struct open_how*, size_t)>> without;
        if (!kernel)
            without.emplace(&SysCallTable::openat2, &NoOpenat2);
        Folder base;
        ASSERT_TRUE(Folder::Open(dir / "base", base).ok());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kernel ? "kernel, " : "part by part, ") + c.relative);
            Folder out;
            EXPECT_EQ(base.OpenBeneath(c.relative, out).number(), c.error);
            EXPECT_EQ(out.isOpen(), c.error == 0);
        }
        Folder b;
        ASSERT_TRUE(base.OpenBeneath("a/b", b).ok());
        EXPECT_TRUE(b.HasFile("inside.txt"));
        EXPECT_FALSE(b.HasFile("missing.txt"));
    }
}

// What a look tells before anything is written, as naming or replacing
// would fail, each with the system's reason.
TEST(CheckNewName, FailsAsNamingWould) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    WriteBytes(dir / "kept.txt", "");
    WriteBytes(dir / "locked.txt", "");
    ::chmod((dir / "locked.txt").c_str(), 0444);
    struct Case {
        std::string name;
        bool replace;
        int error;
    };
    const Case cases[] = {
        {"new.txt", false, 0},    {"kept.txt", true, 0},
        {"locked.txt", false, 0}, {"locked.txt", true, 75},
        {"folder", false, 75},    {"folder", true, 75},
        {"a/b.txt", false, 52},   {std::string(300, 'n'), false, 52},
    };
    Folder folder;
    ASSERT_TRUE(Folder::Open(dir.path(), folder).ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20) + (c.replace ? ", replacing" : ""));
        const Error e = CheckNewName(folder, c.name, c.replace);
        EXPECT_EQ(e.number(), c.error);
        if (e.failed() && c.name.find('/') == std::string::npos) {
            EXPECT_FALSE(e.reason().empty());
        }
    }
}

}  // namespace
}  // namespace harvelin::platform
