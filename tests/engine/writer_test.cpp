/*
 * Packs small source trees into temporary folders with WriteArchive and checks the archive's
 * bytes, the recorded calls on window, bar and message box, and the names left in the target
 * folder. Parse takes an archive apart without the writer's help, so the two check each other.
 * Failures and changes during a run come from hooks put into platform::SysCalls(), which share the
 * globals g and g_rewrite; a hook object must exist before WriteArchive is called and be gone
 * before the next one is made. Later tests repeat runs with several thread counts and expect the
 * same results.
 */
#include "writer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cipher_binding.h"
#include "fakes.h"
#include "platform/platform.h"
#include "stopped_runs.h"

namespace harvelin {
namespace {

using test::CancellingProgress;
using test::ExpectAdvancesInOrder;
using test::ExpectBarNeverGoesBack;
using test::Hex;
using test::IsPipe;
using test::OpenatFn;
using test::OpenatWithoutTmpfile;
using test::ReadBytes;
using test::RecordingProgress;
using test::RecordingWindow;
using test::ScopedSysCall;
using test::ScopedThreads;
using test::ScriptedMessages;
using test::StartHeldMidFile;
using test::TempDir;
using test::ToHex;
using test::WriteBytes;

namespace fs = std::filesystem;

// Everything one WriteArchive call is seen to do. Pack makes it on the heap, so the recorders keep
// one address both while WriteArchive has references to them and later, when the test reads them.
struct PackRun {
    RecordingWindow window;
    ScriptedMessages messages;
    RecordingProgress progress;
    bool result = false;
};

// Packs `names` found in `folder` (which ends in "/").
std::unique_ptr<PackRun> Pack(const std::string& folder, const std::vector<std::string>& names,
                              const std::string& target, int32_t flags, bool withProgress = true,
                              const std::string& password = "") {
    auto run = std::make_unique<PackRun>();
    // WriteArchive wants one folder per name, so the single folder is repeated: two names give
    // {folder, folder}. Lists of different lengths are refused.
    std::vector<std::string> folders(names.size(), folder);
    // Replacing is agreed to here for each caller, so tests of ExistingTarget::Keep have to call
    // WriteArchive themselves. A null bar is a valid argument and stands for a run without
    // progress.
    run->result =
        WriteArchive(run->window, run->messages, folders, names, target, ExistingTarget::Replace,
                     flags, withProgress ? &run->progress : nullptr, password);
    return run;
}

// One directory record: a 2-byte name length, the name, a 4-byte size and the 28 bytes of meta.
// The name keeps the archive's own bytes, in code page 932 with "\" between the parts, and not the
// UTF-8 path it was made from.
struct ParsedEntry {
    std::string name;
    uint32_t size = 0;
    std::string meta;  // the 28 bytes of times and attributes
};
// entries and blocks run in parallel: blocks[i] is the data of entries[i]. For an archive that is
// cut off, blocks can be shorter than entries or both can be empty, so a test has to check
// complete before it indexes either of them.
struct ParsedArchive {
    std::string header;
    std::vector<ParsedEntry> entries;
    std::vector<std::string> blocks;
    bool complete = false;  // every byte accounted for, nothing left over
};

// Starts at the highest address, so that each shift makes room for the next lower byte: 05 01 00
// 00 gives 0x105, or 261. The cast to uint8_t keeps a byte such as 0xFF from being sign-extended
// over the bytes already gathered. The caller must see to it that at + 4 does not pass the end of
// s.
uint32_t Le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

// Walks the layout in the order it is written: a 21-byte header with the entry count at offset 9,
// that many records, then the blocks back to back, with lengths taken from the records. The
// remaining length is checked before each piece is read, so a short input ends the walk early with
// complete still false. Blocks come out as stored, which means enciphered when flag 1 was given.
ParsedArchive Parse(const std::string& bytes) {
    ParsedArchive a;
    if (bytes.size() < 21)
        return a;
    a.header = bytes.substr(0, 21);
    uint32_t count = Le32(bytes, 9);
    size_t at = 21;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 2 > bytes.size())
            return a;
        // The length is 16 bits with the low byte first: 0A 00 is a name of 10 bytes.
        size_t n = static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
        // 34 is 2 for the name length, 4 for the size and 28 for the meta, so a record for "a.txt"
        // takes 39 bytes.
        if (at + 34 + n > bytes.size())
            return a;
        ParsedEntry e;
        e.name = bytes.substr(at + 2, n);
        e.size = Le32(bytes, at + 2 + n);
        e.meta = bytes.substr(at + 6 + n, 28);
        a.entries.push_back(e);
        at += 34 + n;
    }
    for (const ParsedEntry& e : a.entries) {
        if (at + e.size > bytes.size())
            return a;
        a.blocks.push_back(bytes.substr(at, e.size));
        at += e.size;
    }
    a.complete = at == bytes.size();
    return a;
}

// Gives bare names, dotfiles and folders included, without going into subfolders. Tests compare
// the whole set rather than look for one name, because that also catches a temporary file left
// beside the target, whatever it is called.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The calls a run makes on the window before anything else: it is disabled, the pointer is changed
// and one repaint is made. A run that is refused for its arguments makes them too.
const std::vector<std::string> kBusyStart = {"enabled=0", "pointer=11", "repaint"};

// Compares the whole list of events, so an extra, missing or misplaced call fails. With
// progressRepaints 2 there are three repaints in a row, the first from the start and two from the
// bar, and then the pointer is put back before the window is enabled. Callers count one repaint
// for each step the bar completes, and none for moves within a large file.
void ExpectBusyProtocol(const RecordingWindow& w, int progressRepaints) {
    std::vector<std::string> expected = kBusyStart;
    for (int i = 0; i < progressRepaints; ++i)
        expected.push_back("repaint");
    expected.push_back("pointer=0");
    expected.push_back("enabled=1");
    EXPECT_EQ(w.events, expected);
    EXPECT_TRUE(w.enabled);
    EXPECT_EQ(w.pointer, BusyWindow::Pointer::Default);
}

// The standard fixes the output of std::mt19937, so the same n and seed give the same bytes in
// each run and a failing case can be repeated. Irregular data also shows up a block taken from the
// wrong offset, which a run of equal bytes would hide.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

// 60 is 21 bytes of header and one record of 2 + 5 + 4 + 28 = 39. The 56 zeros in the expected
// text are hex digits and so stand for 28 zero bytes, the times and attributes that stay empty
// without flag 2. The block of an empty file has no bytes, so nothing follows the directory.
TEST(WriteArchive, OneEmptyFileIsSixtyBytes) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "a.txt", "");
    auto run = Pack(src.path() + "/", {"a.txt"}, out / "a.pac", 0);
    ASSERT_TRUE(run->result);
    EXPECT_TRUE(run->messages.shown.empty());
    EXPECT_EQ(ToHex(ReadBytes(out / "a.pac")),
              ToHex(Hex("70 61 63 6B  00 00 00 00  01  01 00 00 00  00 00 00 00  00 00 00 00"
                        "05 00  61 2E 74 78 74  00 00 00 00" +
                        std::string(56, '0'))));
    EXPECT_EQ(Listing(out.path()), std::set<std::string>{"a.pac"});
}

// An enciphered archive keeps the CRC-32 of its key bytes, little-endian, in
// Reserved2 (offset 17); nothing else of the header or directory changes.
TEST(WriteArchive, EncipheredArchivesCarryTheKeyCheckValueInReserved2) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "a.txt", "");
    struct Case {
        const char* password;
        const char* reserved2;  // CRC-32 of the key bytes
    } cases[] = {
        {"abc", "56 D8 4D 86"},     // "cba" and 40 spaces
        {"secret", "29 66 39 19"},  // "terces" and 40 spaces
        {"", "EE 12 42 BC"},        // "nretnaL_etiK" and 40 spaces
    };
    // The source is empty, so there is no enciphered data, and the four bytes at offset 17 are the
    // one place where the password leaves a trace; all the rest can be compared byte for byte.
    // Flag 1 itself shows as 01 at offset 13.
    for (const Case& c : cases) {
        auto run = Pack(src.path() + "/", {"a.txt"}, out / "a.pac", 1, true, c.password);
        ASSERT_TRUE(run->result) << c.password;
        EXPECT_EQ(
            ToHex(ReadBytes(out / "a.pac")),
            ToHex(Hex(std::string("70 61 63 6B  00 00 00 00  01  01 00 00 00  01 00 00 00 ") +
                      c.reserved2 + "05 00  61 2E 74 78 74  00 00 00 00" + std::string(56, '0'))))
            << "password '" << c.password << "'";
    }
}

// Header, whole directory, then the blocks in list order; "/" stored as "\",
// including after a kanji whose second byte is 0x5C.
TEST(WriteArchive, TwoFilesByteByByte) {
    TempDir src;
    TempDir out;
    fs::create_directory(src / "sub");
    WriteBytes(src / "a.txt", "Hello");
    // The string is given its length because it holds a zero byte. Made from the literal alone it
    // would end after "xy", and a writer that stops at zeros would pass.
    WriteBytes(src / "sub/表.txt", std::string("xy\0\xFF", 4));
    auto run = Pack(src.path() + "/", {"a.txt", "sub/表.txt"}, out / "two.pac", 0);
    ASSERT_TRUE(run->result);
    // The length 0A 00 counts bytes in code page 932: "sub", one backslash, two bytes for the
    // kanji and ".txt" make 3 + 1 + 2 + 4 = 10. The second byte of the kanji, 5C, has to stay as
    // it is, while the "/" before it turns into a 5C of its own.
    std::string expected =
        Hex("70 61 63 6B 00 00 00 00 01 02 00 00 00 00 00 00 00 00 00 00 00"
            "05 00 61 2E 74 78 74 05 00 00 00" +
            std::string(56, '0') + "0A 00 73 75 62 5C 95 5C 2E 74 78 74 04 00 00 00" +
            std::string(56, '0') +
            "48 65 6C 6C 6F"
            "78 79 00 FF");
    EXPECT_EQ(ToHex(ReadBytes(out / "two.pac")), ToHex(expected));
}

// Covers the successful half: the old archive is gone whole and no second name is left beside the
// new one. That the old one stays after a failure is the matter of
// FailuresShowOneBoxAndKeepTheOldTarget.
TEST(WriteArchive, ReplacesAnExistingTargetOnlyWhenComplete) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "a.txt", "new contents");
    WriteBytes(out / "x.pac", "old archive");
    auto run = Pack(src.path() + "/", {"a.txt"}, out / "x.pac", 0);
    ASSERT_TRUE(run->result);
    ParsedArchive a = Parse(ReadBytes(out / "x.pac"));
    ASSERT_TRUE(a.complete);
    EXPECT_EQ(a.blocks, std::vector<std::string>{"new contents"});
    EXPECT_EQ(Listing(out.path()), std::set<std::string>{"x.pac"});
}

// Counts in units of 100 ns, 10,000,000 to the second, and shifts from 1970 to the earlier epoch
// of the archive's times. Nanoseconds are cut and not rounded, so 199 ns make 1 tick.
uint64_t Ticks(const struct statx_timestamp& t) {
    return platform::kTicksTo1970 + static_cast<uint64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
}

// Low byte first, as the archive stores its times: 0x0102 gives 02 01 and six zero bytes.
std::string Le64(uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

TEST(WriteArchive, TimesOptionStoresEachSourcesOwnTimesAndAttributes) {
    TempDir src;
    TempDir out;
    // The attribute value is 32 for an ordinary file, 33 when the mode lets nobody write and 34
    // when the name starts with a dot. The names go into the files as contents, so the sizes
    // differ as well.
    struct Case {
        const char* name;
        mode_t mode;
        long long writeSec;
        long writeNsec;
        uint32_t attributes;
    } cases[] = {
        {"plain.txt", 0644, 1600000000, 123456789, 32},
        {"locked.txt", 0444, 1200000000, 5, 33},
        {".hidden", 0600, 946684800, 999999999, 34},
    };
    std::vector<std::string> names;
    for (const Case& c : cases) {
        std::string path = src / c.name;
        WriteBytes(path, c.name);
        // utimensat takes the access time first and the write time second. They lie an hour apart,
        // so that swapped fields in the archive show, and uneven nanoseconds check the cut:
        // 123456789 ns are 1,234,567 ticks.
        struct timespec ts[2] = {{static_cast<time_t>(c.writeSec - 3600), 700},
                                 {static_cast<time_t>(c.writeSec), c.writeNsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        names.push_back(c.name);
    }
    // Times first: reading the files for the plain archive may move their access time.
    auto timed = Pack(src.path() + "/", names, out / "timed.pac", 2);
    auto plain = Pack(src.path() + "/", names, out / "plain.pac", 0);
    ASSERT_TRUE(plain->result);
    ASSERT_TRUE(timed->result);
    ParsedArchive p = Parse(ReadBytes(out / "plain.pac"));
    ParsedArchive t = Parse(ReadBytes(out / "timed.pac"));
    ASSERT_TRUE(p.complete);
    ASSERT_TRUE(t.complete);
    EXPECT_EQ(static_cast<uint8_t>(t.header[13]), 2);
    // The comparison stops short of the flags byte at offset 13, which is 0 in one archive and 2
    // in the other.
    EXPECT_EQ(t.header.substr(0, 13), p.header.substr(0, 13));
    EXPECT_EQ(t.blocks, p.blocks);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        struct statx sx {};
        ASSERT_EQ(::statx(AT_FDCWD, (src / c.name).c_str(), 0,
                          STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx),
                  0);
        uint64_t write = platform::kTicksTo1970 + static_cast<uint64_t>(c.writeSec) * 10000000 +
                         static_cast<uint64_t>(c.writeNsec / 100);
        // The access time was set with 700 ns, which is where the 7 ticks come from.
        uint64_t access =
            platform::kTicksTo1970 + static_cast<uint64_t>(c.writeSec - 3600) * 10000000 + 7;
        // A birth time cannot be set by a test, so it is read back from the file. Where the file
        // system keeps none, statx leaves STATX_BTIME out of stx_mask, and the archive is expected
        // to hold the write time in its place.
        uint64_t creation = (sx.stx_mask & STATX_BTIME) ? Ticks(sx.stx_btime) : write;
        std::string meta = Le64(creation) + Le64(access) + Le64(write) + Hex("00 00 00 00");
        // The attributes follow three times of 8 bytes, hence offset 24. The values used here are
        // below 256, so the lowest of their four bytes is enough.
        meta[24] = static_cast<char>(c.attributes);
        EXPECT_EQ(ToHex(t.entries[i].meta), ToHex(meta)) << c.name;
        EXPECT_EQ(p.entries[i].meta, std::string(28, '\0')) << c.name;
        EXPECT_EQ(t.entries[i].name, p.entries[i].name);
        EXPECT_EQ(t.entries[i].size, p.entries[i].size);
    }
}

// Points the search for the cipher library at another folder for as long as the object lives, so
// that later tests can encipher again. The destructor sets the build's own folder and not the one
// found on entry, so guards must not be nested: the end of the inner one would undo the outer one.
class CipherFolderGuard {
  public:
    explicit CipherFolderGuard(const std::string& folder) { SetCipherSearchFolderForTests(folder); }
    ~CipherFolderGuard() { SetCipherSearchFolderForTests(HARVELIN_BIN_DIR); }
};

// Each block is enciphered by itself from a fresh sum, with the key made from
// the password; an empty file has an empty block; lengths do not change.
TEST(WriteArchive, CipherEnciphersEachBlockWithThePreparedKey) {
    TempDir src;
    TempDir out;
    const std::string spaces(40, ' ');
    const std::string long45 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHI";
    // The key is the password backwards in code page 932, turned by character and not by byte: 95
    // 5C 8E A6 becomes 8E A6 95 5C, so each kanji stays intact. The short passwords here are
    // followed by 40 spaces, those of 45 bytes and more by none.
    struct Case {
        const char* label;
        std::string password;
        std::string key;
    } cases[] = {
        {"empty password: default key", "", "nretnaL_etiK" + spaces},
        {"short password", "abc", "cba" + spaces},
        {"45 bytes: no spaces", long45, std::string(long45.rbegin(), long45.rend())},
        {"kanji reversed by character", "表示", Hex("8E A6 95 5C") + spaces},
        // Keys whose 256 periods exceed the usual piece, and one too long to
        // cut the block into pieces at all.
        {"600 bytes", std::string(599, 'p') + "q", "q" + std::string(599, 'p')},
        {"270,000 bytes", "r" + std::string(269999, 's'), std::string(269999, 's') + "r"},
    };
    // The last file spans several pieces of the enciphering buffer.
    const std::vector<std::string> contents = {RandomBytes(1000, 1), "", "xyz",
                                               RandomBytes(400000, 2)};
    std::vector<std::string> names;
    for (size_t i = 0; i < contents.size(); ++i) {
        names.push_back("f" + std::to_string(i));
        WriteBytes(src / names.back(), contents[i]);
    }
    auto plain = Pack(src.path() + "/", names, out / "plain.pac", 0);
    ASSERT_TRUE(plain->result);
    // The cipher changes no lengths, so the plain archive serves as the measure for the size of
    // each enciphered one and for its header and directory.
    const std::string plainBytes = ReadBytes(out / "plain.pac");
    for (const Case& c : cases) {
        auto run = Pack(src.path() + "/", names, out / "c.pac", 1, true, c.password);
        ASSERT_TRUE(run->result) << c.label;
        std::string bytes = ReadBytes(out / "c.pac");
        ASSERT_EQ(bytes.size(), plainBytes.size()) << c.label;
        ParsedArchive a = Parse(bytes);
        ASSERT_TRUE(a.complete) << c.label;
        EXPECT_EQ(static_cast<uint8_t>(a.header[13]), 1) << c.label;
        for (size_t i = 0; i < contents.size(); ++i) {
            // The comparison is made inside EXPECT_TRUE because EXPECT_EQ would print both strings
            // on a mismatch, and the last block has 400,000 bytes.
            EXPECT_TRUE(a.blocks[i] == test::ReferenceEncipher(contents[i], c.key))
                << c.label << ", file " << i;
        }
        // Everything before the blocks matches the plain archive but the flags
        // and the key check value.
        size_t blocksAt = bytes.size() - (1000 + 3 + 400000);
        // The blocks have 1000, 0, 3 and 400,000 bytes, so whatever lies before that sum, counted
        // from the end, is header and directory.
        std::string head = bytes.substr(0, blocksAt);
        head[13] = 0;
        // The key check value is looked at before it is blanked. Had the writer left it at zero,
        // the comparison below would not notice.
        EXPECT_NE(head.substr(17, 4), std::string(4, '\0')) << c.label;
        head.replace(17, 4, std::string(4, '\0'));
        EXPECT_EQ(head, plainBytes.substr(0, blocksAt)) << c.label;
    }
}

// The writer enciphers a block in pieces of whole multiples of 256 key lengths
// (about 128 KiB, or one period when that is longer): after 256 key lengths the
// key index is back at 0 and the sum has gained 256 times the key's byte sum,
// which is 0 modulo 256. Every block must equal one call over the whole block,
// for key lengths whose period does not divide the piece target and for
// lengths on either side of a period and of a piece.
TEST(WriteArchive, CipherPiecesGiveTheBytesOfOneCall) {
    struct Case {
        std::string password;
        std::string key;
    } cases[] = {
        {"abc", "cba" + std::string(40, ' ')},                       // 43
        {"1234567", "7654321" + std::string(40, ' ')},               // 47
        {std::string(510, 'x') + "y", "y" + std::string(510, 'x')},  // 511
        {std::string(512, 'x') + "y", "y" + std::string(512, 'x')},  // 513
        {std::string(599, 'p') + "q", "q" + std::string(599, 'p')},  // 600
    };
    for (const Case& c : cases) {
        // A 43-byte key has a period of 11,008 bytes, and 11 of them fit into 131,072, so a piece
        // has 121,088 bytes. With 513 bytes the period is 131,328, the quotient is 0 and std::max
        // makes the piece one whole period. The sum follows the writer's own sizing: if that is
        // changed, the lengths below no longer fall on the edges of its pieces and have to be
        // worked out anew.
        const size_t period = 256 * c.key.size();
        const size_t piece = std::max<size_t>(1, (size_t{1} << 17) / period) * period;
        // A set, because the lengths coincide when a piece is a single period, as with 511 bytes,
        // and the length is also the file's name: a duplicate would list one source twice.
        std::set<size_t> lengths = {1, period - 1, period, period + 1};
        for (size_t k : {1, 2}) {
            for (size_t d : {k * piece - 1, k * piece, k * piece + 1})
                lengths.insert(d);
        }
        SCOPED_TRACE("key length " + std::to_string(c.key.size()));
        TempDir src;
        TempDir out;
        std::vector<std::string> names;
        std::vector<std::string> contents;
        for (size_t n : lengths) {
            names.push_back("f" + std::to_string(n));
            contents.push_back(RandomBytes(n, static_cast<unsigned>(n)));
            WriteBytes(src / names.back(), contents.back());
        }
        auto run = Pack(src.path() + "/", names, out / "c.pac", 1, true, c.password);
        ASSERT_TRUE(run->result);
        ParsedArchive a = Parse(ReadBytes(out / "c.pac"));
        ASSERT_TRUE(a.complete);
        for (size_t i = 0; i < contents.size(); ++i) {
            EXPECT_TRUE(a.blocks[i] == test::ReferenceEncipher(contents[i], c.key))
                << contents[i].size() << " bytes";
        }
    }
}

// Flags 3 ask for enciphering and for times. The library may not be looked for until a block has
// bytes, so a run of empty sources succeeds with an empty search folder. The failure table below
// has the opposite: with contents to encipher, a missing library ends the run with 53.
TEST(WriteArchive, EmptyFilesNeverNeedTheCipherLibrary) {
    TempDir src;
    TempDir out;
    TempDir noLibrary;
    WriteBytes(src / "e1", "");
    WriteBytes(src / "e2", "");
    CipherFolderGuard guard(noLibrary.path());
    auto run = Pack(src.path() + "/", {"e1", "e2"}, out / "e.pac", 3);
    EXPECT_TRUE(run->result);
    EXPECT_TRUE(run->messages.shown.empty());
}

TEST(WriteArchive, ProgressMovesByTheNumberOfUpdates) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "e", "");
    std::vector<float> twoHundred;
    // 200 files move the bar 100 times, at every second file. Files 1, 3, 5 and 7 stand at 0.5,
    // 1.5, 2.5 and 3.5 percent, and with halves taken to the even number the bar shows 0, 2, 2 and
    // 4. The formula gives the same: k = 2 makes 2 * (3 / 2) = 2, and k = 99 makes 100.
    for (int k = 0; k < 100; ++k)
        twoHundred.push_back(static_cast<float>(2 * ((k + 1) / 2)));
    struct Case {
        size_t files;
        std::vector<float> shown;
    } cases[] = {
        {1, {100}},
        {4, {25, 50, 75, 100}},
        {200, twoHundred},
    };
    for (const Case& c : cases) {
        // One source listed many times is packed as that many entries, since equal names are not
        // merged, so a single file on disk serves for any count.
        auto run = Pack(src.path() + "/", std::vector<std::string>(c.files, "e"), out / "p.pac", 0);
        ASSERT_TRUE(run->result) << c.files;
        // The bar is set to 0 and given its range before the first move. The closing 0 comes after
        // success; a run that fails leaves the bar where it stood.
        std::vector<std::string> events = {"value=0", "max=100", "min=0"};
        for (float v : c.shown)
            events.push_back("value=" + std::to_string(static_cast<int>(v)));
        events.push_back("value=0");
        EXPECT_EQ(run->progress.events, events) << c.files << " files";
        ExpectBusyProtocol(run->window, static_cast<int>(c.shown.size()));
    }
}

TEST(WriteArchive, WithoutProgressBarTheWindowIsRepaintedOnlyAtTheStart) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "a", "a");
    auto run = Pack(src.path() + "/", {"a", "a", "a"}, out / "p.pac", 0, false);
    ASSERT_TRUE(run->result);
    // Repaints for progress belong to the bar's moves, so with no bar the three files add none.
    ExpectBusyProtocol(run->window, 0);
}

// Beyond 32,767 entries the counters must not wrap: the archive is written and
// the bar still moves about once per percent up to 100.
TEST(WriteArchive, FortyThousandEntriesPackWithoutOverflow) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "e", "");
    const size_t n = 40000;
    auto run = Pack(src.path() + "/", std::vector<std::string>(n, "e"), out / "many.pac", 0);
    ASSERT_TRUE(run->result);
    EXPECT_TRUE(run->messages.shown.empty());
    const std::vector<float>& v = run->progress.values;
    ASSERT_GE(v.size(), 3u);
    EXPECT_EQ(v.front(), 0);
    EXPECT_EQ(v.back(), 0);
    // The first value is the reset at the start and the last the one after success, so the moves
    // are what lies between. The size check above keeps both iterators within the vector.
    std::vector<float> moves(v.begin() + 1, v.end() - 1);
    // One move per whole percent: the k-th move comes with file 400 (k - 1) + 1.
    ASSERT_EQ(moves.size(), 100u);
    // The first move comes with file 1 of 40,000 and shows as 0, the hundredth with file 39,601
    // and shows as 99. So the highest value is 99 here, and the closing 0 follows it.
    for (size_t i = 0; i < moves.size(); ++i)
        EXPECT_EQ(moves[i], i) << "move " << i;
    ExpectBusyProtocol(run->window, 100);
    std::string bytes = ReadBytes(out / "many.pac");
    // 40,000 records of 34 bytes and a 1-byte name make 1,400,021 bytes with the header, and the
    // empty files add no data.
    EXPECT_EQ(bytes.size(), 21 + n * (34 + 1));
    EXPECT_EQ(Le32(bytes, 9), n);
}

// A directory of several megabytes is made again from the pack list as it is
// written, in pieces: every entry's name, size, times and attributes are
// those of its own source, across the pieces' edges and changes of folder.
TEST(WriteArchive, ALargeDirectoryWrittenInPiecesDescribesEverySource) {
    TempDir src;
    TempDir out;
    const std::vector<std::string> folderNames = {"a/", "b/", "c/"};
    std::vector<std::string> files;
    for (size_t f = 0; f < folderNames.size(); ++f) {
        fs::create_directory(src / folderNames[f]);
        for (int k = 0; k < 10; ++k) {
            const std::string name = "n" + std::to_string(k) + "_" + std::string(60, 'x');
            // The length is the source's own index, from 0 to 29, so the size in a record tells by
            // itself which file it was made from.
            WriteBytes(src / (folderNames[f] + name), std::string(f * 10 + k, 'd'));
            files.push_back(folderNames[f] + name);
        }
    }
    for (int32_t flags : {0, 2}) {
        SCOPED_TRACE(flags);
        std::vector<std::string> folders;
        std::vector<std::string> names;
        std::vector<size_t> which;
        // The names have 63 bytes, so 40,000 records of 97 bytes make a directory of nearly 3.9
        // million. The folder changes after 7 entries and the file with each one, so the two
        // cycles do not run in step: i = 8 takes file 8 of "b/", which is source 18.
        for (size_t i = 0; i < 40000; ++i) {
            const size_t f = i / 7 % folderNames.size();  // a new folder every 7 entries
            const size_t k = i % 10;
            folders.push_back(src.path() + "/" + folderNames[f]);
            // files holds "a/n0_..." and the folder is handed over on its own, so the first two
            // characters are cut off.
            names.push_back(files[f * 10 + k].substr(2));
            which.push_back(f * 10 + k);
        }
        // Pack has one folder for all its names; here the folder differs from entry to entry, so
        // WriteArchive is called directly.
        RecordingWindow window;
        ScriptedMessages messages;
        ASSERT_TRUE(WriteArchive(window, messages, folders, names, out / "big.pac",
                                 ExistingTarget::Replace, flags, nullptr, ""));
        const ParsedArchive a = Parse(ReadBytes(out / "big.pac"));
        ASSERT_TRUE(a.complete);
        ASSERT_EQ(a.entries.size(), names.size());
        std::vector<std::string> meta(files.size());
        for (size_t i = 0; i < names.size(); ++i) {
            const size_t w = which[i];
            ASSERT_EQ(a.entries[i].name, names[i]) << i;
            ASSERT_EQ(a.entries[i].size, w) << i;
            ASSERT_EQ(a.blocks[i], std::string(w, 'd')) << i;
            // The first record of a source sets what its later ones have to repeat. The exact
            // times are not known here, and the times test checks those; this one checks that no
            // record takes them from a neighbour. Without flag 2 the field is 28 zero bytes, and
            // with it never.
            if (meta[w].empty())
                meta[w] = a.entries[i].meta;
            ASSERT_EQ(a.entries[i].meta, meta[w]) << i;
            ASSERT_EQ(a.entries[i].meta == std::string(28, '\0'), flags == 0) << i;
        }
    }
}

TEST(WriteArchive, ListsThatCannotMakeAnArchiveTouchNothing) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "a", "a");
    struct Case {
        const char* label;
        std::vector<std::string> folders;
        std::vector<std::string> names;
    } cases[] = {
        {"different sizes", {src.path() + "/", src.path() + "/"}, {"a"}},
        {"no entries", {}, {}},
    };
    for (const Case& c : cases) {
        RecordingWindow window;
        ScriptedMessages messages;
        RecordingProgress progress;
        EXPECT_FALSE(WriteArchive(window, messages, c.folders, c.names, out / "x.pac",
                                  ExistingTarget::Keep, 0, &progress, ""))
            << c.label;
        EXPECT_TRUE(messages.shown.empty()) << c.label;
        EXPECT_TRUE(progress.events.empty()) << c.label;
        // The refusal comes after the window was disabled, so this path has to make the closing
        // calls too, although no work was done.
        ExpectBusyProtocol(window, 0);
        EXPECT_TRUE(Listing(out.path()).empty()) << c.label;
    }
}

// ---- failure injection ----

enum class Inject {
    // The hooks are still in place and still count, and g.refused still works; nothing else is
    // changed.
    None,
    DeleteOnOpen,      // the victim vanishes between the two passes
    RefuseOnOpen,      // the victim cannot be opened for reading
    ShrinkOnOpen,      // the victim loses bytes between the two passes
    GrowOnOpen,        // the victim gains bytes between the two passes
    StatSays2GiB,      // the victim reports 2^31 bytes
    StatSaysMaxInt32,  // the victim reports 2^31 - 1 bytes
    WriteFailsFirst,   // disk full at the first write
    WriteFailsSecond,  // disk full after the first write
    WriteFailsThird,   // disk full after two writes
    WriteBudget,       // disk full once `budget` bytes are written, mid-write too
    CopyRangeFails,    // disk full while the kernel copies a block
    SpliceFails,       // disk full while the kernel moves a block out of its pipe
    LibraryHidden,     // the loader's standard search finds no cipher library
};

// The hooks are plain functions without a state of their own, so they find the case here.
// Hooks::Save starts it afresh each time, which is why budget and refused, not being arguments of
// Hooks, must be set after the Hooks object is made and before WriteArchive is called. The
// pointers at the end hold the calls that were in the table before.
struct InjectState {
    Inject inject = Inject::None;
    std::string victim;
    std::string refused{};  // a second source that cannot be opened, whatever `inject` says
    int creates = 0;
    int writes = 0;
    size_t budget = 0;
    // Shared by the write and the splice hook, since archive bytes can go out either way and the
    // disk has one limit for both. It stays at or below budget, so the subtraction in the hooks
    // cannot wrap.
    size_t written = 0;
    decltype(platform::SysCallTable::open) open = nullptr;
    decltype(platform::SysCallTable::openat) openat = nullptr;
    decltype(platform::SysCallTable::statx) statx = nullptr;
    decltype(platform::SysCallTable::write) write = nullptr;
    decltype(platform::SysCallTable::copy_file_range) copyRange = nullptr;
    decltype(platform::SysCallTable::splice) splice = nullptr;
    decltype(platform::SysCallTable::dlopen) dlopen = nullptr;
};
InjectState g;
// Sources opened for reading on threads other than the one that packs.
std::atomic<int> g_readsElsewhere{0};
// Set by Hooks::Save, so the Hooks object has to be made on the thread that calls WriteArchive;
// otherwise that thread's own reads would pass for a worker's.
std::thread::id g_packingThread;

// The full path a call relative to a folder descriptor names.
std::string FullPath(int dirfd, const char* path) {
    // The same rule as in openat: an absolute path ignores the descriptor, and AT_FDCWD leaves a
    // relative path relative to the working folder.
    if (dirfd == AT_FDCWD || path[0] == '/')
        return path;
    char folder[4096];
    // On Linux this link leads to the path the descriptor was opened with, so "a.txt" under a
    // descriptor for /tmp/x becomes /tmp/x/a.txt and can be compared with the victim's full path.
    // readlink writes no terminating zero, which is why the string is built from its length.
    const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    ssize_t n = ::readlink(link.c_str(), folder, sizeof folder);
    if (n <= 0)
        return path;
    return std::string(folder, static_cast<size_t>(n)) + "/" + path;
}

// What happens to the victim as the second pass opens it for reading.
bool BeforeOpen(const std::string& path, int flags) {
    if (flags & O_CREAT)
        ++g.creates;
    // The access mode has to be masked out and compared, because O_RDONLY is 0 and cannot be
    // tested as a bit.
    if ((flags & O_ACCMODE) == O_RDONLY && std::this_thread::get_id() != g_packingThread)
        ++g_readsElsewhere;
    // Stands apart from the victim so that one run can have two bad sources, and a test can see
    // which of them is reported.
    if ((flags & O_ACCMODE) == O_RDONLY && !g.refused.empty() && path == g.refused) {
        errno = EACCES;
        return false;
    }
    if ((flags & O_ACCMODE) == O_RDONLY && path == g.victim) {
        if (g.inject == Inject::RefuseOnOpen) {
            errno = EACCES;
            return false;
        }
        // The three changes below refuse nothing themselves; the real open still follows. A
        // deleted victim then fails with ENOENT, a shortened one opens and ends before its
        // recorded size, and a grown one holds more than was recorded.
        if (g.inject == Inject::DeleteOnOpen)
            ::unlink(path.c_str());
        if (g.inject == Inject::ShrinkOnOpen)
            (void)::truncate(path.c_str(), 2);
        if (g.inject == Inject::GrowOnOpen) {
            // Calls the system directly and not through the table, so the hook is not entered a
            // second time.
            int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            (void)::write(fd, "GROWN", 5);
            ::close(fd);
        }
    }
    return true;
}

// BeforeOpen leaves errno set when it refuses, so the -1 looks to the writer like a real failure
// of open.
int HookOpen(const char* path, int flags, mode_t mode) {
    if (!BeforeOpen(path, flags))
        return -1;
    return g.open(path, flags, mode);
}

// The full path is made for the comparison alone. The real call gets the descriptor and the name
// as they came, so the writer's own way of opening is what is tested.
int HookOpenat(int dirfd, const char* path, int flags, mode_t mode) {
    if (!BeforeOpen(FullPath(dirfd, path), flags))
        return -1;
    return g.openat(dirfd, path, flags, mode);
}

int HookStatx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
    int r = g.statx(dirfd, path, flags, mask, out);
    // The result is tested first, so after a failed statx FullPath is not called and its readlink
    // cannot overwrite errno.
    if (r == 0 && FullPath(dirfd, path) == g.victim) {
        // Changes the reported size and leaves the file on disk alone, so no test needs a file of
        // 2 GiB. 2^31 is one more than INT32_MAX and is refused in the first pass; INT32_MAX
        // passes it, and the run then finds the file too short.
        if (g.inject == Inject::StatSays2GiB)
            out->stx_size = uint64_t{1} << 31;
        if (g.inject == Inject::StatSaysMaxInt32)
            out->stx_size = INT32_MAX;
    }
    return r;
}

ssize_t HookWrite(int fd, const void* buf, size_t count) {
    ++g.writes;
    if (g.inject == Inject::WriteBudget) {
        // A full disk takes part of a write and refuses the next. With 100 bytes left, a write of
        // 4096 returns 100 and the one after it fails with ENOSPC, so the writer must neither take
        // a short write for a whole one nor lose count of it.
        if (g.written >= g.budget) {
            errno = ENOSPC;
            return -1;
        }
        ssize_t n = g.write(fd, buf, std::min(count, g.budget - g.written));
        if (n > 0)
            g.written += static_cast<size_t>(n);
        return n;
    }
    // The count is 1 at the first call and the comparisons are >=, so the disk stays full: a
    // second try or a later write fails as well.
    if ((g.inject == Inject::WriteFailsFirst && g.writes >= 1) ||
        (g.inject == Inject::WriteFailsSecond && g.writes >= 2) ||
        (g.inject == Inject::WriteFailsThird && g.writes >= 3)) {
        errno = ENOSPC;
        return -1;
    }
    return g.write(fd, buf, count);
}

// ENOSPC means that the disk is full. EXDEV or EINVAL would instead say that the kernel cannot
// copy between these two files, which is a reason to copy in another way and not to give up.
ssize_t HookCopyRange(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    if (g.inject == Inject::CopyRangeFails) {
        errno = ENOSPC;
        return -1;
    }
    return g.copyRange(in, offIn, out, offOut, len, flags);
}

// Moves out of a pipe are the writes into the archive.
ssize_t HookSplice(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    // A splice into the pipe takes data from a source and writes nothing to the archive, so it
    // passes. Counting it too would charge each byte twice against the budget.
    if (IsPipe(in) && !IsPipe(out)) {
        if (g.inject == Inject::SpliceFails) {
            errno = ENOSPC;
            return -1;
        }
        if (g.inject == Inject::WriteBudget) {
            if (g.written >= g.budget) {
                errno = ENOSPC;
                return -1;
            }
            ssize_t n =
                g.splice(in, offIn, out, offOut, std::min(len, g.budget - g.written), flags);
            if (n > 0)
                g.written += static_cast<size_t>(n);
            return n;
        }
    }
    return g.splice(in, offIn, out, offOut, len, flags);
}

void* HookDlopen(const char* file, int mode) {
    // A name without a slash sends the loader to its standard places, one with a slash is opened
    // as a path. Hiding the first kind alone leaves the folder set by CipherFolderGuard to decide
    // the outcome, even on a machine that has the library installed. A null name asks for the
    // program itself and passes.
    if (g.inject == Inject::LibraryHidden && file != nullptr && std::strchr(file, '/') == nullptr) {
        return nullptr;
    }
    return g.dlopen(file, mode);
}

// Installs every hook for one case; each passes through unless its case asks.
class Hooks {
  public:
    Hooks(Inject inject, std::string victim) : m_saved(Save(inject, std::move(victim))) {}

  private:
    // Takes the real calls before the members below replace them.
    static bool Save(Inject inject, std::string victim) {
        auto& t = platform::SysCalls();
        g = InjectState{};
        // Reset on its own, outside the struct: a std::atomic cannot be copied, so as a member it
        // would rule out the assignment above.
        g_readsElsewhere = 0;
        g_packingThread = std::this_thread::get_id();
        g.inject = inject;
        g.victim = std::move(victim);
        g.open = t.open;
        g.openat = t.openat;
        g.statx = t.statx;
        g.write = t.write;
        g.copyRange = t.copy_file_range;
        g.splice = t.splice;
        g.dlopen = t.dlopen;
        return true;
    }
    // Must stay the first member. Members are built in the order they are declared, so Save has
    // copied the real calls before the ones below change the table; placed after them it would
    // save the hooks themselves, and each would call itself without end. The value is of no use
    // otherwise.
    bool m_saved;
    ScopedSysCall<decltype(platform::SysCallTable::open)> m_open{&platform::SysCallTable::open,
                                                                 HookOpen};
    ScopedSysCall<decltype(platform::SysCallTable::openat)> m_openat{
        &platform::SysCallTable::openat, HookOpenat};
    ScopedSysCall<decltype(platform::SysCallTable::statx)> m_statx{&platform::SysCallTable::statx,
                                                                   HookStatx};
    ScopedSysCall<decltype(platform::SysCallTable::write)> m_write{&platform::SysCallTable::write,
                                                                   HookWrite};
    ScopedSysCall<decltype(platform::SysCallTable::copy_file_range)> m_copy{
        &platform::SysCallTable::copy_file_range, HookCopyRange};
    ScopedSysCall<decltype(platform::SysCallTable::splice)> m_splice{
        &platform::SysCallTable::splice, HookSplice};
    ScopedSysCall<decltype(platform::SysCallTable::dlopen)> m_dlopen{
        &platform::SysCallTable::dlopen, HookDlopen};
};

// A source that grew after its size was taken contributes exactly that size.
TEST(WriteArchive, ASourceThatGrewIsCopiedToItsRecordedSize) {
    TempDir src;
    TempDir out;
    for (int32_t flags : {0, 1}) {
        // The run before has added bytes to the source, so it is written again and both runs begin
        // with 4 bytes.
        WriteBytes(src / "g", "grow");
        std::string bytes;
        {
            Hooks hooks(Inject::GrowOnOpen, src / "g");
            auto run = Pack(src.path() + "/", {"g"}, out / "g.pac", flags);
            ASSERT_TRUE(run->result) << flags;
        }
        ParsedArchive a = Parse(ReadBytes(out / "g.pac"));
        ASSERT_TRUE(a.complete) << flags;
        // 4 is what the first pass saw, though the file holds 9 bytes or more by the time it is
        // read. A block longer than its record would shift each one after it.
        EXPECT_EQ(a.entries[0].size, 4u);
        std::string expected =
            flags ? test::ReferenceEncipher("grow", "nretnaL_etiK" + std::string(40, ' '))
                  : std::string("grow");
        EXPECT_EQ(a.blocks[0], expected) << flags;
    }
}

// What stands at the victim's name before the run starts. Inject, by contrast, acts while the run
// is under way.
enum class Victim { File, Missing, Folder };
// WithoutExport puts an ordinary system library under the searched name, so that loading works and
// the lookup of the cipher's function fails. That is a different error from a library that is not
// there, 453 against 53.
enum class CipherLib { Real, Missing, WithoutExport };

// Every failure ends the run with one box, gives the window back, leaves no
// temporary file and leaves what was at the target untouched.
TEST(WriteArchive, FailuresShowOneBoxAndKeepTheOldTarget) {
    struct Case {
        const char* label;
        std::string victimName = "b.txt";
        Victim victim = Victim::File;
        Inject inject = Inject::None;
        int32_t flags = 0;
        std::string password{};
        CipherLib cipher = CipherLib::Real;
        bool targetReadOnly = false;
        bool targetFolderMissing = false;
        int number = 0;
        float lastValue = 0;        // the bar keeps what it showed
        bool beforeCreate = false;  // refused before any file is created
        bool ownText = false;       // a description of its own, not the number's standard one
        // The copy case sets 3997: the directory takes 21 + 2 * 39 = 99 bytes, so the victim's
        // block starts at offset 4096 exactly.
        size_t firstSize = 0;       // bytes of a.txt, "hello" when 0
        size_t victimSize = 0;      // bytes of the victim, "world!" when 0
    };
    // The directory of a.txt and b.txt: header and two entries of 5-byte names.
    constexpr size_t kDirectory = 21 + 2 * (34 + 5);
    // Members that are left out keep their defaults, and those named have to follow the order of
    // declaration. With two files, lastValue tells how far the run came: 0 before any block was
    // written, 50 when a.txt was done and the victim failed, 100 when both were packed and the
    // target itself was refused. A full disk at gathered or enciphered blocks leaves 0, because
    // the second write, the first one after the directory, already fails.
    const std::vector<Case> cases = {
        {.label = "source missing", .victim = Victim::Missing, .number = 53, .beforeCreate = true},
        {.label = "source folder missing",
         .victimName = "gone/b.txt",
         .victim = Victim::Missing,
         .number = 76,
         .beforeCreate = true},
        {.label = "source is a folder",
         .victimName = "dir",
         .victim = Victim::Folder,
         .number = 75,
         .beforeCreate = true},
        {.label = "name with a backslash",
         .victimName = "a\\b.txt",
         .number = 52,
         .beforeCreate = true},
        {.label = "name with a '..' part",
         .victimName = "../b.txt",
         .victim = Victim::Missing,
         .number = 52,
         .beforeCreate = true},
        {.label = "name with an empty part",
         .victimName = "sub//b.txt",
         .victim = Victim::Missing,
         .number = 52,
         .beforeCreate = true},
        {.label = "name with a drive", .victimName = "c:b.txt", .number = 52, .beforeCreate = true},
        {.label = "name outside code page 932",
         .victimName = "café.txt",
         .number = 52,
         .beforeCreate = true},
        {.label = "name over 32767 bytes",
         .victimName = std::string(32768, 'n'),
         .victim = Victim::Missing,
         .number = 6,
         .beforeCreate = true},
        {.label = "source of 2 GiB",
         .inject = Inject::StatSays2GiB,
         .number = 6,
         .beforeCreate = true,
         .ownText = true},
        {.label = "password outside code page 932",
         .flags = 1,
         .password = "é",
         .number = 52,
         .beforeCreate = true,
         .ownText = true},
        {.label = "source unreadable",
         .inject = Inject::RefuseOnOpen,
         .number = 75,
         .lastValue = 50},
        {.label = "deleted between the passes",
         .inject = Inject::DeleteOnOpen,
         .number = 53,
         .lastValue = 50},
        {.label = "deleted between the passes, enciphered",
         .inject = Inject::DeleteOnOpen,
         .flags = 3,
         .number = 53,
         .lastValue = 50},
        {.label = "shrank between the passes",
         .inject = Inject::ShrinkOnOpen,
         .number = 62,
         .lastValue = 50,
         .ownText = true},
        {.label = "shrank between the passes, enciphered",
         .inject = Inject::ShrinkOnOpen,
         .flags = 1,
         .number = 62,
         .lastValue = 50,
         .ownText = true},
        {.label = "size of 2^31 - 1 is describable, but the file is shorter",
         .inject = Inject::StatSaysMaxInt32,
         .number = 62,
         .lastValue = 50,
         .ownText = true},
        {.label = "target folder missing", .targetFolderMissing = true, .number = 76},
        {.label = "disk full writing the directory",
         .inject = Inject::WriteFailsFirst,
         .number = 61},
        {.label = "disk full writing gathered blocks",
         .inject = Inject::WriteFailsSecond,
         .number = 61},
        // a.txt ends on a page edge, so the large block after it is copied by
        // the kernel.
        {.label = "disk full copying a large block",
         .inject = Inject::CopyRangeFails,
         .number = 61,
         .lastValue = 50,
         .firstSize = 4096 - kDirectory,
         .victimSize = 100000},
        {.label = "disk full moving a large block at another place in a page",
         .inject = Inject::SpliceFails,
         .number = 61,
         .lastValue = 50,
         .victimSize = 100000},
        {.label = "disk full writing an enciphered block",
         .inject = Inject::WriteFailsSecond,
         .flags = 1,
         .number = 61},
        {.label = "cipher library missing",
         .inject = Inject::LibraryHidden,
         .flags = 1,
         .cipher = CipherLib::Missing,
         .number = 53},
        {.label = "cipher library without its export",
         .inject = Inject::LibraryHidden,
         .flags = 1,
         .cipher = CipherLib::WithoutExport,
         .number = 453},
        {.label = "read-only target", .targetReadOnly = true, .number = 75, .lastValue = 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir src;
        TempDir out;
        TempDir lib;
        WriteBytes(src / "a.txt", c.firstSize ? std::string(c.firstSize, 'a') : "hello");
        if (c.victim == Victim::File)
            WriteBytes(src / c.victimName,
                       c.victimSize ? std::string(c.victimSize, 'v') : "world!");
        if (c.victim == Victim::Folder)
            fs::create_directory(src / c.victimName);
        const std::string old = "old archive";
        WriteBytes(out / "out.pac", old);
        // A rename may replace a read-only file, as it needs write permission for the folder
        // alone. The 75 expected here is therefore a rule the writer keeps itself, and it falls
        // after both files were packed.
        if (c.targetReadOnly)
            ::chmod((out / "out.pac").c_str(), 0444);
        std::string target = c.targetFolderMissing ? out / "missing/out.pac" : out / "out.pac";
        if (c.cipher == CipherLib::WithoutExport) {
            fs::copy_file("/lib/x86_64-linux-gnu/libm.so.6", lib / "libVorlix.so");
        }
        std::unique_ptr<CipherFolderGuard> cipherFolder;
        // Made before the hooks and dropped after them, so the changed folder covers the whole
        // run. The other cases keep the build's own folder and can encipher.
        if (c.cipher != CipherLib::Real)
            cipherFolder = std::make_unique<CipherFolderGuard>(lib.path());

        std::unique_ptr<PackRun> run;
        int creates = 0;
        {
            Hooks hooks(c.inject, src / c.victimName);
            run =
                Pack(src.path() + "/", {"a.txt", c.victimName}, target, c.flags, true, c.password);
            creates = g.creates;
        }
        cipherFolder.reset();

        EXPECT_FALSE(run->result);
        ASSERT_EQ(run->messages.shown.size(), 1u);
        const test::ShownMessage& box = run->messages.shown[0];
        EXPECT_EQ(box.title, "エラー番号 " + std::to_string(c.number));
        EXPECT_FALSE(box.text.empty());
        if (!c.ownText) {
            EXPECT_EQ(box.text, ErrorDescription(c.number));
        }
        // The text for 62 may go on with details but has to begin with the standard description:
        // searching backwards from position 0 can match nowhere else.
        if (c.number == 62) {
            EXPECT_EQ(box.text.rfind(ErrorDescription(62), 0), 0u) << "one text for error 62";
        }
        EXPECT_EQ(box.icon, MsgIcon::Exclamation);
        EXPECT_EQ(box.buttons, MsgButtons::Ok);
        EXPECT_EQ(run->progress.values.back(), c.lastValue);
        // Two files make steps of 50 with one repaint each, so a bar left at 50 means 1 repaint
        // and at 100 means 2.
        const int repaints = static_cast<int>(c.lastValue / 50);
        ExpectBusyProtocol(run->window, repaints);
        if (c.beforeCreate) {
            EXPECT_EQ(creates, 0);
        }
        EXPECT_EQ(Listing(out.path()), std::set<std::string>{"out.pac"});
        EXPECT_EQ(ReadBytes(out / "out.pac"), old);
    }
}

// Small blocks gather in one buffer and large ones are copied on their own;
// blocks of every size, some running over the buffer's edge, in two folders
// taken in turn, give exactly the bytes of the files, plain and enciphered.
TEST(WriteArchive, GatheredAndCopiedBlocksGiveTheFilesBytes) {
    TempDir src;
    TempDir out;
    fs::create_directory(src / "a");
    fs::create_directory(src / "b");
    // 65,535 to 65,537 lie on both sides of the size up to which blocks are gathered. The 60 files
    // go through this list six times, about 9.5 million bytes, so small blocks come before and
    // after large ones and meet the buffer's edge at changing places.
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, 4095, 300000, 40000, 17, 1 << 20};
    std::vector<std::string> names;
    std::vector<std::string> contents;
    for (int i = 0; i < 60; ++i) {
        names.push_back(std::string(i % 2 ? "b/" : "a/") + std::to_string(i));
        contents.push_back(RandomBytes(sizes[i % std::size(sizes)], static_cast<unsigned>(i)));
        WriteBytes(src / names.back(), contents.back());
    }
    for (int32_t flags : {0, 1}) {
        auto run = Pack(src.path() + "/", names, out / "g.pac", flags);
        ASSERT_TRUE(run->result) << flags;
        ParsedArchive a = Parse(ReadBytes(out / "g.pac"));
        ASSERT_TRUE(a.complete) << flags;
        ASSERT_EQ(a.blocks.size(), contents.size());
        for (size_t i = 0; i < contents.size(); ++i) {
            const std::string expected =
                flags ? test::ReferenceEncipher(contents[i], "nretnaL_etiK" + std::string(40, ' '))
                      : contents[i];
            EXPECT_TRUE(a.blocks[i] == expected) << flags << " " << names[i];
        }
        // One of 60 files is more than a percent, so each moves the bar once; with the 0 at the
        // start and at the end that makes 62 values. Even the file of 1 MiB adds none of its own.
        EXPECT_EQ(run->progress.values.size(), 1u + 60u + 1u) << flags;
    }
}

// The disk fills part way through a buffer of gathered blocks: the bar has
// moved for exactly the files whose last byte was written, as when every
// block is written as it comes, and the run fails once with 61.
TEST(WriteArchive, DiskFullInsideAGatheredBufferCountsOnlyWrittenFiles) {
    TempDir src;
    TempDir out;
    constexpr size_t kCount = 100;  // one bar move per file
    constexpr size_t kSize = 20000;
    // The names run from 100 to 199, 3 bytes each, so the directory takes 21 + 100 * 37 = 3,721
    // bytes.
    constexpr size_t kDirectory = 21 + kCount * (34 + 3);
    std::vector<std::string> names;
    for (size_t i = 0; i < kCount; ++i) {
        names.push_back(std::to_string(100 + i));
        WriteBytes(src / names.back(), std::string(kSize, static_cast<char>('a' + i % 26)));
    }
    // filesWritten is the number of whole files the budget covers. One byte short of the third
    // file's end still counts 2, since a file counts with its last byte. As 100 files make one
    // percent each, the same number is both the bar's value and the count of repaints.
    struct Case {
        const char* what;
        size_t budget;
        int filesWritten;
    } cases[] = {
        {"inside the directory", 100, 0},
        {"at the directory's end", kDirectory, 0},
        {"at a file's end", kDirectory + 3 * kSize, 3},
        {"one byte short of a file's end", kDirectory + 3 * kSize - 1, 2},
        {"in the second buffer", kDirectory + 60 * kSize + 7, 60},
        {"one byte short of the end", kDirectory + kCount * kSize - 1, 99},
    };
    for (const Case& c : cases) {
        WriteBytes(out / "out.pac", "old");
        std::unique_ptr<PackRun> run;
        {
            Hooks hooks(Inject::WriteBudget, "");
            g.budget = c.budget;
            run = Pack(src.path() + "/", names, out / "out.pac", 0);
        }
        EXPECT_FALSE(run->result) << c.what;
        ASSERT_EQ(run->messages.shown.size(), 1u) << c.what;
        EXPECT_EQ(run->messages.shown[0].title, "エラー番号 61") << c.what;
        EXPECT_EQ(run->progress.values.back(), static_cast<float>(c.filesWritten)) << c.what;
        ExpectBusyProtocol(run->window, c.filesWritten);
        EXPECT_EQ(Listing(out.path()), std::set<std::string>{"out.pac"}) << c.what;
        EXPECT_EQ(ReadBytes(out / "out.pac"), "old") << c.what;
    }
}

TEST(WriteArchive, TooLargeSourceIsNamedInTheBox) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "big.bin", "x");
    // The file has 1 byte; the hook reports 2^31 for it.
    Hooks hooks(Inject::StatSays2GiB, src / "big.bin");
    auto run = Pack(src.path() + "/", {"big.bin"}, out / "big.pac", 0);
    ASSERT_EQ(run->messages.shown.size(), 1u);
    const std::string& text = run->messages.shown[0].text;
    EXPECT_NE(text.find("大きすぎます"), std::string::npos) << text;
    EXPECT_NE(text.find(src / "big.bin"), std::string::npos) << text;
    // The size is refused in the first pass, so not even the header has gone out.
    EXPECT_EQ(g.writes, 0);
    EXPECT_TRUE(Listing(out.path()).empty());
}

// ---- the archive's name ----

std::string g_appearing;  // created by the first write, as another pack would
// The other archive appears once the pack is already writing, and clearing the name makes that
// happen a single time. The pack's own write still succeeds, so the clash can come out no earlier
// than when the finished archive is given its name.
ssize_t WriteAfterAnotherArchiveAppears(int fd, const void* data, size_t length) {
    if (!g_appearing.empty()) {
        WriteBytes(g_appearing, "the other archive");
        g_appearing.clear();
    }
    return ::write(fd, data, length);
}

// Without an agreed replacement, an archive that appears at the target while
// the pack runs is never replaced: the pack fails with a box that says so.
TEST(WriteArchive, AnArchiveThatAppearedMeanwhileIsKeptUnlessReplacingWasAgreed) {
    struct Case {
        const char* what;
        ExistingTarget existing;
        bool appears;
        bool tmpfile;
        bool written;
    };
    const Case cases[] = {
        {"nothing appears", ExistingTarget::Keep, false, true, true},
        {"another archive appears", ExistingTarget::Keep, true, true, false},
        {"another archive appears, named stand-in", ExistingTarget::Keep, true, false, false},
        {"replacing was agreed", ExistingTarget::Replace, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir src;
        TempDir out;
        WriteBytes(src / "a.txt", "mine");
        g_appearing = c.appears ? out / "x.pac" : "";
        RecordingWindow window;
        ScriptedMessages messages;
        bool written;
        {
            ScopedSysCall write(&platform::SysCallTable::write, &WriteAfterAnotherArchiveAppears);
            // An optional, so that the hook exists in the named case alone and still ends with
            // this block, like the write hook beside it.
            std::optional<ScopedSysCall<OpenatFn>> named;
            if (!c.tmpfile)
                named.emplace(&platform::SysCallTable::openat, &OpenatWithoutTmpfile);
            written = WriteArchive(window, messages, {src.path() + "/"}, {"a.txt"}, out / "x.pac",
                                   c.existing, 0, nullptr, "");
        }
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(Listing(out.path()), std::set<std::string>{"x.pac"}) << "nothing else is left";
        if (c.written) {
            EXPECT_TRUE(messages.shown.empty());
            EXPECT_EQ(Parse(ReadBytes(out / "x.pac")).blocks, std::vector<std::string>{"mine"});
        } else {
            EXPECT_EQ(ReadBytes(out / "x.pac"), "the other archive");
            ASSERT_EQ(messages.shown.size(), 1u);
            EXPECT_EQ(messages.shown[0].title, "エラー番号 58");
            EXPECT_NE(messages.shown[0].text.find("置き換えずに中止しました"), std::string::npos);
            EXPECT_NE(messages.shown[0].text.find(out / "x.pac"), std::string::npos);
        }
    }
}

// Any name the file system takes can be a target, new or replaced.
TEST(WriteArchive, TheLongestTargetNamesAreWrittenAndReplaced) {
    const std::string name = std::string(251, 'p') + ".pac";  // 255 bytes
    for (bool tmpfile : {true, false}) {
        SCOPED_TRACE(tmpfile ? "unnamed file" : "named stand-in");
        TempDir src;
        TempDir out;
        WriteBytes(src / "a.txt", "first");
        std::optional<ScopedSysCall<OpenatFn>> named;
        if (!tmpfile)
            named.emplace(&platform::SysCallTable::openat, &OpenatWithoutTmpfile);
        // The first run finds no file under the name and the second replaces the one just made, so
        // both ways of putting the archive in place meet the longest name.
        ASSERT_TRUE(Pack(src.path() + "/", {"a.txt"}, out / name, 0)->result);
        WriteBytes(src / "a.txt", "second");
        ASSERT_TRUE(Pack(src.path() + "/", {"a.txt"}, out / name, 0)->result);
        EXPECT_EQ(Parse(ReadBytes(out / name)).blocks, std::vector<std::string>{"second"});
        EXPECT_EQ(Listing(out.path()), std::set<std::string>{name});
    }
}

// A pack stopped while it writes leaves the old archive, or nothing, and no
// temporary file; the named stand-in goes on SIGINT, SIGTERM and SIGHUP.
TEST(WriteArchive, AStoppedPackLeavesNothingUnderAnyName) {
    for (const test::StoppedRunCase& c : test::kStoppedRunCases) {
        SCOPED_TRACE(c.what);
        TempDir src;
        TempDir out;
        WriteBytes(src / "big.bin", std::string(3 << 20, 'b'));
        if (c.replacing)
            WriteBytes(out / "x.pac", "old archive");
        // The run takes place in a child process because the signal ends it. What it records in
        // window and messages is lost with it, so the target folder is all that can be checked
        // afterwards.
        const pid_t child = StartHeldMidFile(c.namedStandIn, [&] {
            RecordingWindow window;
            ScriptedMessages messages;
            WriteArchive(window, messages, {src.path() + "/"}, {"big.bin"}, out / "x.pac",
                         c.replacing ? ExistingTarget::Replace : ExistingTarget::Keep, 0, nullptr,
                         "");
        });
        ASSERT_GT(child, 0) << "the child reached the archive's data";
        ::kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        if (c.replacing) {
            EXPECT_EQ(Listing(out.path()), std::set<std::string>{"x.pac"});
            EXPECT_EQ(ReadBytes(out / "x.pac"), "old archive");
        } else {
            EXPECT_TRUE(Listing(out.path()).empty());
        }
    }
}

// ---- a stop on request, and the bar within a large file ----

constexpr size_t kMiB = size_t{1} << 20;

// A stop leaves the old archive byte for byte and no temporary file beside
// it, shows no box, and gives the window back; whether it comes before the
// run, between two files or inside a large one, copied or enciphered.
TEST(WriteArchive, AStopKeepsTheOldTargetAndLeavesNoTemporaryFile) {
    TempDir src;
    WriteBytes(src / "a", RandomBytes(100 << 10, 1));  // copied whole: its step comes at once
    WriteBytes(src / "big", RandomBytes(3 * kMiB + 5, 2));
    WriteBytes(src / "c", "last");
    const std::vector<std::string> names = {"a", "big", "c"};
    const std::vector<std::string> folders(names.size(), src.path() + "/");
    // With three files the first step stands at 33 and the second at 67, so a value strictly
    // between them can come from "big" alone.
    const auto insideBig = [](float v) { return v > 33 && v < 67; };
    struct Case {
        const char* name;
        int32_t flags;
        std::function<bool(float)> when;  // none: asked before the run
        // 0 leaves the number unchecked, as in the enciphered case, where just the place of the
        // stop matters.
        size_t valuesAfterStart;          // bar values after the first 0
    } cases[] = {
        {"before the run", 0, nullptr, 0},
        {"between two files", 0, [](float v) { return v == 33; }, 1},
        {"inside a copied file", 0, insideBig, 2},
        {"inside an enciphered file", 1, insideBig, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        WriteBytes(out / "p.pac", "the old archive");
        CancelRequest cancel;
        if (!c.when)
            cancel.Request();
        // The request is made inside the bar's own call, so it comes at an exact point of the run
        // and does not depend on timing.
        CancellingProgress progress(cancel, c.when);
        RecordingWindow window;
        ScriptedMessages messages;
        EXPECT_FALSE(WriteArchive(window, messages, folders, names, out / "p.pac",
                                  ExistingTarget::Replace, c.flags, &progress, "", &cancel));
        // WriteArchive returns false for a failure and for a stop alike; this flag is what tells
        // them apart.
        EXPECT_TRUE(cancel.stopped());
        EXPECT_TRUE(messages.shown.empty()) << "a stop is no failure to report";
        EXPECT_EQ(ReadBytes(out / "p.pac"), "the old archive");
        EXPECT_EQ(Listing(out.path()), (std::set<std::string>{"p.pac"}));
        // The end of the list is checked and not the whole, because the number of repaints depends
        // on where the stop fell.
        EXPECT_EQ(window.events.back(), "enabled=1");
        EXPECT_EQ(window.pointer, BusyWindow::Pointer::Default);
        ExpectBarNeverGoesBack(progress.values, false);
        // The run stopped at the first check after the request.
        if (c.valuesAfterStart > 0) {
            // Inside the copied file the values are 0, 33 and the first one within "big", which
            // makes the request. One more value would mean that the run had gone on past a check.
            EXPECT_EQ(progress.values.size(), 1 + c.valuesAfterStart);
        }
    }
}

// Between the design's steps the bar follows the bytes of a large file,
// never past that file's own step and without a repaint of its own; the
// design's values at its steps stay.
TEST(WriteArchive, TheBarMovesWithinALargeFileUpToItsOwnStep) {
    TempDir src;
    WriteBytes(src / "small", "12345");
    WriteBytes(src / "big", RandomBytes(5 * kMiB, 3));
    struct Case {
        const char* name;
        std::vector<std::string> names;
        int32_t flags;
        // The copied file moves the bar once per MiB. Alone, 1 MiB of 5 is 20 percent. As the
        // second of three files it has the range from 33.3 to 66.7, so the second MiB stands at
        // 46.7 and is shown as 46, cut down, while the step at the file's end is rounded to 67.
        std::vector<float> values;  // empty: only the rules
        int steps;                  // the design's moves, each with its repaint
    } cases[] = {
        {"one file", {"big"}, 0, {0, 20, 40, 60, 80, 100, 0}, 1},
        {"among small files", {"small", "big", "small"}, 0, {0, 33, 40, 46, 53, 60, 67, 100, 0}, 3},
        {"one enciphered file", {"big"}, 1, {}, 1},
        {"enciphered among small files", {"small", "big", "small"}, 1, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        auto run = Pack(src.path() + "/", c.names, out / "p.pac", c.flags);
        ASSERT_TRUE(run->result);
        const std::vector<float>& values = run->progress.values;
        if (!c.values.empty()) {
            EXPECT_EQ(values, c.values);
        }
        ExpectBarNeverGoesBack(values);
        ExpectBusyProtocol(run->window, c.steps);
        ExpectAdvancesInOrder(run->progress.advances, static_cast<int64_t>(c.names.size()),
                              c.names.size() == 1 ? 0 : 1);
        // The large file's own range, 0 to 100 or 33 to 67, is crossed in several moves.
        const float from = c.names.size() == 1 ? 0 : 33;
        const float to = c.names.size() == 1 ? 100 : 67;
        // The plain runs have 4 values strictly inside the range. The looser 3 serves the
        // enciphered runs too, whose exact values are not fixed here.
        EXPECT_GE(std::count_if(values.begin(), values.end(),
                                [&](float v) { return v > from && v < to; }),
                  3);
    }
}

// ---- worker threads ----

// What a run shows and leaves: the result, the archive (or what stayed at
// the target), the bar's calls, the window's and the boxes, in order.
struct Outcome {
    bool result = false;
    bool stopped = false;
    std::string target;
    std::vector<std::string> bar;
    std::vector<std::string> window;
    std::vector<std::string> boxes;
};

// 2 and 8 workers pack the same sources as one thread does, byte for byte,
// with the same bar, boxes and result: plain, enciphered, with times; small
// files across several buffers with empty ones and one at the gather limit,
// a large copied file among them, an enciphered file of many pieces, a plain
// file of several MiB after small ones; and with a source that cannot be
// opened, one that shrank, a full disk or a stop part way, where the first
// failure in entry order is the one reported.
TEST(WriteArchive, WorkersShowAndWriteWhatOneThreadDoes) {
    TempDir src;
    for (const char* folder : {"a", "b", "c", "m"})
        fs::create_directory(src / folder);
    std::vector<std::string> many;
    std::map<std::string, std::string> contents;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        // i / 100 picks the folder, so the names are a/0000 to a/0099, b/0100 to b/0199 and c/0200
        // to c/0299. The victims in the table below are chosen by these names.
        std::snprintf(name, sizeof name, "%c/%04d", "abc"[i / 100], i);
        many.push_back(name);
        // 7919 shares no factor with 20,000, so the sizes spread irregularly over 0 to 19,999 and
        // are the same in each run: i = 60 gives 475,140 % 20,000 = 15,140.
        size_t size = static_cast<size_t>(i) * 7919 % 20000;
        // One of these is c/0204, as 204 is 12 * 17; the case of the unreadable empty source
        // relies on it.
        if (i % 17 == 0)
            size = 0;
        if (i == 77)
            size = 65536;
        contents[name] = RandomBytes(size, static_cast<unsigned>(i));
    }
    contents["m/large"] = RandomBytes(200000, 1000);
    contents["m/pieces"] = RandomBytes(1500000, 1001);
    contents["m/big"] = RandomBytes((size_t{6} << 20) + 12345, 1002);
    for (const auto& [name, bytes] : contents)
        WriteBytes(src / name, bytes);
    many.insert(many.begin() + 100, "m/large");
    // The insertion above has moved the later names up by one, so index 200 is now b/0199 and
    // "m/pieces" goes before that one, not before c/0200.
    many.insert(many.begin() + 200, "m/pieces");
    const std::vector<std::string> few = {"a/0001", "m/pieces", "a/0002"};
    const std::vector<std::string> big = {"a/0001", "a/0002", "a/0003",
                                          "a/0004", "m/big",  "a/0005"};

    // The list is many unless few or big is set. A case without succeeds has to end early, by
    // inject, by refused or by a stop. A stop must leave no box, while each other ending must show
    // one; the checks below read this from stopAt and stopInside.
    struct Case {
        const char* label;
        int32_t flags = 0;
        bool few = false;
        bool big = false;  // the list with the plain file of several MiB
        Inject inject = Inject::None;
        std::string victim{};     // a source `inject` acts on
        std::string refused{};    // another source that cannot be opened
        size_t budget = 0;        // bytes the disk takes, with WriteBudget
        // The bar takes no negative value, so -1 asks for no stop.
        float stopAt = -1;        // a stop is asked when the bar shows this
        bool stopInside = false;  // ... or when it moves inside the largest file
        bool succeeds = false;
    };
    const Case cases[] = {
        {.label = "plain", .succeeds = true},
        {.label = "enciphered", .flags = 1, .succeeds = true},
        {.label = "with times", .flags = 2, .succeeds = true},
        {.label = "enciphered with times", .flags = 3, .succeeds = true},
        {.label = "enciphered file of many pieces among two",
         .flags = 1,
         .few = true,
         .succeeds = true},
        {.label = "unreadable source", .inject = Inject::RefuseOnOpen, .victim = "b/0149"},
        {.label = "unreadable source, enciphered",
         .flags = 1,
         .inject = Inject::RefuseOnOpen,
         .victim = "b/0149"},
        {.label = "unreadable empty source", .inject = Inject::RefuseOnOpen, .victim = "c/0204"},
        {.label = "source that shrank", .inject = Inject::ShrinkOnOpen, .victim = "a/0060"},
        {.label = "source that shrank, enciphered",
         .flags = 1,
         .inject = Inject::ShrinkOnOpen,
         .victim = "a/0060"},
        {.label = "enciphered file of many pieces that shrank",
         .flags = 1,
         .inject = Inject::ShrinkOnOpen,
         .victim = "m/pieces"},
        {.label = "a shrunk source before an unreadable one",
         .inject = Inject::ShrinkOnOpen,
         .victim = "a/0060",
         .refused = "c/0204"},
        {.label = "an unreadable source before a shrunk one",
         .inject = Inject::ShrinkOnOpen,
         .victim = "c/0204",
         .refused = "a/0060"},
        {.label = "disk full", .inject = Inject::WriteBudget, .budget = 1300000},
        {.label = "disk full, enciphered",
         .flags = 1,
         .inject = Inject::WriteBudget,
         .budget = 2600000},
        {.label = "disk full before an unreadable source",
         .inject = Inject::WriteBudget,
         .refused = "c/0290",
         .budget = 1300000},
        {.label = "stopped part way", .stopAt = 30},
        {.label = "stopped part way, enciphered", .flags = 1, .stopAt = 60},
        {.label = "stopped inside an enciphered file of many pieces",
         .flags = 1,
         .few = true,
         .stopInside = true},
        {.label = "plain file of several MiB", .big = true, .succeeds = true},
        {.label = "plain file of several MiB that shrank",
         .big = true,
         .inject = Inject::ShrinkOnOpen,
         .victim = "m/big"},
        {.label = "disk full inside a plain file of several MiB",
         .big = true,
         .inject = Inject::WriteBudget,
         .budget = 3500000},
        {.label = "stopped inside a plain file of several MiB", .big = true, .stopInside = true},
    };
    int readsOnWorkers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::string>& names = c.big ? big : c.few ? few : many;
        // Where the bar moves inside the largest file of the list.
        const float insideFrom = c.big ? 67 : 33;
        // "m/big" is the fifth of six files, so its range goes from 4/6 to 5/6, shown as 67 and
        // 83. In the short list "m/pieces" is the second of three, from 33 to 67. Both ends are
        // left out, since they are the steps of whole files.
        const float insideTo = c.big ? 83 : 67;
        const std::vector<std::string> folders(names.size(), src.path() + "/");
        std::vector<Outcome> outcomes;
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            TempDir out;
            WriteBytes(out / "p.pac", "old");
            ScopedThreads scoped(threads);
            CancelRequest cancel;
            CancellingProgress progress(cancel, [&](float v) {
                return v == c.stopAt || (c.stopInside && v > insideFrom && v < insideTo);
            });
            RecordingWindow window;
            ScriptedMessages messages;
            Outcome o;
            {
                Hooks hooks(c.inject, c.victim.empty() ? "" : src / c.victim);
                if (!c.refused.empty())
                    g.refused = src / c.refused;
                g.budget = c.budget;
                o.result = WriteArchive(window, messages, folders, names, out / "p.pac",
                                        ExistingTarget::Replace, c.flags, &progress, "", &cancel);
                // Added up over the cases and checked once at the end, because the packing thread
                // may read all of a single short run itself and still be right.
                if (threads > 1)
                    readsOnWorkers += g_readsElsewhere.load();
            }
            // Every run starts from the same sources.
            if (c.inject == Inject::ShrinkOnOpen)
                WriteBytes(src / c.victim, contents[c.victim]);
            o.stopped = cancel.stopped();
            o.target = ReadBytes(out / "p.pac");
            o.bar = progress.events;
            o.window = window.events;
            for (const test::ShownMessage& box : messages.shown) {
                // Title, text, icon and buttons go into one string, so a difference in any of them
                // shows when the lists are compared.
                o.boxes.push_back(box.title + "|" + box.text + "|" +
                                  std::to_string(static_cast<int>(box.icon)) + "|" +
                                  std::to_string(static_cast<int>(box.buttons)));
            }
            EXPECT_EQ(Listing(out.path()), std::set<std::string>{"p.pac"});
            outcomes.push_back(o);
        }
        // The run with one thread comes first in the list and is the measure for the others. It is
        // checked against its case first, so that three runs that are wrong in the same way do not
        // pass.
        const Outcome& one = outcomes[0];
        EXPECT_EQ(one.result, c.succeeds);
        if (c.succeeds) {
            ParsedArchive a = Parse(one.target);
            EXPECT_TRUE(a.complete);
            EXPECT_EQ(a.entries.size(), names.size());
        } else {
            // Part way: the bar moved before the run ended.
            EXPECT_EQ(one.target, "old");
            // The count takes in max=100 and min=0, which come at the start, so more than 3 means
            // that the bar moved at least twice to a value above 0. A case that fails before it
            // gets that far would not test an ending part way.
            EXPECT_GT(std::count_if(one.bar.begin(), one.bar.end(),
                                    [](const std::string& e) { return e != "value=0"; }),
                      3);
            EXPECT_EQ(one.boxes.empty(), c.stopAt >= 0 || c.stopInside);
            EXPECT_EQ(one.stopped, c.stopAt >= 0 || c.stopInside);
        }
        for (size_t k = 1; k < outcomes.size(); ++k) {
            const Outcome& o = outcomes[k];
            SCOPED_TRACE(k == 1 ? "2 threads" : "8 threads");
            EXPECT_EQ(o.result, one.result);
            EXPECT_EQ(o.stopped, one.stopped);
            EXPECT_TRUE(o.target == one.target) << "the archive differs";
            EXPECT_EQ(o.bar, one.bar);
            EXPECT_EQ(o.window, one.window);
            EXPECT_EQ(o.boxes, one.boxes);
        }
    }
    // The output reads for itself only while no worker has the next pieces.
    EXPECT_GT(readsOnWorkers, 0) << "workers read the sources";
}

// A source rewritten while it is packed: right after the first pass looked at
// it, or as its first bytes are read (by read, pread, the kernel copy or a
// splice, on whichever thread reads it). The file is rewritten in place with
// other bytes of the same length (an empty one grows), and its old write time
// makes the change visible whatever the clock's grain.
enum class Rewrite { Never, AfterLook, OnFirstRead };
// done and rewrites are atomic because the read hooks run on whichever thread reads the victim.
// done is set by the first attempt, whatever comes of it, while rewrites counts changes that were
// carried out, so a test can tell that its case really took place.
struct RewriteState {
    Rewrite when = Rewrite::Never;
    std::string victim;
    ino_t inode = 0;
    std::atomic<bool> done{false};
    std::atomic<int> rewrites{0};
    decltype(platform::SysCallTable::statx) statx = nullptr;
    decltype(platform::SysCallTable::read) read = nullptr;
    decltype(platform::SysCallTable::pread) pread = nullptr;
    decltype(platform::SysCallTable::copy_file_range) copyRange = nullptr;
    decltype(platform::SysCallTable::splice) splice = nullptr;
};
RewriteState g_rewrite;

void RewriteVictimOnce() {
    // exchange lets a single caller through, even if two threads read the victim at the same
    // moment.
    if (g_rewrite.done.exchange(true))
        return;
    struct stat st {};
    if (::stat(g_rewrite.victim.c_str(), &st) != 0)
        return;
    const int fd = ::open(g_rewrite.victim.c_str(), O_WRONLY);
    // An empty file gets 1 byte, since a rewrite at the same length would write nothing and leave
    // no trace. The others keep their length: the file is opened without O_TRUNC and written over
    // from offset 0.
    const std::string bytes(st.st_size == 0 ? 1 : static_cast<size_t>(st.st_size), 'N');
    if (fd >= 0 &&
        ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()))
        ++g_rewrite.rewrites;
    ::close(fd);
}

// The read hooks are given a descriptor and no path, so the file is known by its inode. Writing in
// place keeps the inode, where a new file put under the same name would not.
bool IsVictim(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_ino == g_rewrite.inode;
}

// The real call comes first, so the writer goes away with the size and write time from before the
// change. The archive has to be made with those, and the change noticed at a later look.
int RewriteAfterLook(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
    const int r = g_rewrite.statx(dirfd, path, flags, mask, out);
    if (r == 0 && g_rewrite.when == Rewrite::AfterLook && out->stx_ino == g_rewrite.inode)
        RewriteVictimOnce();
    return r;
}
// The rewrite follows the read, so the bytes just delivered are the old ones and later reads meet
// the new. A return of 0 or an error is no first read and changes nothing.
ssize_t RewriteOnRead(int fd, void* buf, size_t count) {
    const ssize_t n = g_rewrite.read(fd, buf, count);
    if (n > 0 && g_rewrite.when == Rewrite::OnFirstRead && IsVictim(fd))
        RewriteVictimOnce();
    return n;
}
ssize_t RewriteOnPread(int fd, void* buf, size_t count, off_t offset) {
    const ssize_t n = g_rewrite.pread(fd, buf, count, offset);
    if (n > 0 && g_rewrite.when == Rewrite::OnFirstRead && IsVictim(fd))
        RewriteVictimOnce();
    return n;
}
// in is the source and out the archive, so in is the one compared with the victim.
ssize_t RewriteOnCopy(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    const ssize_t n = g_rewrite.copyRange(in, offIn, out, offOut, len, flags);
    if (n > 0 && g_rewrite.when == Rewrite::OnFirstRead && IsVictim(in))
        RewriteVictimOnce();
    return n;
}
ssize_t RewriteOnSplice(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    const ssize_t n = g_rewrite.splice(in, offIn, out, offOut, len, flags);
    // A source goes into a pipe and from there into the archive, and just the first of these moves
    // reads it. The pipe is ruled out before the inode is compared, because inode numbers of pipes
    // come from another file system and could equal the victim's by chance.
    if (n > 0 && g_rewrite.when == Rewrite::OnFirstRead && !IsPipe(in) && IsVictim(in))
        RewriteVictimOnce();
    return n;
}

class RewriteHooks {
  public:
    RewriteHooks(Rewrite when, const std::string& victim) : m_saved(Save(when, victim)) {}

  private:
    static bool Save(Rewrite when, const std::string& victim) {
        auto& t = platform::SysCalls();
        // The atomics keep the struct from being assigned as a whole, so the fields are set one by
        // one; a field that is added has to be reset here as well, or it carries over from the
        // case before.
        g_rewrite.when = when;
        g_rewrite.victim = victim;
        struct stat st {};
        // The victim has to exist by now, since its inode is taken before the run and both kinds
        // of hook compare with it.
        g_rewrite.inode = ::stat(victim.c_str(), &st) == 0 ? st.st_ino : 0;
        g_rewrite.done = false;
        g_rewrite.rewrites = 0;
        g_rewrite.statx = t.statx;
        g_rewrite.read = t.read;
        g_rewrite.pread = t.pread;
        g_rewrite.copyRange = t.copy_file_range;
        g_rewrite.splice = t.splice;
        return true;
    }
    // First for the same reason as in Hooks: the real calls must be copied before the members
    // below replace them.
    bool m_saved;
    ScopedSysCall<decltype(platform::SysCallTable::statx)> m_statx{&platform::SysCallTable::statx,
                                                                   RewriteAfterLook};
    ScopedSysCall<decltype(platform::SysCallTable::read)> m_read{&platform::SysCallTable::read,
                                                                 RewriteOnRead};
    ScopedSysCall<decltype(platform::SysCallTable::pread)> m_pread{&platform::SysCallTable::pread,
                                                                   RewriteOnPread};
    ScopedSysCall<decltype(platform::SysCallTable::copy_file_range)> m_copy{
        &platform::SysCallTable::copy_file_range, RewriteOnCopy};
    ScopedSysCall<decltype(platform::SysCallTable::splice)> m_splice{
        &platform::SysCallTable::splice, RewriteOnSplice};
};

// Keeps each call as one string of the position in the list given to WriteArchive and the full
// path, such as "2 " and then the path of big.bin. The whole list is compared, so a source that is
// reported twice fails too.
class RecordingPackReport : public PackReport {
  public:
    void Changed(size_t index, const std::string& path) override {
        changed.push_back(std::to_string(index) + " " + path);
    }
    std::vector<std::string> changed;
};

TEST(WriteArchive, ASourceRewrittenWhileItIsPackedIsNamedAndTheArchiveStaysWhole) {
    struct Case {
        Rewrite when;
        std::string victim;
        int32_t flags;
    };
    const Case cases[] = {
        {Rewrite::Never, "a.txt", 0},         {Rewrite::AfterLook, "a.txt", 0},
        {Rewrite::AfterLook, "empty.txt", 0}, {Rewrite::AfterLook, "big.bin", 1},
        {Rewrite::OnFirstRead, "a.txt", 0},   {Rewrite::OnFirstRead, "big.bin", 0},
        {Rewrite::OnFirstRead, "a.txt", 1},   {Rewrite::OnFirstRead, "big.bin", 1},
        {Rewrite::OnFirstRead, "z.txt", 3},
    };
    const std::vector<std::string> names = {"a.txt", "empty.txt", "big.bin", "z.txt"};
    const std::map<std::string, std::string> contents = {
        {"a.txt", "alpha bytes"},
        {"empty.txt", ""},
        {"big.bin", RandomBytes(size_t{3} << 20, 7)},
        {"z.txt", "zulu"}};
    for (const Case& c : cases) {
        for (int threads : {1, 8}) {
            SCOPED_TRACE(c.victim + " when " + std::to_string(static_cast<int>(c.when)) +
                         " flags " + std::to_string(c.flags) + ", " + std::to_string(threads) +
                         " threads");
            TempDir src;
            TempDir out;
            const struct timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
            for (const auto& [name, bytes] : contents) {
                WriteBytes(src / name, bytes);
                ASSERT_EQ(::utimensat(AT_FDCWD, (src / name).c_str(), old, 0), 0);
            }
            ScopedThreads scoped(threads);
            RecordingWindow window;
            ScriptedMessages messages;
            RecordingPackReport report;
            const std::vector<std::string> folders(names.size(), src.path() + "/");
            bool result = false;
            {
                RewriteHooks hooks(c.when, src / c.victim);
                result = WriteArchive(window, messages, folders, names, out / "p.pac",
                                      ExistingTarget::Keep, c.flags, nullptr, "", nullptr, &report);
                // Guards the test itself: if no hook had met the victim, the file would be
                // unchanged and an empty report would say nothing about the writer.
                EXPECT_EQ(g_rewrite.rewrites.load(), c.when == Rewrite::Never ? 0 : 1);
            }
            // A source that changes is reported and is no failure: the archive is still put in
            // place and no box comes up.
            EXPECT_TRUE(result);
            EXPECT_TRUE(messages.shown.empty());
            const size_t index = static_cast<size_t>(
                std::find(names.begin(), names.end(), c.victim) - names.begin());
            const std::vector<std::string> expected =
                c.when == Rewrite::Never
                    ? std::vector<std::string>{}
                    : std::vector<std::string>{std::to_string(index) + " " + (src / c.victim)};
            EXPECT_EQ(report.changed, expected);
            // The archive is whole: every entry with the size first seen.
            ParsedArchive a = Parse(ReadBytes(out / "p.pac"));
            EXPECT_TRUE(a.complete);
            ASSERT_EQ(a.entries.size(), names.size());
            // empty.txt has 1 byte on disk once it was rewritten, yet its entry has to say 0. The
            // data itself is not compared, since after a change part way a block may hold old
            // bytes, new ones or some of both.
            for (size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(a.entries[i].size, contents.at(names[i]).size()) << names[i];
        }
    }
}

}  // namespace
}  // namespace harvelin
