#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fakes.h"

namespace harvelin::platform {
namespace {

namespace fs = std::filesystem;
using test::IsPipe;
using test::ReadBytes;
using test::ScopedSysCall;
using test::TempDir;
using test::WriteBytes;

// Ticks are 100 ns long. The unsigned 64-bit type carries over to the products in the tables,
// which are too large for an int.
constexpr uint64_t kSecond = 10000000;  // ticks

// Leaves out the file type that st_mode also carries, so the result can be compared with a plain
// octal mode such as 0444.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Each row must convert exactly in both directions. The row for 1960 shows the sum: 500000100 ns
// are 5000001 ticks, added to the negative seconds and not taken from them.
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
        // Going back, the seconds are rounded down so that the nanoseconds stay from 0 to
        // 999999999, also for ticks before 1970.
        struct timespec back = FileTimeToTimespec(c.ticks);
        EXPECT_EQ(back.tv_sec, static_cast<time_t>(c.sec)) << c.what;
        EXPECT_EQ(back.tv_nsec, c.nsec) << c.what;
    }
    // Below a tick is dropped, towards the earlier tick, also before 1970.
    struct timespec fine {};
    fine.tv_sec = 0;
    fine.tv_nsec = 99;
    EXPECT_EQ(TimespecToFileTime(fine), kTicksTo1970);
    fine.tv_sec = -1;
    // Of 999999999 ns, 9999999 ticks are kept and 99 ns dropped; with -1 s the result is one tick
    // before 1970.
    fine.tv_nsec = 999999999;
    EXPECT_EQ(TimespecToFileTime(fine), kTicksTo1970 - 1);
}

// Times are written to a file and read back by two calls, GetFileTimes and StatPath, which must
// agree to the last tick. The last digits of the odd values, such as 1234567 ticks, would be lost
// if either way went through microseconds.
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
        EXPECT_NE(got.creation, 1u) << c.what;
        FileInfo info;
        ASSERT_TRUE(StatPath(path, info).ok());
        EXPECT_EQ(info.times.lastWrite, c.write) << c.what;
        EXPECT_EQ(info.times.lastAccess, c.access) << c.what;
    }
    FileTimes none;
    // A missing file gives 53 for reading and for setting; a missing folder on the way gives 76.
    EXPECT_EQ(GetFileTimes(dir / "missing", none).number(), 53);
    EXPECT_EQ(SetFileTimes(dir / "missing", none).number(), 53);
    EXPECT_EQ(SetFileTimes(dir / "no/such", none).number(), 76);
}

// The owner's write bit decides read-only and a leading dot decides hidden, independently of each
// other: ".hidden-read-only" with 0400 has both. Mode 0000 can still be asked about, because stat
// needs no permission on the file itself.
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
        // chmod comes after creation because the umask could otherwise change the mode that the
        // row asks for.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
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

// Read-only clears 0222 from the mode, so 0620 becomes 0400. Without the attribute a read-only
// file gets back the owner's write bit only, 0400 becoming 0600, and a mode that already has that
// bit stays as it is, as 0640 does.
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
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        ASSERT_TRUE(SetAttributes(path, c.attributes).ok());
        EXPECT_EQ(ModeOf(path), c.after) << std::oct << c.before << " with " << c.attributes;
    }
    EXPECT_EQ(SetAttributes(dir / "missing", kAttrReadOnly).number(), 53);
}

// The system lets the owner of a folder unlink a read-only file in it, so DeleteFile has to check
// the mode itself. The check is on the name given: a link to a read-only file goes, a folder is
// refused with 75 and stays.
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
        // "none" needs its own test because its real mode, 0000, is also the value that marks rows
        // with nothing to create.
        if (c.mode != 0 || c.name == "none") {
            WriteBytes(path, "data");
            ::chmod(path.c_str(), c.mode);
        }
        EXPECT_EQ(DeleteFile(path).number(), c.number) << c.name;
        struct stat st;
        // lstat does not follow links, so a removed link counts as gone while its target is still
        // there.
        EXPECT_EQ(::lstat(path.c_str(), &st) != 0, c.gone) << c.name;
    }
    EXPECT_EQ(ReadBytes(dir / "target-ro"), "keep");
    EXPECT_EQ(DeleteFile(dir / "no/such").number(), 76);
}

// Only a free name in an existing folder succeeds. The second call for "new" gives 75 with and
// without a slash at the end, so callers can tell a folder they made from one that was there.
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

// The two kinds of missing path have numbers of their own: 53 when just the last name is absent,
// 76 when a folder before it is, however many levels are missing.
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

// A folder gives its names in no fixed order, so they are sorted before the comparison. The dot
// entries are part of the result, and a caller that walks down a tree has to skip them.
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
    // The folder asked for is itself the last name of the path, hence 53 and not 76. The vector
    // still held five entries from the call before, and a failure must empty it.
    EXPECT_EQ(ListFolder(dir / "missing", entries).number(), 53);
    EXPECT_TRUE(entries.empty());
}

// A pipe is no file to pack: reading it would wait for a writer forever (with
// no writer) or read whatever another program sends. A writer end is held open
// so the test cannot hang if the refusal breaks.
TEST(FileOpenRead, RefusesAPipe) {
    TempDir dir;
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // On Linux, opening a pipe for both reading and writing returns at once, while opening it for
    // writing alone would wait for a reader.
    int holder = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    File in;
    EXPECT_EQ(File::OpenRead(pipe, in).number(), 75);
    EXPECT_FALSE(in.isOpen());
    ::close(holder);
}

// copy_file_range stand-ins: the real call counted, refused as across file
// systems, or refused after a first short copy, so the other ways and the
// switch to them are tried.
int g_kernelCalls = 0;
// Passes everything on unchanged; the count lets a test tell whether the kernel's copy was asked
// at all.
ssize_t CountedCopyRange(int in, off_t* inOff, int out, off_t* outOff, size_t len, unsigned flags) {
    ++g_kernelCalls;
    return ::copy_file_range(in, inOff, out, outOff, len, flags);
}
// Counts the refused call too, so the counter means "asked", not "succeeded".
ssize_t RefusedCopyRange(int, off_t*, int, off_t*, size_t, unsigned) {
    ++g_kernelCalls;
    errno = EXDEV;
    return -1;
}
// The first call moves at most 1000 bytes and later ones fail, so the copy must go on from byte
// 1000 by another way without losing or repeating any. "First" is judged by the shared counter,
// which therefore has to be 0 when a copy starts.
ssize_t ShortThenRefusedCopyRange(int in, off_t* inOff, int out, off_t* outOff, size_t len,
                                  unsigned flags) {
    if (g_kernelCalls++ > 0) {
        errno = EXDEV;
        return -1;
    }
    return ::copy_file_range(in, inOff, out, outOff, std::min<size_t>(len, 1000), flags);
}
using CopyRangeFn = ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned);

// splice stand-ins: the real call in short pieces, refused by every file, or
// refused only by the target once the bytes are in the pipe.
ssize_t ShortSplice(int in, off_t* inOff, int out, off_t* outOff, size_t len, unsigned flags) {
    // Moves at most 777 bytes a call, in both directions, so a caller that takes one call for the
    // whole length would lose bytes.
    return ::splice(in, inOff, out, outOff, std::min<size_t>(len, 777), flags);
}
// EINVAL is what splice gives for a file that does not support it, so the copy has to fall back to
// read and write.
ssize_t RefusedSplice(int, off_t*, int, off_t*, size_t, unsigned) {
    errno = EINVAL;
    return -1;
}
// A copy by splice has two halves, source to pipe and pipe to target. A pipe as input marks the
// second half, so the refusal comes when bytes have already left the source and must still reach
// the target from the pipe.
ssize_t TargetRefusesSplice(int in, off_t* inOff, int out, off_t* outOff, size_t len,
                            unsigned flags) {
    if (IsPipe(in)) {
        errno = EINVAL;
        return -1;
    }
    return ::splice(in, inOff, out, outOff, len, flags);
}
using SpliceFn = CopyRangeFn;

// copy_file_range is asked only when both positions lie alike within a page;
// at other positions it would split every page, so it must not be called
// there. Every way gives the same bytes.
TEST(FileCopyFrom, CopiesFromCurrentPositionsByEveryWay) {
    // The fixed seed gives the same bytes in each run. The length, 3145745, is no multiple of a
    // page and far more than a pipe holds by default, so a copy needs several rounds and ends on a
    // partial one.
    std::mt19937 rng(7);
    std::string source(3 * 1024 * 1024 + 17, '\0');
    for (char& ch : source)
        ch = static_cast<char>(rng());
    const auto size = static_cast<int64_t>(source.size());

    // Pairs a copy_file_range with a splice, so that each route and each switch from one route to
    // the next is forced at least once.
    struct Way {
        const char* what;
        CopyRangeFn copyRange;
        SpliceFn splice;
    } ways[] = {
        {"kernel", CountedCopyRange, ::splice},
        {"kernel, splice in short pieces", CountedCopyRange, ShortSplice},
        {"splice", RefusedCopyRange, ::splice},
        {"kernel, then splice", ShortThenRefusedCopyRange, ::splice},
        {"read and write", RefusedCopyRange, RefusedSplice},
        {"kernel, then read and write", ShortThenRefusedCopyRange, RefusedSplice},
        {"splice refused by the target", RefusedCopyRange, TargetRefusesSplice},
    };
    // head and skip place the two files before the copy. They lie alike when they leave the same
    // rest by 4096: 4100 and 4 both leave 4, while 4 and 10 differ. Where count runs past the end
    // of the source, copied is what was left: from 40 on, 3145745 - 40 = 3145705.
    struct Case {
        const char* what;
        size_t head;  // bytes in the target before the copy
        int64_t skip;
        int64_t count;
        int64_t copied;
        bool alike;  // head and skip lie alike within a page
    } cases[] = {
        {"whole file, both at 0", 0, 0, size, size, true},
        {"alike within a page", 4096 + 4, 4, 100000, 100000, true},
        {"a page apart", 8192, 4096, size, size - 4096, true},
        {"different places", 4, 10, 100000, 100000, false},
        {"different places, whole file", 65, 0, size, size, false},
        {"source ends early", 4, 40, size, size - 40, false},
        {"source ends early, alike", 40, 40, size, size - 40, true},
        {"nothing", 4, 5, 0, 0, false},
    };
    for (const Way& way : ways) {
        ScopedSysCall<CopyRangeFn> hook(&SysCallTable::copy_file_range, way.copyRange);
        ScopedSysCall<SpliceFn> spliceHook(&SysCallTable::splice, way.splice);
        for (const Case& c : cases) {
            // Set back for each case: the count is checked below, and ShortThenRefusedCopyRange
            // would otherwise refuse its very first call from the second counted copy on.
            g_kernelCalls = 0;
            TempDir dir;
            WriteBytes(dir / "src", source);
            File in;
            File out;
            ASSERT_TRUE(File::OpenRead(dir / "src", in).ok());
            ASSERT_TRUE(File::CreateWrite(dir / "dst", out).ok());
            const std::string head(c.head, 'h');
            // Writing the head moves the target's position and Skip moves the source's. CopyFrom
            // has to start from these positions, not from the start of either file.
            ASSERT_TRUE(out.Write(head.data(), head.size()).ok());
            ASSERT_TRUE(in.Skip(c.skip).ok());
            // Starts at -1 so that the case of nothing to copy shows that CopyFrom really sets the
            // count to 0.
            int64_t copied = -1;
            ASSERT_TRUE(out.CopyFrom(in, c.count, copied).ok()) << way.what << ", " << c.what;
            EXPECT_EQ(copied, c.copied) << way.what << ", " << c.what;
            // Checked in both directions: copy_file_range must be tried when the positions lie
            // alike, even if it then refuses, and must not be tried when they differ or nothing is
            // to be copied.
            EXPECT_EQ(g_kernelCalls > 0, c.alike && c.count > 0) << way.what << ", " << c.what;
            ASSERT_TRUE(out.Close().ok());
            const std::string expected =
                head + source.substr(static_cast<size_t>(c.skip), static_cast<size_t>(c.copied));
            // Compared as one truth value, which keeps a failure from printing megabytes of random
            // bytes.
            EXPECT_TRUE(ReadBytes(dir / "dst") == expected) << way.what << ", " << c.what;
        }
    }
}

// Everything a lookup gives, for comparing two ways of getting it.
std::string Describe(const Error& e, const FileInfo& info) {
    // After a failure the number alone is described, so what info holds then does not count in a
    // comparison.
    if (e.failed())
        return "error " + std::to_string(e.number());
    // The device and inode are included, so two answers about different files of equal size and
    // times still differ. The access time is included as well, so the lookups compared must not
    // have a read of the file between them.
    return std::to_string(info.isDirectory) + std::to_string(info.isRegular) + " size " +
           std::to_string(info.size) + " id " + std::to_string(info.device) + ":" +
           std::to_string(info.inode) + " times " + std::to_string(info.times.creation) + " " +
           std::to_string(info.times.lastAccess) + " " + std::to_string(info.times.lastWrite) +
           " attr " + std::to_string(info.attributes);
}

// Makes a single read of up to 100 bytes and cuts the text to what came. The files it is used on
// are shorter; a longer one would be compared by its first 100 bytes only.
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
    // The expected answers are not written down but taken from the path-based calls on the same
    // tree, so the special entries (hidden, read-only, links, a dangling link, a pipe) need no
    // numbers of their own here.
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
    // Keeps a writer on the pipe, so that an open of it that is wrongly let through does not wait
    // forever.
    int holder = ::open((dir / "b/pipe").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);

    const char* paths[] = {
        "a/x",         "a/.hidden", "b/ro",       "a/sub",  "b/empty",   "a/x",
        "top",         "b/link",    "b/dangling", "b/pipe", "a/missing", "no/x",
        "no/deeper/x", "top/x",     "a/sub/",     "b/ro",   "a/x",
    };
    // One cache serves all paths in this order; a new one for each path would never have to change
    // or find again the folder it holds.
    FolderCache cache;
    for (const char* relative : paths) {
        const std::string path = dir / relative;
        FileInfo expected;
        FileInfo got;
        // Both lookups come before the file is read further down, because a read may move the
        // access time that Describe compares.
        Error expectedError = StatPath(path, expected);
        Error gotError = cache.Stat(path, got);
        EXPECT_EQ(Describe(gotError, got), Describe(expectedError, expected)) << relative;
        EXPECT_EQ(cache.IsExistingFile(path), IsExistingFile(path)) << relative;
        if (expectedError.ok()) {
            FileTimes times;
            uint32_t attributes = 0;
            ASSERT_TRUE(GetFileTimes(path, times).ok()) << relative;
            ASSERT_TRUE(GetAttributes(path, attributes).ok()) << relative;
            EXPECT_EQ(got.times.creation, times.creation) << relative;
            EXPECT_EQ(got.attributes, attributes) << relative;
        }

        // Opening is compared too: the number, whether the File is open and, where both succeed,
        // the bytes. The folder, the pipe and the dangling link are among the paths, so refusals
        // must match as well.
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
    // So far the two ways were only shown to agree; these two lines pin the numbers themselves.
    FileInfo info;
    EXPECT_EQ(cache.Stat(dir / "a/missing", info).number(), 53);
    EXPECT_EQ(cache.Stat(dir / "no/x", info).number(), 76);
    ::close(holder);
}

// Counts calls through the table's open entry. The test sets it to 0 itself, after its folders and
// files are made.
int g_opens = 0;
int CountedOpen(const char* path, int flags, mode_t mode) {
    ++g_opens;
    return ::open(path, flags, mode);
}
using OpenFn = int (*)(const char*, int, mode_t);

// The cache opens a folder to hold it and then reaches names inside through it, so the files do
// not add to this count. Three files in "a", each looked up and opened, cost 1 open; moving on to
// "b" makes it 2.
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
    // "b" was still held, so the third open shows that Reset really lets go of the folder and does
    // not just keep it for the next lookup.
    cache.Reset();
    ASSERT_TRUE(cache.Stat(dir / "b/1", info).ok());
    EXPECT_EQ(g_opens, 3);
}

// An existing name is refused with 75 and keeps its contents, never being emptied first. That also
// goes for "a/new", which the same cache made a moment before.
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
    // out was closed after the first file, and three failed calls later it must still be closed.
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
    // This lookup makes the cache take hold of "a"; without it the steps below would not test a
    // held folder.
    ASSERT_TRUE(cache.Stat(dir / "a/f", info).ok());

    // Removed: a missing name is looked up again by path, so the folder is
    // reported missing, as the path-based calls do.
    fs::remove_all(dir / "a");
    File file;
    // A removed folder that is still held open answers "no such name", which taken alone would be
    // 53. 76 shows that the path was looked at again.
    EXPECT_EQ(cache.Stat(dir / "a/f", info).number(), 76);
    EXPECT_EQ(cache.OpenRead(dir / "a/f", file).number(), 76);
    EXPECT_EQ(cache.CreateNew(dir / "a/f", file).number(), 76);

    // Made again: names only in the new folder are found through the path.
    fs::create_directories(dir / "a");
    WriteBytes(dir / "a/g", "in the new folder");
    // "a" has the same text as before but is another folder now. "g" is not in the removed one
    // that was held, so the lookup by path finds it; 17 is the length of its contents.
    ASSERT_TRUE(cache.Stat(dir / "a/g", info).ok());
    EXPECT_EQ(info.size, 17);
    ASSERT_TRUE(cache.CreateNew(dir / "a/h", file).ok());
    file.Close();
    EXPECT_TRUE(fs::exists(dir / "a/h"));

    // Moved away and replaced by a folder of the same name: a different
    // folder text reopens; the same text needs Reset() (the documented
    // contract), after which the new folder answers.
    ASSERT_TRUE(cache.Stat(dir / "a/g", info).ok());
    // From here two folders have a "g": the one moved away with 17 bytes and the new one with 8,
    // so the size tells which folder answered.
    fs::rename(dir / "a", dir / "moved");
    fs::create_directories(dir / "a");
    WriteBytes(dir / "a/g", "replaced");
    ASSERT_TRUE(cache.Stat(dir / "moved/g", info).ok());
    EXPECT_EQ(info.size, 17);
    // The lookup in "moved" made the cache change folders, so coming back to "a" opens the path
    // anew and finds the 8 bytes even before Reset.
    ASSERT_TRUE(cache.Stat(dir / "a/g", info).ok());
    EXPECT_EQ(info.size, 8);
    cache.Reset();
    ASSERT_TRUE(cache.Stat(dir / "a/g", info).ok());
    EXPECT_EQ(info.size, 8);
    ASSERT_TRUE(cache.OpenRead(dir / "a/g", file).ok());
    EXPECT_EQ(ReadAllOf(file), "replaced");
}

// Fails as a missing permission would. A file mode could not force this when the tests run as
// root, who passes such checks.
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

// One call lists the names together with what a lookup of each would give. Links are followed as
// StatPath follows them, and an entry whose lookup fails stays in the list with its own error, so
// a dangling link does not make the whole listing fail.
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
        EXPECT_EQ(Describe(entry.statError, entry.info), Describe(e, expected)) << entry.name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".b", "a", "c", "dangling", "link"}));
    // As with ListFolder, the missing folder itself gives 53, a missing one above it gives 76, and
    // no old entries are left behind.
    EXPECT_EQ(ListFolderInfo(dir / "missing", entries).number(), 53);
    EXPECT_EQ(ListFolderInfo(dir / "no/missing", entries).number(), 76);
    EXPECT_TRUE(entries.empty());
}

ssize_t DiskFullWrite(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

// Lets bytes into the pipe and fails on the way out, so the failed copy leaves the pipe full of
// bytes that belong to no later file.
ssize_t DiskFullSplice(int in, off_t* inOff, int out, off_t* outOff, size_t len, unsigned flags) {
    if (IsPipe(in)) {
        errno = ENOSPC;
        return -1;
    }
    return ::splice(in, inOff, out, outOff, len, flags);
}

// A full disk is reported whichever way the bytes move, and a pipe left
// holding bytes is not reused: the next copy gets exactly its own bytes.
TEST(FileCopyFrom, ReportsAFullDiskAndLeavesNoBytesBehind) {
    // The disk can be full at either step that writes to the target: the splice out of the pipe,
    // or a plain write after splice was refused.
    struct Way {
        const char* what;
        SpliceFn splice;
        ssize_t (*write)(int, const void*, size_t);
    } ways[] = {
        {"splice", DiskFullSplice, ::write},
        {"read and write", RefusedSplice, DiskFullWrite},
        {"splice refused by the target, then write", TargetRefusesSplice, DiskFullWrite},
    };
    for (const Way& way : ways) {
        TempDir dir;
        WriteBytes(dir / "src", std::string(5000, 'z'));
        WriteBytes(dir / "next", "the next file");
        // Stays for the whole round, so the copy after the failure is also kept off
        // copy_file_range and has to use the pipe.
        ScopedSysCall<CopyRangeFn> refused(&SysCallTable::copy_file_range, RefusedCopyRange);
        {
            File in;
            File out;
            ASSERT_TRUE(File::OpenRead(dir / "src", in).ok());
            ASSERT_TRUE(File::CreateWrite(dir / "dst", out).ok());
            ScopedSysCall<SpliceFn> splice(&SysCallTable::splice, way.splice);
            ScopedSysCall<ssize_t (*)(int, const void*, size_t)> full(&SysCallTable::write,
                                                                      way.write);
            int64_t copied = 0;
            EXPECT_EQ(out.CopyFrom(in, 5000, copied).number(), 61) << way.what;
        }
        File in;
        File out;
        ASSERT_TRUE(File::OpenRead(dir / "next", in).ok());
        ASSERT_TRUE(File::CreateWrite(dir / "copy", out).ok());
        ASSERT_TRUE(out.Write("x", 1).ok());  // another place in a page: spliced
        int64_t copied = 0;
        ASSERT_TRUE(out.CopyFrom(in, 13, copied).ok()) << way.what;
        EXPECT_EQ(copied, 13);
        ASSERT_TRUE(out.Close().ok());
        // The first source was all "z", so bytes left over from the failed copy would show up here
        // in place of the text.
        EXPECT_EQ(ReadBytes(dir / "copy"), "xthe next file") << way.what;
    }
}

// The pipe a copy made stays this process's: a child made by fork that
// leaves bytes in its own (a move out of it failed) never hands them to the
// parent's next copy.
TEST(FileCopyFrom, AChildsBytesNeverReachTheParentsCopy) {
    TempDir dir;
    WriteBytes(dir / "src", std::string(5000, 'z'));
    WriteBytes(dir / "next", "the next file");
    ScopedSysCall<CopyRangeFn> refused(&SysCallTable::copy_file_range, RefusedCopyRange);
    // Copies count bytes to a new file behind one "x" and gives the error number of the copy, or
    // -1 when the files could not be prepared, which is neither the 0 nor the 61 expected below.
    const auto copyOf = [&](const std::string& from, const std::string& to, int64_t count) {
        File in;
        File out;
        if (File::OpenRead(dir / from, in).failed() || File::CreateWrite(dir / to, out).failed())
            return -1;
        int64_t copied = 0;
        if (out.Write("x", 1).failed())  // another place in a page: spliced
            return -1;
        return out.CopyFrom(in, count, copied).number();
    };
    // This copy must come before the fork: the child then inherits the open pipe, and only so
    // could the two processes meet in it.
    ASSERT_EQ(copyOf("next", "first", 13), 0);  // the pipe is made
    const pid_t child = ::fork();
    if (child == 0) {
        // After the fork the child has its own copy of the table, so the parent's splice stays the
        // real one. The child leaves by _exit, which runs no destructors, so it does not clean up
        // what the parent still uses.
        SysCalls().splice = DiskFullSplice;
        ::_exit(copyOf("src", "dst", 5000) == 61 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means that the child's copy ended with 61, so it did fail on the way out of
    // the pipe. Without that the check below would prove nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's copy failed";
    // The child has ended by now, so whatever it left in a shared pipe would come out first, as
    // "z" bytes in this copy.
    ASSERT_EQ(copyOf("next", "copy", 13), 0);
    EXPECT_EQ(ReadBytes(dir / "copy"), "xthe next file");
}

// The sibling is where new contents are written until they can take the target's name, so it must
// share the target's folder, start empty, differ from other siblings and leave the target alone.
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
    // A failure leaves the File closed, so there is nothing for the caller to clean up.
    EXPECT_EQ(CreateTempSibling(dir / "no/such.pac", none, c).number(), 76);
    EXPECT_FALSE(c.isOpen());
}

// A successful rename leaves one file: the old name with the new contents. The system's rename
// pays no heed to the target's mode, so the 75 for a read-only target is a check that RenameOver
// makes itself.
TEST(RenameOver, ReplacesButNotAReadOnlyTarget) {
    TempDir dir;
    WriteBytes(dir / "new", "new");
    WriteBytes(dir / "old", "old");
    ASSERT_TRUE(RenameOver(dir / "new", dir / "old").ok());
    EXPECT_EQ(ReadBytes(dir / "old"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));

    WriteBytes(dir / "new", "newer");
    ::chmod((dir / "old").c_str(), 0444);
    // The refusal must come before anything is moved, which the two reads after it show: neither
    // file has changed.
    EXPECT_EQ(RenameOver(dir / "new", dir / "old").number(), 75);
    EXPECT_EQ(ReadBytes(dir / "old"), "new");
    EXPECT_EQ(ReadBytes(dir / "new"), "newer");
}

}  // namespace
}  // namespace harvelin::platform
