// Calls on named paths: times, attributes, deletes, new folders and the
// names that take an archive's place.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes.h"

namespace harvelin::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::ScopedSysCall;
using test::TempDir;
using test::WriteBytes;

// A tick is 100 ns, so a second holds 10,000,000 of them. Being 64 bits wide, the constant also
// widens the products in the tables below: 1234567890 * 10000000 would not fit an int.
constexpr uint64_t kSecond = 10000000;  // ticks

// Masks st_mode down to the permission, set-id and sticky bits. The field carries the file type as
// well, so a plain file of mode 0644 would otherwise come back as 0100644.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Takes each row through both conversions, from the start of 1601 (0 ticks) to the end of 9999.
// Nanoseconds count forward from their second also before 1970, so -1 s with 999999900 ns is
// -10000000 + 9999999 = -1 tick from 1970.
TEST(FileTime, ConvertsBothWaysAtFullPrecision) {
    struct Case {
        const char* what;
        int64_t sec;
        long nsec;
        uint64_t ticks;
    } cases[] = {
        {"1970", 0, 0, kTicksTo1970},
        {"one tick after 1970", 0, 100, kTicksTo1970 + 1},
        {"1 s 100 ns", 1, 100, kTicksTo1970 + kSecond + 1},
        {"2009", 1234567890, 123456700, kTicksTo1970 + 1234567890 * kSecond + 1234567},
        {"one tick before 1970", -1, 999999900, kTicksTo1970 - 1},
        {"one second before 1970", -1, 0, kTicksTo1970 - kSecond},
        {"1960 with ticks", -315619200, 500000100, kTicksTo1970 - 315619200 * kSecond + 5000001},
        {"1601, the epoch", -11644473600, 0, 0},
        {"one tick after 1601", -11644473600, 100, 1},
        {"9999-12-31 23:59:59.9999999", 253402300799, 999999900,
         kTicksTo1970 + 253402300799 * kSecond + 9999999},
    };
    for (const Case& c : cases) {
        struct timespec ts {};
        ts.tv_sec = static_cast<time_t>(c.sec);
        ts.tv_nsec = c.nsec;
        EXPECT_EQ(TimespecToFileTime(ts), c.ticks) << c.what;
        // The way back has to round the seconds down, not towards zero: kTicksTo1970 - 1 must give
        // -1 s and 999999900 ns, where a plain signed division would give 0 s and a negative rest.
        struct timespec back = FileTimeToTimespec(c.ticks);
        EXPECT_EQ(back.tv_sec, static_cast<time_t>(c.sec)) << c.what;
        EXPECT_EQ(back.tv_nsec, c.nsec) << c.what;
    }
    // Below a tick is dropped, towards the earlier tick, also before 1970.
    struct timespec fine {};
    fine.tv_sec = 0;
    fine.tv_nsec = 99;
    EXPECT_EQ(TimespecToFileTime(fine), kTicksTo1970);
    // 999999999 ns hold 9999999 whole ticks and 99 ns over. With the -1 s that makes one tick
    // before 1970; rounding to the nearest tick would land on 1970 itself.
    fine.tv_sec = -1;
    fine.tv_nsec = 999999999;
    EXPECT_EQ(TimespecToFileTime(fine), kTicksTo1970 - 1);
}

// Sets both times on a real file and reads them back to the tick, so the temporary folder must lie
// on a file system that stores 100 ns steps and dates before 1970.
TEST(FileTimes, SetAndGetRoundTripExactly) {
    TempDir dir;
    const std::string path = dir / "f.txt";
    WriteBytes(path, "x");
    struct Case {
        const char* what;
        uint64_t access;
        uint64_t write;
    } cases[] = {
        {"2001 with odd ticks", kTicksTo1970 + 981173106 * kSecond + 1234567,
         kTicksTo1970 + 981173107 * kSecond + 7654321},
        {"1960, before 1970", kTicksTo1970 - 315619200 * kSecond + 1,
         kTicksTo1970 - 315619200 * kSecond + 9999999},
        {"one tick before 1970", kTicksTo1970 - 1, kTicksTo1970 - 1},
        {"1970 exactly", kTicksTo1970, kTicksTo1970},
    };
    for (const Case& c : cases) {
        FileTimes set;
        set.creation = 1;  // cannot be set on Linux: ignored
        set.lastAccess = c.access;
        set.lastWrite = c.write;
        ASSERT_TRUE(SetFileTimes(path, set).ok()) << c.what;
        FileTimes got;
        ASSERT_TRUE(GetFileTimes(path, got).ok()) << c.what;
        EXPECT_EQ(got.lastAccess, c.access) << c.what;
        EXPECT_EQ(got.lastWrite, c.write) << c.what;
        // Had the request been stored, 1 would come back, which is one tick after the start of
        // 1601.
        EXPECT_NE(got.creation, 1u) << c.what;
        // StatPath must report the same times as GetFileTimes. The contents are not read in
        // between, since a read may move the access time.
        FileInfo info;
        ASSERT_TRUE(StatPath(path, info).ok());
        EXPECT_EQ(info.times.lastWrite, c.write) << c.what;
        EXPECT_EQ(info.times.lastAccess, c.access) << c.what;
    }
    FileTimes none;
    // 53 means that the last name is missing in a folder that exists, 76 that a folder on the way
    // to it is missing. Reading and setting times keep to the same split.
    EXPECT_EQ(GetFileTimes(dir / "missing", none).number(), 53);
    EXPECT_EQ(SetFileTimes(dir / "missing", none).number(), 53);
    EXPECT_EQ(SetFileTimes(dir / "no/such", none).number(), 76);
}

// Read-only follows the owner's write bit alone: 0466 is read-only although group and others may
// write, and 0200 is not although nobody may read it. Hidden comes from a leading dot in the name,
// and a folder gets the directory attribute in place of archive.
TEST(Attributes, ReadFromModeAndName) {
    TempDir dir;
    struct Case {
        std::string name;
        bool folder;
        mode_t mode;
        uint32_t attributes;
    } cases[] = {
        {"plain", false, 0644, kAttrArchive},
        {"read-only", false, 0444, kAttrArchive | kAttrReadOnly},
        {"others-may-write", false, 0466, kAttrArchive | kAttrReadOnly},
        {"owner-write-only", false, 0200, kAttrArchive},
        {"nothing-at-all", false, 0000, kAttrArchive | kAttrReadOnly},
        {".hidden", false, 0644, kAttrArchive | kAttrHidden},
        {".hidden-read-only", false, 0400, kAttrArchive | kAttrHidden | kAttrReadOnly},
        {"...", false, 0644, kAttrArchive | kAttrHidden},
        {"folder", true, 0755, kAttrDirectory},
        {".folder", true, 0755, kAttrDirectory | kAttrHidden},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        if (c.folder) {
            fs::create_directory(path);
        } else {
            WriteBytes(path, "x");
        }
        // The mode is set after the file or folder is made, because the umask may take bits away
        // from the mode given at creation, while chmod sets exactly what it is told.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        // Starts from bits that no row expects, so a call that reports success without setting the
        // value, or only adds bits to it, is caught.
        uint32_t attributes = 0xdead;
        ASSERT_TRUE(GetAttributes(path, attributes).ok()) << c.name;
        EXPECT_EQ(attributes, c.attributes) << c.name;
        FileInfo info;
        ASSERT_TRUE(StatPath(path, info).ok()) << c.name;
        EXPECT_EQ(info.attributes, c.attributes) << c.name;
        EXPECT_EQ(info.isDirectory, c.folder) << c.name;
        EXPECT_EQ(info.isRegular, !c.folder) << c.name;
    }
    uint32_t attributes = 0;
    EXPECT_EQ(GetAttributes(dir / "missing", attributes).number(), 53);
}

// Setting read-only takes the write bits from owner, group and others, but clearing it gives back
// the owner's alone: 0666 becomes 0444, and 0444 then becomes 0644, not 0666. The archive and
// hidden attributes change no mode bits here.
TEST(Attributes, ReadOnlyClearsEveryWriteBit) {
    TempDir dir;
    const std::string path = dir / "f";
    WriteBytes(path, "x");
    struct Case {
        mode_t before;
        uint32_t attributes;
        mode_t after;
    } cases[] = {
        {0666, kAttrReadOnly | kAttrArchive, 0444},
        {0777, kAttrReadOnly, 0555},
        {0620, kAttrReadOnly | kAttrHidden, 0400},
        {0444, kAttrReadOnly, 0444},
        {0444, kAttrArchive, 0644},
        {0400, 0, 0600},
        {0640, kAttrArchive | kAttrHidden, 0640},
    };
    for (const Case& c : cases) {
        // One file serves all rows, so its mode is put back to the row's starting point first.
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        ASSERT_TRUE(SetAttributes(path, c.attributes).ok());
        EXPECT_EQ(ModeOf(path), c.after) << std::oct << c.before << " with " << c.attributes;
    }
    EXPECT_EQ(SetAttributes(dir / "missing", kAttrReadOnly).number(), 53);
}

// unlink asks for write permission on the folder, not on the file, so the system itself would
// remove a 0444 file. The refusal with 75 has to come from DeleteFile looking at the mode, which
// also makes it hold for root.
TEST(DeleteFile, RefusesReadOnlyFilesEvenForRoot) {
    TempDir dir;
    WriteBytes(dir / "target-ro", "keep");
    ::chmod((dir / "target-ro").c_str(), 0444);
    fs::create_directory(dir / "folder");
    struct Case {
        std::string name;
        mode_t mode;  // 0 with a symlink or folder: left as made
        int number;
        bool gone;
    } cases[] = {
        {"plain", 0644, 0, true},       {"owner-only", 0600, 0, true},
        {"read-only", 0444, 75, false}, {"others-write", 0466, 75, false},
        {"none", 0000, 75, false},      {"link-to-ro", 0, 0, true},
        {"folder", 0, 75, false},       {"missing", 0, 53, true},
    };
    fs::create_symlink(dir / "target-ro", dir / "link-to-ro");
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        // Mode 0 normally marks a row whose name is already prepared or meant to be missing.
        // "none" is the exception: a real file whose mode is 0000.
        if (c.mode != 0 || c.name == "none") {
            WriteBytes(path, "data");
            ::chmod(path.c_str(), c.mode);
        }
        EXPECT_EQ(DeleteFile(path).number(), c.number) << c.name;
        struct stat st;
        // lstat looks at the link itself, so the row for the link shows whether the link went, not
        // whether its target still exists.
        EXPECT_EQ(::lstat(path.c_str(), &st) != 0, c.gone) << c.name;
    }
    // Deleting the link was allowed although its target is read-only, and the target must have
    // kept its contents.
    EXPECT_EQ(ReadBytes(dir / "target-ro"), "keep");
    EXPECT_EQ(DeleteFile(dir / "no/such").number(), 76);
}

// A name already taken gives 75, whether a folder or a file has it, and a slash at the end changes
// neither success nor refusal. Missing parents are not made: "no/such" gives 76.
TEST(CreateFolder, ExistingNamesAreRefused) {
    TempDir dir;
    WriteBytes(dir / "file", "");
    EXPECT_TRUE(CreateFolder(dir / "new").ok());
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    EXPECT_TRUE(CreateFolder(dir / "trailing/").ok());
    EXPECT_EQ(CreateFolder(dir / "new").number(), 75);
    EXPECT_EQ(CreateFolder(dir / "new/").number(), 75);
    EXPECT_EQ(CreateFolder(dir / "file").number(), 75);
    EXPECT_EQ(CreateFolder(dir / "no/such").number(), 76);
}

// One root holds everything: a path's drive is its leading "/", and only "/"
// is a drive root, whatever the text looks like elsewhere.
TEST(Drives, TheOneRootIsTheDriveOfEveryAbsolutePath) {
    struct Case {
        const char* path;
        const char* drive;
    } cases[] = {
        {"/", "/"}, {"/usr/lib", "/"}, {"/C:/dir", "/"}, {"dir/a:/b", ""}, {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DrivePartOf(c.path), c.drive) << c.path;
    for (const char* text : {"/", "C:/", "c", "/C:/"}) {
        // The text is passed as a named string and compared again afterwards, since asking about a
        // root must not rewrite it.
        std::string root = text;
        const bool isRoot = root == "/";
        EXPECT_EQ(IsDriveRoot(root), isRoot) << text;
        EXPECT_EQ(root, text);
    }
}

// "missing" has its folder and gives 53; "no/missing" and "a/b/c" fail on a folder before the last
// name and give 76. The same FileInfo is then filled for a file and for a folder, so the type
// flags must be set anew by each call.
TEST(StatPath, MissingFileAndMissingFolderDiffer) {
    TempDir dir;
    WriteBytes(dir / "f.bin", std::string(1234, 'x'));
    FileInfo info;
    EXPECT_EQ(StatPath(dir / "missing", info).number(), 53);
    EXPECT_EQ(StatPath(dir / "no/missing", info).number(), 76);
    EXPECT_EQ(StatPath(dir / "a/b/c", info).number(), 76);
    ASSERT_TRUE(StatPath(dir / "f.bin", info).ok());
    EXPECT_EQ(info.size, 1234);
    EXPECT_TRUE(info.isRegular);
    EXPECT_FALSE(info.isDirectory);
    ASSERT_TRUE(StatPath(dir.path(), info).ok());
    EXPECT_TRUE(info.isDirectory);
}

// Two temporary files are made for one target while both stay open, so their names must differ.
// They lie in the target's own folder because a rename cannot cross file systems, and making them
// must leave the target untouched.
TEST(CreateTempSibling, NewEmptyUniqueFileInTheSameFolder) {
    TempDir dir;
    const std::string target = dir / "archive.pac";
    WriteBytes(target, "old archive");
    std::string first;
    std::string second;
    File a;
    File b;
    ASSERT_TRUE(CreateTempSibling(target, first, a).ok());
    ASSERT_TRUE(CreateTempSibling(target, second, b).ok());
    EXPECT_NE(first, second);
    for (const std::string& temp : {first, second}) {
        EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir.path())) << temp;
        EXPECT_NE(temp, target);
        EXPECT_EQ(fs::file_size(temp), 0u) << temp;
    }
    ASSERT_TRUE(a.Write("new", 3).ok());
    ASSERT_TRUE(a.Close().ok());
    EXPECT_EQ(ReadBytes(first), "new");
    EXPECT_EQ(ReadBytes(target), "old archive");

    std::string none;
    File c;
    // With the folder missing there is nowhere to put the sibling, and the File handed in stays
    // closed.
    EXPECT_EQ(CreateTempSibling(dir / "no/such.pac", none, c).number(), 76);
    EXPECT_FALSE(c.isOpen());
}

// rename replaces a target whatever its mode, so RenameOver must look at the target first. A
// refusal has to leave both files as they were.
TEST(RenameOver, ReplacesButNotAReadOnlyTarget) {
    TempDir dir;
    WriteBytes(dir / "new", "new");
    WriteBytes(dir / "old", "old");
    ASSERT_TRUE(RenameOver(dir / "new", dir / "old").ok());
    EXPECT_EQ(ReadBytes(dir / "old"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));

    WriteBytes(dir / "new", "newer");
    ::chmod((dir / "old").c_str(), 0444);
    EXPECT_EQ(RenameOver(dir / "new", dir / "old").number(), 75);
    // Refused with 75: the old name still has the earlier contents and the new file is still there
    // under its own name.
    EXPECT_EQ(ReadBytes(dir / "old"), "new");
    EXPECT_EQ(ReadBytes(dir / "new"), "newer");
}

}  // namespace
}  // namespace harvelin::platform
