// Bytes copied from one open file to another, by every way the kernel offers
// and by the buffer where it offers none.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

#include "fakes.h"

namespace harvelin::platform {
namespace {

using test::IsPipe;
using test::ReadBytes;
using test::ScopedSysCall;
using test::TempDir;
using test::WriteBytes;

// copy_file_range stand-ins: the real call counted, refused as across file
// systems, or refused after a first short copy, so the other ways and the
// switch to them are tried.
int g_kernelCalls = 0;
ssize_t CountedCopyRange(int in, off_t* inOff, int out, off_t* outOff, size_t len, unsigned flags) {
    ++g_kernelCalls;
    return ::copy_file_range(in, inOff, out, outOff, len, flags);
}
ssize_t RefusedCopyRange(int, off_t*, int, off_t*, size_t, unsigned) {
    ++g_kernelCalls;
    errno = EXDEV;
    return -1;
}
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
    return ::splice(in, inOff, out, outOff, std::min<size_t>(len, 777), flags);
}
ssize_t RefusedSplice(int, off_t*, int, off_t*, size_t, unsigned) {
    errno = EINVAL;
    return -1;
}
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
    std::mt19937 rng(7);
    std::string source(3 * 1024 * 1024 + 17, '\0');
    for (char& ch : source)
        ch = static_cast<char>(rng());
    const auto size = static_cast<int64_t>(source.size());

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
            g_kernelCalls = 0;
            TempDir dir;
            WriteBytes(dir / "src", source);
            File in;
            File out;
            ASSERT_TRUE(File::OpenRead(dir / "src", in).ok());
            ASSERT_TRUE(File::CreateWrite(dir / "dst", out).ok());
            const std::string head(c.head, 'h');
            ASSERT_TRUE(out.Write(head.data(), head.size()).ok());
            ASSERT_TRUE(in.Skip(c.skip).ok());
            int64_t copied = -1;
            ASSERT_TRUE(out.CopyFrom(in, c.count, copied).ok()) << way.what << ", " << c.what;
            EXPECT_EQ(copied, c.copied) << way.what << ", " << c.what;
            EXPECT_EQ(g_kernelCalls > 0, c.alike && c.count > 0) << way.what << ", " << c.what;
            ASSERT_TRUE(out.Close().ok());
            const std::string expected =
                head + source.substr(static_cast<size_t>(c.skip), static_cast<size_t>(c.copied));
            EXPECT_TRUE(ReadBytes(dir / "dst") == expected) << way.what << ", " << c.what;
        }
    }
}

ssize_t DiskFullWrite(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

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
    ASSERT_EQ(copyOf("next", "first", 13), 0);  // the pipe is made
    const pid_t child = ::fork();
    if (child == 0) {
        SysCalls().splice = DiskFullSplice;
        ::_exit(copyOf("src", "dst", 5000) == 61 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's copy failed";
    ASSERT_EQ(copyOf("next", "copy", 13), 0);
    EXPECT_EQ(ReadBytes(dir / "copy"), "xthe next file");
}

}  // namespace
}  // namespace harvelin::platform
