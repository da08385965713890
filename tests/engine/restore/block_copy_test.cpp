// The bytes of each entry: blocks copied, read together, deciphered in
// pieces, stamped with their times, and blocks the archive cannot hold.
#include "extractor.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cipher_binding.h"
#include "fakes.h"
#include "options.h"
#include "platform/platform.h"
#include "restore_archive.h"

namespace harvelin {
namespace {

using test::Answer;
using test::Archive;
using test::CancellingProgress;
using test::Entry;
using test::Exists;
using test::ExpectAdvancesInOrder;
using test::ExpectBarNeverGoesBack;
using test::FileTimeOf;
using test::Hex;
using test::KeyFor;
using test::kMiB;
using test::OpenatFn;
using test::OpenatWithoutTmpfile;
using test::PieceLength;
using test::RandomBytes;
using test::ReadBytes;
using test::RecordingProgress;
using test::RecordingReport;
using test::RecordingWindow;
using test::Restore;
using test::ScopedSysCall;
using test::ScriptedMessages;
using test::ScriptedQuestion;
using test::StartHeldMidFile;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// ---- times and attributes ----

// Times and attributes go to the open file, not to a path the kernel walks
// again (and that might name another file by then).
int g_pathStamps = 0;
// Counts the call, then fails it with EPERM. A restore that stamps times by path through the
// system call table therefore gives itself away twice, by a non-zero g_pathStamps and by wrong
// times on the file.
int FailingUtimensat(int, const char*, const struct timespec*, int) {
    ++g_pathStamps;
    errno = EPERM;
    return -1;
}
int FailingChmod(const char*, mode_t) {
    ++g_pathStamps;
    errno = EPERM;
    return -1;
}

// Runs the same three entries with OptionTimes clear and then set, while the two path-based calls
// are rigged to fail. Times and the read-only state must come out right all the same, which leaves
// calls on the open file as the way to set them. The empty entry is there because it has no bytes
// to copy and must still be stamped.
TEST(ExtractorTimes, AppliedOnlyWhenTheArchiveCarriesThem) {
    ScopedSysCall utimensat(&platform::SysCallTable::utimensat, &FailingUtimensat);
    ScopedSysCall chmod(&platform::SysCallTable::chmod, &FailingChmod);
    g_pathStamps = 0;
    // In FILETIME ticks of 100 ns, this is 1,500,000,000 seconds after 1970 plus 0.1234567 s; the
    // write time is 1,400,000,000 s plus 0.7654321 s. The odd last digits make any rounding to
    // microseconds show, and the two differing values catch access and write times being swapped.
    const uint64_t access = platform::kTicksTo1970 + 15000000000000000ULL + 1234567;
    const uint64_t write = platform::kTicksTo1970 + 14000000000000000ULL + 7654321;
    for (bool withTimes : {false, true}) {
        SCOPED_TRACE(withTimes ? "OptionTimes set" : "OptionTimes clear");
        Restore r;
        Archive a;
        a.flags = withTimes ? OptionTimes : 0;
        // The fields hold values even with the bit clear, to show they are ignored.
        a.entries = {Entry("ro.txt", "read only").WithTimes(write, access, write, 0x21),
                     Entry("rw.txt", "writable").WithTimes(write, access, write, 0x20),
                     Entry("empty.txt", "").WithTimes(write, access, write, 0x21)};
        EXPECT_EQ(r.Run(a.Bytes()), 1);
        for (const char* name : {"ro.txt", "rw.txt", "empty.txt"}) {
            SCOPED_TRACE(name);
            struct stat st {};
            // The stat has to come before the contents are read below, since reading a file can
            // move its access time and spoil the comparison with the archived one.
            ASSERT_EQ(::stat(r.At(name).c_str(), &st), 0);
            bool readOnly = std::string(name) != "rw.txt";
            if (withTimes) {
                EXPECT_EQ(FileTimeOf(st.st_mtim), write);
                EXPECT_EQ(FileTimeOf(st.st_atim), access);
                // Read-only means that none of the three write bits is left. The entries with
                // attributes 0x21 must end that way and the one with 0x20 must not, so the lowest
                // bit decides.
                EXPECT_EQ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0, readOnly);
            } else {
                EXPECT_NE(FileTimeOf(st.st_mtim), write);
                // With the option clear, the owner's write bit stays on for all three files,
                // including the two whose stored attributes are 0x21.
                EXPECT_NE(st.st_mode & S_IWUSR, 0u);
            }
        }
        EXPECT_EQ(ReadBytes(r.At("ro.txt")), "read only");
    }
    EXPECT_EQ(g_pathStamps, 0);
}

// ---- the cipher library ----

void* NoLibrary(const char*, int) {
    return nullptr;
}
// Answers each symbol lookup with null, so that binding fails at the export and not at opening the
// library.
void* NoExport(void*, const char*) {
    return nullptr;
}

// Reserved2 carries the CRC-32 of the key an archive was enciphered with; a
// key that does not match writes nothing at all, not even a folder. Reserved2
// 0 (archives written elsewhere) is never checked.
TEST(ExtractorCipher, AKeyCheckValueThatDoesNotMatchStopsBeforeAnythingIsMade) {
    // The top bit is set, so as a signed 32-bit field this is -2041718698. The check has to
    // compare the same 32 bits on both sides; widening one side without its sign would refuse the
    // right key.
    const int32_t abcCheck = static_cast<int32_t>(0x864DD856u);  // "cba" and 40 spaces
    struct Case {
        const char* what;
        int32_t reserved2;
        std::string password;
        int32_t result;
        bool wrongPassword;  // refused with its box, nothing made
        bool sameBytes;
    } cases[] = {
        {"matching check value", abcCheck, "abc", 1, false, true},
        {"wrong password", abcCheck, "abd", 0, true, false},
        {"empty password, default key", abcCheck, "", 0, true, false},
        {"no check value: the wrong key is not detected", 0, "abd", 1, false, false},
    };
    // Every case enciphers with the key for "abc" and varies just the stored check value and the
    // password given to the run. The first entry lies in a subfolder, so a check made too late
    // would leave "sub/" behind and fail the empty-tree test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        Archive a;
        a.flags = OptionCipher | OptionTimes;
        a.reserved2 = c.reserved2;
        a.key = KeyFor("abc");
        a.entries = {{"sub\\a.txt", "alpha"}, {"b.txt", "beta"}};
        EXPECT_EQ(r.Run(a.Bytes(), c.password), c.result);
        r.ExpectWindowRestored();
        r.ExpectNothingOutsideDest();
        if (c.wrongPassword) {
            ASSERT_EQ(r.messages.shown.size(), 1u);
            EXPECT_EQ(r.messages.shown[0].text, "パスワードが違います。");
            EXPECT_EQ(r.messages.shown[0].title, "Harvelin");
            EXPECT_EQ(r.messages.shown[0].icon, MsgIcon::Exclamation);
            EXPECT_EQ(r.messages.shown[0].buttons, MsgButtons::Ok);
            EXPECT_TRUE(r.DestTree().empty());
            continue;
        }
        EXPECT_TRUE(r.messages.shown.empty());
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"b.txt", "sub/", "sub/a.txt"}));
        // Compares two booleans, so the last case demands that the bytes differ. With a check
        // value of 0, a wrong password gives result 1 and a full tree of files whose contents are
        // garbled.
        EXPECT_EQ(ReadBytes(r.At("sub/a.txt")) == "alpha", c.sameBytes);
    }
}

// When the cipher cannot be bound, the run still goes through all its entries and writes their
// enciphered bytes, then reports the failure by result 0 alone, without a message box.
TEST(ExtractorCipher, WithoutTheLibraryBlocksAreWrittenAsReadAndTheRunFails) {
    struct Case {
        const char* what;
        bool missingLibrary;
    };
    for (const Case& c : {Case{"library missing", true}, Case{"export missing", false}}) {
        SCOPED_TRACE(c.what);
        Restore r;
        TempDir emptyFolder;
        Archive a;
        a.flags = OptionCipher;
        a.key = KeyFor("");
        a.entries = {{"a.txt", "plain text"}, {"b.txt", "more"}};
        int32_t result;
        // Setting the search folder also drops a library bound earlier, so the run has to bind
        // again and meets the hooks below. Without this, a binding left by a previous test would
        // decipher the blocks as usual.
        SetCipherSearchFolderForTests(emptyFolder.path());
        {
            // Each case replaces one of the two calls and hands the other its current function
            // back, so the same pair of scoped hooks serves both cases.
            ScopedSysCall lib(&platform::SysCallTable::dlopen,
                              c.missingLibrary ? &NoLibrary : platform::SysCalls().dlopen);
            ScopedSysCall sym(&platform::SysCallTable::dlsym,
                              c.missingLibrary ? platform::SysCalls().dlsym : &NoExport);
            result = r.Run(a.Bytes());
        }
        // Done after the hooks have gone out of scope, so the next bind uses the real calls and
        // the real folder. Later tests in this process depend on it as well.
        SetCipherSearchFolderForTests(HARVELIN_BIN_DIR);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadBytes(r.At("a.txt")), test::ReferenceEncipher("plain text", a.key));
        EXPECT_EQ(ReadBytes(r.At("b.txt")), test::ReferenceEncipher("more", a.key));
        EXPECT_TRUE(r.messages.shown.empty());
    }
    // Bound again, the same archive restores.
    Restore r;
    Archive a;
    a.flags = OptionCipher;
    a.key = KeyFor("");
    a.entries = {{"a.txt", "plain text"}};
    EXPECT_EQ(r.Run(a.Bytes()), 1);
    EXPECT_EQ(ReadBytes(r.At("a.txt")), "plain text");
}

// A bind that fails for the first piece of a block and would work again for
// the next: the whole block stays as read, never half deciphered.
bool g_libraryGone = false;
// Fails while g_libraryGone is set and otherwise passes on to the real dlopen, so the library can
// come back in the middle of a run.
void* DlopenWhileGone(const char* file, int mode) {
    return g_libraryGone ? nullptr : ::dlopen(file, mode);
}
// The first write of the run clears the flag. The first piece of the big block has failed to
// decipher by then, and a fresh bind for its second piece would succeed, which is the moment this
// test is about.
ssize_t WriteBringingTheLibraryBack(int fd, const void* buf, size_t count) {
    g_libraryGone = false;
    return ::write(fd, buf, count);
}

TEST(ExtractorCipher, AFailedCallLeavesItsWholeBlockAsRead) {
    const std::string key = KeyFor("");
    // Three pieces long, so there are further pieces left after the first write has brought the
    // library back.
    const std::string big = RandomBytes(3 * PieceLength(key.size()), 11);
    Restore r;
    Archive a;
    a.flags = OptionCipher;
    a.key = key;
    a.entries = {{"big.bin", big}, {"next.txt", "plain again"}};
    SetCipherSearchFolderForTests(HARVELIN_BIN_DIR);  // unbound, so the next call binds
    g_libraryGone = true;
    int32_t result;
    {
        ScopedSysCall lib(&platform::SysCallTable::dlopen, &DlopenWhileGone);
        ScopedSysCall write(&platform::SysCallTable::write, &WriteBringingTheLibraryBack);
        result = r.Run(a.Bytes());
    }
    g_libraryGone = false;
    // One block that could not be deciphered fails the whole run, even though the entry after it
    // binds the library again and comes out as plain text.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ReadBytes(r.At("big.bin")) == test::ReferenceEncipher(big, key));
    EXPECT_EQ(ReadBytes(r.At("next.txt")), "plain again");
}

// ---- pieces and batches ----

size_t g_largestRead = 0;
// Records the length asked for, not the length returned, so an oversized request counts even when
// the file ends before filling it.
ssize_t MeasuredRead(int fd, void* buf, size_t count) {
    g_largestRead = std::max(g_largestRead, count);
    return ::read(fd, buf, count);
}

// Deciphering in pieces that start at multiples of 256 key lengths gives the
// bytes of one call over the whole block: for key lengths whose period does
// not divide the piece target, one whose period exceeds it, and blocks on
// either side of a period and of a piece. No read is longer than a piece, so
// a large block is never held whole.
TEST(ExtractorPieces, DecipheringInPiecesEqualsOneCall) {
    const std::string passwords[] = {
        "abc",                         // key of 43 bytes
        "1234567",                     // 47
        "",                            // the default key, 52 with the shipped one
        std::string(510, 'x') + "y",   // 511
        std::string(512, 'x') + "y",   // 513
        std::string(599, 'p') + "q",   // 600
        std::string(4099, 'l') + "m",  // 4100: one period is longer than the target
    };
    for (const std::string& password : passwords) {
        const std::string key = KeyFor(password);
        SCOPED_TRACE("key length " + std::to_string(key.size()));
        // For the 43-byte key a period is 256 * 43 = 11008 bytes; for the 4100-byte key it is
        // 1049600, just over 1 MiB (1048576). Pieces have to start on a multiple of this for the
        // key stream to line up with that of a single call.
        const size_t period = 256 * key.size();
        const size_t piece = PieceLength(key.size());
        // A set, because the lengths become file names and two equal names would collide in the
        // destination. Where a piece is exactly one period long, the values for k = 1 repeat the
        // three period values and are dropped here.
        std::set<size_t> lengths = {1, period - 1, period, period + 1};
        for (size_t k : {1, 2}) {
            for (size_t d : {k * piece - 1, k * piece, k * piece + 1})
                lengths.insert(d);
        }
        Restore r;
        Archive a;
        a.flags = OptionCipher;
        a.key = key;
        for (size_t n : lengths)
            a.entries.push_back(
                {"f" + std::to_string(n), RandomBytes(n, static_cast<uint32_t>(n))});
        g_largestRead = 0;
        int32_t result;
        {
            ScopedSysCall read(&platform::SysCallTable::read, &MeasuredRead);
            result = r.Run(a.Bytes(), password);
        }
        EXPECT_EQ(result, 1);
        for (const Entry& e : a.entries)
            EXPECT_TRUE(ReadBytes(r.At(e.name)) == e.data) << e.data.size() << " bytes";
        // The limit is the larger of the two because small blocks are read in batches of about 1
        // MiB, which may exceed one piece. With a long key the piece itself can be the larger.
        EXPECT_LE(g_largestRead, std::max(piece, size_t{1} << 20));
    }
}

// Fails reading the archive at one offset: a read that would pass it stops
// short there, and the read at it fails, as a bad sector would.
int64_t g_failAt = -1;
// Shortens a transfer that would cross g_failAt so that it ends exactly there. With g_failAt at
// 1000, a read of 300 bytes at 900 becomes 100 bytes, and the next one starts at 1000 and fails. A
// transfer starting at or beyond the offset is left alone; the callers test for equality first. A
// negative g_failAt turns clipping off.
size_t Clip(off_t at, size_t count) {
    if (g_failAt >= 0 && at < g_failAt && at + static_cast<off_t>(count) > g_failAt)
        return static_cast<size_t>(g_failAt - at);
    return count;
}
ssize_t ReadFailingAt(int fd, void* buf, size_t count) {
    // A seek by 0 from the current position reports where this read will start without moving it.
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at == g_failAt) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, buf, Clip(at, count));
}
ssize_t PreadFailingAt(int fd, void* buf, size_t count, off_t at) {
    if (at == g_failAt) {
        errno = EIO;
        return -1;
    }
    return ::pread(fd, buf, Clip(at, count), at);
}
ssize_t CopyFailingAt(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    // The call takes its source offset from the pointer if there is one and from the file position
    // if not, so the check has to look in the same place.
    off_t at = offIn != nullptr ? *offIn : ::lseek(in, 0, SEEK_CUR);
    if (at == g_failAt) {
        errno = EIO;
        return -1;
    }
    return ::copy_file_range(in, offIn, out, offOut, Clip(at, len), flags);
}

// Only the moves out of the archive into the pipe read the archive.
ssize_t SpliceFailingAt(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    struct stat st;
    // The source is a regular file when bytes leave the archive and a pipe when they go on to the
    // output. A pipe has no offset to compare, so that second half passes through unclipped.
    if (::fstat(in, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t at = offIn != nullptr ? *offIn : ::lseek(in, 0, SEEK_CUR);
        if (at == g_failAt) {
            errno = EIO;
            return -1;
        }
        len = Clip(at, len);
    }
    return ::splice(in, offIn, out, offOut, len, flags);
}

// The read error strikes after at least one whole piece could have been written, which is when a
// partial file could be left. The tree is compared in full, so a leftover temporary file would
// fail the test too.
TEST(ExtractorPieces, AReadFailingInsideAPieceLeavesNoPartialFile) {
    const std::string key = KeyFor("");
    const size_t piece = PieceLength(key.size());
    const std::string big = RandomBytes(3 * piece, 5);
    for (bool enciphered : {false, true}) {
        for (bool replacing : {false, true}) {
            SCOPED_TRACE(std::string(enciphered ? "enciphered" : "plain") +
                         (replacing ? ", replacing a file" : ", new file"));
            Restore r;
            if (replacing)
                WriteBytes(r.At("big.bin"), "the old contents");
            // Answers the overwrite question in advance, so the case with an existing file goes on
            // to copy the block without asking.
            r.answers.YesToAll = true;
            Archive a;
            a.flags = enciphered ? OptionCipher : 0;
            a.key = key;
            a.entries = {{"a.txt", "first"}, {"big.bin", big}, {"c.txt", "last"}};
            const std::string bytes = a.Bytes();
            // The blocks close the archive in entry order, so taking off the 4 bytes of "last" and
            // the big block gives the start of the big block. The failure then lies one and a half
            // pieces into it.
            g_failAt = static_cast<int64_t>(bytes.size() - 4 - big.size() + piece + piece / 2);
            int32_t result;
            {
                // All four calls that can move bytes out of the archive are hooked, so the failure
                // is met whether the block is read into memory or copied by the kernel.
                ScopedSysCall read(&platform::SysCallTable::read, &ReadFailingAt);
                ScopedSysCall pread(&platform::SysCallTable::pread, &PreadFailingAt);
                ScopedSysCall copy(&platform::SysCallTable::copy_file_range, &CopyFailingAt);
                ScopedSysCall splice(&platform::SysCallTable::splice, &SpliceFailingAt);
                result = r.Run(bytes);
            }
            g_failAt = -1;
            EXPECT_EQ(result, 0);
            EXPECT_EQ(ReadBytes(r.At("a.txt")), "first");
            EXPECT_EQ(ReadBytes(r.At("c.txt")), "last") << "the next entry finds its own block";
            if (replacing) {
                // The old file must survive a failed replacement even though the user agreed to
                // it, so it cannot be truncated or overwritten before the new block is complete.
                EXPECT_EQ(ReadBytes(r.At("big.bin")), "the old contents");
                EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"a.txt", "big.bin", "c.txt"}));
            } else {
                EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"a.txt", "c.txt"}));
            }
        }
    }
}

// Small blocks are read together, about 1 MiB at a time. Skipped entries,
// blocks on either side of the small-block limit, a large block between small
// ones and a batch edge inside a run of small blocks all keep every entry on
// its own bytes.
TEST(ExtractorBatches, SmallBlocksReadTogetherStayAligned) {
    std::vector<size_t> sizes = {65535, 65536, 65537, 0, 1};
    // These twenty blocks add up to 1200190 bytes, more than 1 MiB, while each is below 65536, so
    // they cannot all fit into one batch.
    for (int i = 0; i < 20; ++i)
        sizes.push_back(60000 + static_cast<size_t>(i));  // 1.2 MB: crosses a batch edge
    for (size_t n : {size_t{3}, size_t{65536}, size_t{200000}, size_t{7}, size_t{0}, size_t{9}})
        sizes.push_back(n);
    const std::set<size_t> answeredNo = {2, 12, 29};  // a large one, one in the run, the 9 bytes
    for (bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered" : "plain");
        Restore r;
        Archive a;
        a.flags = enciphered ? OptionCipher : 0;
        a.key = KeyFor("");
        for (size_t i = 0; i < sizes.size(); ++i) {
            // Neighbouring entries go to different folders, and each block has its own random
            // seed, so bytes taken from a neighbour's place in the batch would not match.
            a.entries.push_back({"d" + std::to_string(i % 3) + "\\f" + std::to_string(i),
                                 RandomBytes(sizes[i], static_cast<uint32_t>(i + 1))});
        }
        // A file already in place is what brings up the question, and one No is scripted for each.
        // A skipped entry's bytes still lie in the archive, so the position must move past them
        // for the entries that follow.
        for (size_t i : answeredNo) {
            fs::create_directories(r.At("d" + std::to_string(i % 3)));
            WriteBytes(r.At("d" + std::to_string(i % 3) + "/f" + std::to_string(i)), "old");
            r.question.script.push_back({Answer::No, ""});
        }
        // Declining to overwrite is not a failure: the run still returns 1.
        EXPECT_EQ(r.Run(a.Bytes()), 1);
        EXPECT_EQ(r.question.asked.size(), answeredNo.size());
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string got =
                ReadBytes(r.At("d" + std::to_string(i % 3) + "/f" + std::to_string(i)));
            EXPECT_TRUE(got == (answeredNo.count(i) ? "old" : a.entries[i].data)) << "entry " << i;
        }
    }
}

// ---- archives cut short ----

TEST(ExtractorCrafted, CutShortArchivesAreNeverASuccess) {
    Archive two;
    two.entries = {{"a.txt", "abc"}, {"b.txt", "0123456789"}};
    const std::string whole = two.Bytes();
    // The two blocks, 3 and 10 bytes, end the archive, so cutting off 13 bytes leaves the header
    // and directory whole and no data.
    const size_t dataOffset = whole.size() - 13;
    struct Case {
        const char* what;
        std::string bytes;
        std::map<std::string, std::string> mayExist;  // true contents, if written at all
    };
    // Builds the same two entries afresh and lets the caller falsify one field before the bytes
    // are made, so each crafted archive differs from a good one by a single lie.
    auto craft = [](auto change) {
        Archive a;
        a.entries = {{"a.txt", "abc"}, {"b.txt", "0123456789"}};
        change(a);
        return a.Bytes();
    };
    // The cuts count 21 bytes of header, then 34 bytes plus the name for each entry, so "a.txt"
    // takes 39. The first case ends at byte 70, ten bytes into the second entry. Where the
    // directory itself cannot be trusted, or the first block does not fit, nothing may be made.
    const Case cases[] = {
        {"directory ends inside the second entry", whole.substr(0, 21 + 39 + 10), {}},
        {"directory ends after the header", whole.substr(0, 21), {}},
        {"last block ends early", whole.substr(0, whole.size() - 3), {{"a.txt", "abc"}}},
        {"no blocks at all", whole.substr(0, dataOffset), {}},
        {"EntryCount huge on a tiny file",
         craft([](Archive& a) { a.entryCount = 0x7FFFFFFF; }),
         {}},
        {"EntryCount one more than stored", craft([](Archive& a) { a.entryCount = 3; }), {}},
        {"negative NameLength", craft([](Archive& a) { a.entries[1].nameLength = -1; }), {}},
        {"NameLength beyond the file",
         craft([](Archive& a) { a.entries[1].nameLength = 32767; }),
         {}},
        {"Size huge", craft([](Archive& a) { a.entries[0].size = 0x7FFFFFFF; }), {}},
        {"Size one more than there is",
         craft([](Archive& a) { a.entries[1].size = 11; }),
         {{"a.txt", "abc"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        EXPECT_EQ(r.Run(c.bytes), 0);
        r.ExpectNothingOutsideDest();
        for (const std::string& rel : r.DestTree()) {
            auto it = c.mayExist.find(rel);
            // Files listed in mayExist may be absent, but whatever is present must be listed
            // there. This has to be an ASSERT, since the next line would otherwise dereference the
            // end iterator.
            ASSERT_NE(it, c.mayExist.end()) << rel << " must not be made";
            EXPECT_EQ(ReadBytes(r.At(rel)), it->second) << "no made-up bytes in " << rel;
        }
        EXPECT_TRUE(r.messages.shown.empty());
        r.ExpectWindowRestored();
    }
}

// The block of b.txt is one byte short, which the archive's length shows before copying starts.
// Asking whether to replace the old file would be pointless, as no answer could restore it, so the
// question is skipped and the old file stays.
TEST(ExtractorCrafted, AnEntryTheArchiveCannotHoldIsNotAskedAbout) {
    Restore r;
    WriteBytes(r.At("b.txt"), "old b");
    Archive a;
    a.entries = {{"a.txt", "abc"}, {"b.txt", "0123456789"}};
    std::string bytes = a.Bytes();
    EXPECT_EQ(r.Run(bytes.substr(0, bytes.size() - 1)), 0);
    EXPECT_TRUE(r.question.asked.empty());
    EXPECT_EQ(ReadBytes(r.At("b.txt")), "old b");
    EXPECT_EQ(ReadBytes(r.At("a.txt")), "abc");
    EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(ExtractorCrafted, DirectoryCutShortCreatesNothing) {
    Restore r;
    Archive a;
    a.entries = {{"sub\\a.txt", "abc"}, {"b.txt", "def"}};
    std::string bytes = a.Bytes();
    // The first entry, with its 9-byte name, ends at 21 + 34 + 9 = 64, and the cut falls 5 bytes
    // into the second. The first entry is complete, yet its folder must not appear: the whole
    // directory is read before anything is created.
    EXPECT_EQ(r.Run(bytes.substr(0, 21 + 34 + 9 + 5)), 0);
    EXPECT_TRUE(r.DestTree().empty());
    // The bar is set up and then nothing more is reported, as no block is ever reached.
    EXPECT_EQ(r.progress.events, (std::vector<std::string>{"value=0", "max=100", "min=0"}));
    r.ExpectWindowRestored();
}

// Cuts the archive while the first question is open, as if the file shrank
// during the run: the length known at the start no longer holds.
class TruncatingQuestion : public OverwriteQuestion {
  public:
    TruncatingQuestion(std::string archive, uintmax_t length)
        : m_archive(std::move(archive)), m_length(length) {}
    // Shrinks the file before answering, so by the time the answer is acted on the archive is
    // already short. The Yes keeps the run going to the entries behind the one asked about.
    void Ask(AnswerVariables& answers) override {
        fs::resize_file(m_archive, m_length);
        answers.AnswerYes = true;
    }

  private:
    std::string m_archive;
    uintmax_t m_length;
};

TEST(ExtractorCrafted, ABlockThatEndsEarlyDuringTheRunLeavesNoFile) {
    struct Case {
        const char* what;
        size_t blockLength;
        size_t keep;  // bytes of the block left in the archive
    };
    const size_t piece = PieceLength(KeyFor("").size());
    // The sizes put the cut in different places relative to a read. At a piece edge the next read
    // returns 0 bytes instead of a short count, and one byte short checks that an almost complete
    // block is not accepted.
    const Case cases[] = {
        {"within one piece", 100000, 50000},
        {"in the middle of the second piece", 3 * piece, piece + piece / 2},
        {"at a piece edge", 3 * piece, 2 * piece},
        {"one byte short", 3 * piece, 3 * piece - 1},
    };
    for (const Case& c : cases) {
        for (bool enciphered : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (enciphered ? ", enciphered" : ", plain"));
            Restore r;
            // The existing file makes the first entry raise the question, which is what triggers
            // the cut before the big block is copied.
            WriteBytes(r.At("x.txt"), "old x");
            Archive a;
            a.flags = enciphered ? OptionCipher : 0;
            a.key = KeyFor("");
            a.entries = {{"x.txt", "new x"},
                         {"big.bin", std::string(c.blockLength, 'b')},
                         {"after.txt", "after"}};
            std::string bytes = a.Bytes();
            WriteBytes(r.archive, bytes);
            // Leaving out the 5 bytes of "after" and the whole big block gives the block's start;
            // adding keep sets the new end. In the first case 50000 of its 100000 bytes remain.
            TruncatingQuestion cut(r.archive, bytes.size() - 5 - c.blockLength + c.keep);
            std::string destination = r.dest;
            EXPECT_EQ(ExtractArchive(r.window, r.messages, cut, r.answers, r.archive, destination,
                                     &r.progress, ""),
                      0);
            EXPECT_EQ(ReadBytes(r.At("x.txt")), "new x");
            // The big block leaves neither a partial nor a temporary file, and after.txt is
            // missing because its bytes lay beyond the cut. x.txt comes before the cut and is
            // still replaced.
            EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"x.txt"}));
        }
    }
}

}  // namespace
}  // namespace harvelin
