// WriteArchive from end to end: the archive's bytes, its name, and what a
// failure or a stop leaves.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes.h"
#include "pack_support.h"
#include "platform/platform.h"
#ifndef _WIN32
#include "stopped_runs.h"
#endif
#include "writer.h"

namespace harvelin {
namespace {

using test::CipherFolderGuard;
using test::ExpectBusyProtocol;
using test::g_inject;
using test::Hex;
using test::Hooks;
using test::Inject;
using test::Le32;
using test::Listing;
using test::Pack;
using test::PackRun;
using test::Parse;
using test::ParsedArchive;
using test::ReadBytes;
using test::RecordingProgress;
using test::RecordingWindow;
using test::ScriptedMessages;
using test::TempDir;
using test::ToHex;
using test::WriteBytes;

namespace fs = std::filesystem;

// The sixty bytes are the 21-byte header plus one directory entry of 2 (name length) + 5 (name) +
// 4 (size) + 28 (zero bytes) = 39. An empty file adds an entry but no data after the directory.
TEST(WriteArchive, OneEmptyFileIsSixtyBytes) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "a.txt", "");
    auto run = Pack(src.path() + "/", {"a.txt"}, out / "a.pac", 0);
    ASSERT_TRUE(run->result);
    EXPECT_TRUE(run->messages.shown.empty());
    // Both sides go through ToHex so that a mismatch prints as readable hex instead of raw binary.
    // The spaces in the expected text only set the fields apart: 4 bytes of signature, 4 zero
    // bytes, a 01 byte, then the count, the flags and Reserved2 at 4 bytes each.
    EXPECT_EQ(ToHex(ReadBytes(out / "a.pac")),
              ToHex(Hex("70 61 63 6B  00 00 00 00  01  01 00 00 00  00 00 00 00  00 00 00 00"
                        "05 00  61 2E 74 78 74  00 00 00 00" +
                        std::string(56, '0'))));
    // The folder is listed as well as the file read, so a temporary file left beside the archive
    // fails the test.
    EXPECT_EQ(Listing(out.path()), std::set<std::string>{"a.pac"});
}

// An enciphered archive keeps the CRC-32 of its key bytes, little-endian, in
// Reserved2 (offset 17); nothing else of the header or directory changes.
TEST(WriteArchive, EncipheredArchivesCarryTheKeyCheckValueInReserved2) {
    // The source is empty on purpose: there is no block to encipher, so the whole archive can be
    // spelled out, and only the flags and the check value differ from the sixty bytes of the plain
    // one.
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
    for (const Case& c : cases) {
        // Each case packs to the same target, so the second and third replace the archive of the
        // case before. A pack that wrongly kept the old file would show the previous check value.
        auto run = Pack(src.path() + "/", {"a.txt"}, out / "a.pac", 1, true, c.password);
        ASSERT_TRUE(run->result) << c.password;
        // The flags at offset 13 hold 1, the value passed to Pack, and the check value follows at
        // offset 17. The directory starts right after it, at offset 21.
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
    // The explicit length 4 is needed because the contents hold a NUL; without it the string would
    // end after "xy". The zero and the 0xFF show that blocks are copied as bytes, not as text.
    WriteBytes(src / "sub/表.txt", std::string("xy\0\xFF", 4));
    auto run = Pack(src.path() + "/", {"a.txt", "sub/表.txt"}, out / "two.pac", 0);
    ASSERT_TRUE(run->result);
    // The second name is 10 bytes (0A 00): "sub\" is 4, the kanji in code page 932 is 2 (95 5C),
    // ".txt" is 4. The 5C inside the kanji stays as it is, while the "/" becomes a 5C of its own.
    // The total is 21 + 39 + 44 + 5 + 4 = 113 bytes.
    std::string expected =
        Hex("70 61 63 6B 00 00 00 00 01 02 00 00 00 00 00 00 00 00 00 00 00"
            "05 00 61 2E 74 78 74 05 00 00 00" +
            std::string(56, '0') + "0A 00 73 75 62 5C 95 5C 2E 74 78 74 04 00 00 00" +
            std::string(56, '0') +
            "48 65 6C 6C 6F"
            "78 79 00 FF");
    EXPECT_EQ(ToHex(ReadBytes(out / "two.pac")), ToHex(expected));
}

TEST(WriteArchive, ReplacesAnExistingTargetOnlyWhenComplete) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "a.txt", "new contents");
    WriteBytes(out / "x.pac", "old archive");
    auto run = Pack(src.path() + "/", {"a.txt"}, out / "x.pac", 0);
    ASSERT_TRUE(run->result);
    ParsedArchive a = Parse(ReadBytes(out / "x.pac"));
    ASSERT_TRUE(a.complete);
    // Comparing the whole list of blocks shows that the archive holds exactly one block, with
    // nothing carried over from the old file.
    EXPECT_EQ(a.blocks, std::vector<std::string>{"new contents"});
    EXPECT_EQ(Listing(out.path()), std::set<std::string>{"x.pac"});
}

// Beyond 32,767 entries the counters must not wrap: the archive is written and
// the bar still moves about once per percent up to 100.
TEST(WriteArchive, FortyThousandEntriesPackWithoutOverflow) {
    TempDir src;
    TempDir out;
    WriteBytes(src / "e", "");
    const size_t n = 40000;
    // One empty file is listed 40,000 times, which keeps the test quick and also relies on
    // duplicate names being accepted.
    auto run = Pack(src.path() + "/", std::vector<std::string>(n, "e"), out / "many.pac", 0);
    ASSERT_TRUE(run->result);
    EXPECT_TRUE(run->messages.shown.empty());
    // The first and last values are the resets to 0 at the start and the end of a successful pack.
    // They are cut off below, and the size check before that keeps begin() + 1 and end() - 1 a
    // valid range.
    const std::vector<float>& v = run->progress.values;
    ASSERT_GE(v.size(), 3u);
    EXPECT_EQ(v.front(), 0);
    EXPECT_EQ(v.back(), 0);
    std::vector<float> moves(v.begin() + 1, v.end() - 1);
    // One move per whole percent: the k-th move comes with file 400 (k - 1) + 1.
    ASSERT_EQ(moves.size(), 100u);
    // Values are whole percents, counted from 0: move 2 comes with file 801 of 40,000, just past 2
    // percent, and must show exactly 2. The last move, 99, comes with file 39,601.
    for (size_t i = 0; i < moves.size(); ++i)
        EXPECT_EQ(moves[i], i) << "move " << i;
    ExpectBusyProtocol(run->window, 100);
    std::string bytes = ReadBytes(out / "many.pac");
    // An entry is 34 fixed bytes (2 + 4 + 28) plus its one-byte name, so the archive is 21 +
    // 40,000 * 35 = 1,400,021 bytes. The count read at offset 9 is a 4-byte field, so 40,000 fits.
    EXPECT_EQ(bytes.size(), 21 + n * (34 + 1));
    EXPECT_EQ(Le32(bytes, 9), n);
}

// Folders and names are parallel lists, one folder for each name. A mismatch or an empty list is
// turned down quietly: false is returned, but there is no box, no progress event, no busy window
// and no file.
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
        // WriteArchive is called directly because Pack takes a single folder and so could not pass
        // lists of different lengths.
        EXPECT_FALSE(WriteArchive(window, messages, c.folders, c.names, out / "x.pac",
                                  ExistingTarget::Keep, 0, &progress, ""))
            << c.label;
        EXPECT_TRUE(messages.shown.empty()) << c.label;
        EXPECT_TRUE(progress.events.empty()) << c.label;
        ExpectBusyProtocol(window, 0);
        EXPECT_TRUE(Listing(out.path()).empty()) << c.label;
    }
}

// What the test puts at the second name of the list before packing: a regular file, nothing at
// all, or a directory.
enum class Victim { File, Missing, Folder };
// Real leaves the library lookup alone. The other two point it at a temporary folder that is
// either empty or holds a loadable library lacking the cipher's function, so that the two failures
// can be told apart by number, 53 and 453.
enum class CipherLib { Real, Missing, WithoutExport };

// Every failure ends the run with one box, gives the window back, leaves no
// temporary file and leaves what was at the target untouched.
TEST(WriteArchive, FailuresShowOneBoxAndKeepTheOldTarget) {
    // The defaults describe a plain pack of two small files, so each case names only what differs.
    // The cases use designated initializers, which must follow the order of these fields; a new
    // field has to be placed with that in mind.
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
        // The error number expected in the title of the box.
        int number = 0;
        float lastValue = 0;        // the bar keeps what it showed
        bool beforeCreate = false;  // refused before any file is created
        bool ownText = false;       // a description of its own, not the number's standard one
        size_t firstSize = 0;       // bytes of a.txt, "hello" when 0
        size_t victimSize = 0;      // bytes of the victim, "world!" when 0
    };
#ifndef _WIN32
    // The directory of a.txt and b.txt: header and two entries of 5-byte names.
    constexpr size_t kDirectory = 21 + 2 * (34 + 5);
#endif
    // Each case packs a.txt and then the victim, so every finished file is worth 50 on the bar. A
    // lastValue of 50 means that a.txt was done and the victim failed, and 100 that both were done
    // and only the last step, putting the archive at its target, failed.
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
#ifndef _WIN32  // a separator on Windows
        {.label = "name with a backslash",
         .victimName = "a\\b.txt",
         .number = 52,
         .beforeCreate = true},
#endif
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
#ifndef _WIN32  // the kernel's copies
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
#endif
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
        // For the page-edge case a.txt is 4096 - 99 = 3997 bytes, so header, directory and first
        // block end exactly at offset 4096. With the default "hello" the first block ends at 99 +
        // 5 = 104, inside a page, which is what the other large-block case needs.
        WriteBytes(src / "a.txt", c.firstSize ? std::string(c.firstSize, 'a') : "hello");
        if (c.victim == Victim::File)
            WriteBytes(src / c.victimName,
                       c.victimSize ? std::string(c.victimSize, 'v') : "world!");
        if (c.victim == Victim::Folder)
            fs::create_directory(src / c.victimName);
        const std::string old = "old archive";
        // The old archive is written even when the target lies in a missing folder, so the closing
        // checks hold for every case; there they also show that the missing folder was not
        // created.
        WriteBytes(out / "out.pac", old);
        if (c.targetReadOnly)
            test::MakeReadOnly(out / "out.pac");
        std::string target = c.targetFolderMissing ? out / "missing/out.pac" : out / "out.pac";
        // A genuine library is copied under the cipher's file name, so that loading succeeds and
        // only the search for the function fails. An empty or damaged file would fail at loading
        // instead and give another error.
        if (c.cipher == CipherLib::WithoutExport) {
#ifdef _WIN32
            fs::copy_file(HARVELIN_NO_EXPORT_DLL, lib / "Vorlix.dll");
#else
            fs::copy_file("/lib/x86_64-linux-gnu/libm.so.6", lib / "libVorlix.so");
#endif
        }
        // The guard is held by pointer because only some cases need one. It refers to the lib
        // folder, which is declared earlier and therefore outlives it.
        std::unique_ptr<CipherFolderGuard> cipherFolder;
        if (c.cipher != CipherLib::Real)
            cipherFolder = std::make_unique<CipherFolderGuard>(lib.path());

        std::unique_ptr<PackRun> run;
        int creates = 0;
        {
            // The hooks watch the victim's path and must cover the pack alone; the set-up before
            // and the checks after use the file system themselves. The results are declared
            // outside the block so that they survive it.
            Hooks hooks(c.inject, src / c.victimName);
            run =
                Pack(src.path() + "/", {"a.txt", c.victimName}, target, c.flags, true, c.password);
            // Copied while the hooks are still in place, so the later check does not depend on
            // what removing them does to the shared record.
            creates = g_inject.creates;
        }
        cipherFolder.reset();

        EXPECT_FALSE(run->result);
        // This has to be an ASSERT: the next line takes element 0, which does not exist if no box
        // was shown.
        ASSERT_EQ(run->messages.shown.size(), 1u);
        const test::ShownMessage& box = run->messages.shown[0];
        EXPECT_EQ(box.title, "エラー番号 " + std::to_string(c.number));
        EXPECT_FALSE(box.text.empty());
        // Without a text of its own, a failure must show exactly the standard description of its
        // number.
        if (!c.ownText) {
            EXPECT_EQ(box.text, ErrorDescription(c.number));
        }
        if (c.number == 62) {
            // Calling rfind with position 0 tests for a prefix: the text must begin with the
            // standard description, and details may follow it.
            EXPECT_EQ(box.text.rfind(ErrorDescription(62), 0), 0u) << "one text for error 62";
        }
        EXPECT_EQ(box.icon, MsgIcon::Exclamation);
        EXPECT_EQ(box.buttons, MsgButtons::Ok);
        // A failed pack leaves the bar where it stood, unlike a successful one, which ends by
        // setting it back to 0.
        EXPECT_EQ(run->progress.values.back(), c.lastValue);
        // One repaint for each finished file of the two: 0 gives 0, 50 gives 1 and 100 gives 2.
        const int repaints = static_cast<int>(c.lastValue / 50);
        ExpectBusyProtocol(run->window, repaints);
        // Checked only for the early refusals, where the sources and names are examined before
        // anything is created. The other failures may have created a temporary file, and the
        // listing below shows that it is gone.
        if (c.beforeCreate) {
            EXPECT_EQ(creates, 0);
        }
        EXPECT_EQ(Listing(out.path()), std::set<std::string>{"out.pac"});
        EXPECT_EQ(ReadBytes(out / "out.pac"), old);
    }
}

// ---- the archive's name ----

std::string g_appearing;  // created by the first write, as another pack would
// Works once for each path set: clearing the path keeps later writes of the same pack from
// creating the file again. With an empty path it does nothing, which serves the case where no
// archive appears.
void AnotherArchiveAppears() {
    if (!g_appearing.empty()) {
        WriteBytes(g_appearing, "the other archive");
        g_appearing.clear();
    }
}
#ifdef _WIN32
// The other archive is created before the pack's own data is written, so it appears after the pack
// has started but before its archive can take the target name. The write itself is then passed on
// unchanged.
BOOL WINAPI WriteAfterAnotherArchiveAppears(HANDLE h, const void* data, DWORD length, DWORD* done,
                                            OVERLAPPED* at) {
    AnotherArchiveAppears();
    return ::WriteFile(h, data, length, done, at);
}
using WriteSwap = test::ScopedWin32Call<decltype(&::WriteFile)>;
// Names the table entry to swap, so the test below can install its hook with the same line on both
// platforms.
constexpr auto kWrite = &platform::win32::Win32CallTable::WriteFile;
#else
// Same order as the Windows hook: first the other archive, then the real write with its result
// returned untouched.
ssize_t WriteAfterAnotherArchiveAppears(int fd, const void* data, size_t length) {
    AnotherArchiveAppears();
    return ::write(fd, data, length);
}
using WriteSwap = test::ScopedSysCall<decltype(platform::SysCallTable::write)>;
constexpr auto kWrite = &platform::SysCallTable::write;
#endif

// Without an agreed replacement, an archive that appears at the target while
// the pack runs is never replaced: the pack fails with a box that says so.
TEST(WriteArchive, AnArchiveThatAppearedMeanwhileIsKeptUnlessReplacingWasAgreed) {
    // The field tmpfile chooses how the unfinished archive is kept: false forces a named temporary
    // file, true leaves the unnamed way open. The field written is both the expected return value
    // and the choice between the two sets of checks.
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
#ifndef _WIN32
        {"another archive appears, named stand-in", ExistingTarget::Keep, true, false, false},
#endif
        {"replacing was agreed", ExistingTarget::Replace, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir src;
        TempDir out;
        WriteBytes(src / "a.txt", "mine");
        // Set before the hook is installed, because the very first write of the pack uses it up.
        g_appearing = c.appears ? out / "x.pac" : "";
        RecordingWindow window;
        ScriptedMessages messages;
        bool written;
        {
            // The swaps last only for the pack, so the listing and reading afterwards run on the
            // ordinary calls.
            WriteSwap write(kWrite, &WriteAfterAnotherArchiveAppears);
            test::NamedStandInOnly named(!c.tmpfile);
            // Passing no progress object is allowed; this pack runs without a bar.
            written = WriteArchive(window, messages, {src.path() + "/"}, {"a.txt"}, out / "x.pac",
                                   c.existing, 0, nullptr, "");
        }
        EXPECT_EQ(written, c.written);
        // The listing is the same in every case, since x.pac exists whoever wrote it. Whose
        // archive it is shows only in the contents checked below.
        EXPECT_EQ(Listing(out.path()), std::set<std::string>{"x.pac"}) << "nothing else is left";
        if (c.written) {
            EXPECT_TRUE(messages.shown.empty());
            EXPECT_EQ(Parse(ReadBytes(out / "x.pac")).blocks, std::vector<std::string>{"mine"});
        } else {
            EXPECT_EQ(ReadBytes(out / "x.pac"), "the other archive");
            ASSERT_EQ(messages.shown.size(), 1u);
            EXPECT_EQ(messages.shown[0].title, "エラー番号 58");
            // The searched words mean "stopped without replacing". The box must also give the
            // target's path, so the user knows which file was kept.
            EXPECT_NE(messages.shown[0].text.find("置き換えずに中止しました"), std::string::npos);
            EXPECT_NE(messages.shown[0].text.find(out / "x.pac"), std::string::npos);
        }
    }
}

// Any name the file system takes can be a target, new or replaced.
TEST(WriteArchive, TheLongestTargetNamesAreWrittenAndReplaced) {
    // 251 + 4 = 255 bytes, the usual limit for one file name. A temporary name made by adding
    // anything to the target's name would be too long, so this length shows that the pack does not
    // depend on one.
    const std::string name = std::string(251, 'p') + ".pac";  // 255 bytes
    for (bool tmpfile : test::kWaysOfNaming) {
        SCOPED_TRACE(tmpfile ? "unnamed file" : "named stand-in");
        TempDir src;
        TempDir out;
        WriteBytes(src / "a.txt", "first");
        test::NamedStandInOnly named(!tmpfile);
        ASSERT_TRUE(Pack(src.path() + "/", {"a.txt"}, out / name, 0)->result);
        WriteBytes(src / "a.txt", "second");
        // The second pack finds the first archive at the target and so goes through replacement,
        // again with no room for a longer name.
        ASSERT_TRUE(Pack(src.path() + "/", {"a.txt"}, out / name, 0)->result);
        EXPECT_EQ(Parse(ReadBytes(out / name)).blocks, std::vector<std::string>{"second"});
        EXPECT_EQ(Listing(out.path()), std::set<std::string>{name});
    }
}

#ifndef _WIN32  // harvelin-cli.exe is killed under Wine instead
// A pack stopped while it writes leaves the old archive, or nothing, and no
// temporary file; the named stand-in goes on SIGINT, SIGTERM and SIGHUP.
TEST(WriteArchive, AStoppedPackLeavesNothingUnderAnyName) {
    for (const test::StoppedRunCase& c : test::kStoppedRunCases) {
        SCOPED_TRACE(c.what);
        TempDir src;
        TempDir out;
        // 3 << 20 is 3,145,728 bytes, enough data for the child to be held in the middle of
        // writing it.
        WriteBytes(src / "big.bin", std::string(3 << 20, 'b'));
        if (c.replacing)
            WriteBytes(out / "x.pac", "old archive");
        // The lambda runs in the child process. Its result is ignored because the child is meant
        // to die inside WriteArchive, and what it leaves is judged from the parent.
        const pid_t child = test::StartHeldMidFile(c.namedStandIn, [&] {
            RecordingWindow window;
            ScriptedMessages messages;
            WriteArchive(window, messages, {src.path() + "/"}, {"big.bin"}, out / "x.pac",
                         c.replacing ? ExistingTarget::Replace : ExistingTarget::Keep, 0, nullptr,
                         "");
        });
        // This has to stop the test: kill with 0 would signal the test's whole process group, and
        // with -1 every process it may reach.
        ASSERT_GT(child, 0) << "the child reached the archive's data";
        ::kill(child, c.signal);
        int status = 0;
        // Waiting comes before looking at the folder, since the child may still be removing its
        // temporary file until it has ended.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must have died of the signal itself. A handler that cleaned up and then exited
        // normally would hide the stop from whoever started the program, and fails here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        if (c.replacing) {
            EXPECT_EQ(Listing(out.path()), std::set<std::string>{"x.pac"});
            EXPECT_EQ(ReadBytes(out / "x.pac"), "old archive");
        } else {
            // With no earlier archive the folder must be empty: neither a partial x.pac nor a
            // temporary file may remain.
            EXPECT_TRUE(Listing(out.path()).empty());
        }
    }
}
#endif

}  // namespace
}  // namespace harvelin
