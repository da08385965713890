// The ordering run of a restore: the header and its refusals, the report,
// the bar, a chosen part, and a run that is stopped.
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
#ifndef _WIN32
#include "stopped_runs.h"
#endif

namespace harvelin {
namespace {

using test::Answer;
using test::Archive;
using test::CancellingProgress;
using test::Entry;
using test::Exists;
using test::ExpectAdvancesInOrder;
using test::ExpectBarNeverGoesBack;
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
using test::ScriptedMessages;
using test::ScriptedQuestion;
using test::StartHeldMidFile;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// ---- header refusals and acceptance ----

TEST(ExtractorHeader, RefusedHeadersShowOneBoxAndCreateNothing) {
    struct Case {
        // SCOPED_TRACE puts this label on each failure, which is how one case is told from another
        // inside the loop.
        const char* what;
        Archive archive;
        // True asks for result 0 and one message box; false asks for result 1 and a.txt restored.
        bool refused;
    };
    Entry one{"a.txt", "abc"};
    // Starts from a one-entry archive and applies the case's change to it, so a refusal can be put
    // down to that change alone.
    auto with = [&](auto change) {
        Archive a;
        a.entries = {one};
        change(a);
        return a;
    };
    const Case cases[] = {
        {"Magic Pack", with([](Archive& a) { a.magic = "Pack"; }), true},
        {"Magic PACK", with([](Archive& a) { a.magic = "PACK"; }), true},
        {"Reserved1 1", with([](Archive& a) { a.reserved1 = 1; }), true},
        {"FormatVersion 0", with([](Archive& a) { a.version = 0; }), true},
        {"EntryCount 0", with([](Archive& a) { a.entryCount = 0; }), true},
        {"EntryCount -1", with([](Archive& a) { a.entryCount = -1; }), true},
        {"FormatVersion 7", with([](Archive& a) { a.version = 7; }), false},
        {"Reserved2 and high option bits", with([](Archive& a) {
             a.reserved2 = 0x12345678;
             // Leaves the two lowest bits clear. Bit 0 is the one the later enciphered cases set,
             // so a.txt must still come back as plain "abc" with the high bits on.
             a.flags = 0x7FFFFFFC;
         }),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        int32_t result = r.Run(c.archive.Bytes());
        r.ExpectWindowRestored();
        // Accepted headers are checked here and leave the loop early; everything after this block
        // holds for refusals only.
        if (!c.refused) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(ReadBytes(r.At("a.txt")), "abc");
            EXPECT_TRUE(r.messages.shown.empty());
            continue;
        }
        EXPECT_EQ(result, 0);
        // An ASSERT because shown[0] is read next: with no box the index would be out of range. It
        // ends the whole test, so later cases do not run after such a failure.
        ASSERT_EQ(r.messages.shown.size(), 1u);
        EXPECT_EQ(r.messages.shown[0].text, "ファイル形式が違います。");
        EXPECT_EQ(r.messages.shown[0].title, "Harvelin");
        EXPECT_EQ(r.messages.shown[0].icon, MsgIcon::Exclamation);
        EXPECT_EQ(r.messages.shown[0].buttons, MsgButtons::Ok);
        EXPECT_TRUE(r.DestTree().empty());
        EXPECT_TRUE(r.progress.events.empty()) << "the bar is untouched by a format error";
        // The count is exact, so a refused run that makes one window call more or fewer fails here
        // even if the window ends up restored.
        EXPECT_EQ(r.window.events.size(), 5u);
    }
}

// Every open refused, or every read failing, for the life of the object.
#ifdef _WIN32
HANDLE WINAPI RefusingOpen(const wchar_t*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD,
                           HANDLE) {
    // The return value carries no reason, so the last error has to be set as the real call would
    // set it. The "no permission" case expects this to come out as number 75.
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}
BOOL WINAPI FailingRead(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*) {
    // Comes out as number 57 in the "a failing read" case, distinct from the 75 of a refused open.
    SetLastError(ERROR_CRC);
    return FALSE;
}
struct OpensRefused {
    // Taking the type from the real function keeps the calling convention and parameters in step
    // with the table's slot.
    test::ScopedWin32Call<decltype(&::CreateFileW)> swap{
        &platform::win32::Win32CallTable::CreateFileW, &RefusingOpen};
};
struct ReadsFail {
    test::ScopedWin32Call<decltype(&::ReadFile)> swap{&platform::win32::Win32CallTable::ReadFile,
                                                      &FailingRead};
};
#else
int RefusingOpen(const char*, int, mode_t) {
    errno = EACCES;
    return -1;
}
ssize_t FailingRead(int, void*, size_t) {
    errno = EIO;
    return -1;
}
struct OpensRefused {
    test::ScopedSysCall<int (*)(const char*, int, mode_t)> swap{&platform::SysCallTable::open,
                                                                &RefusingOpen};
};
struct ReadsFail {
    test::ScopedSysCall<ssize_t (*)(int, void*, size_t)> swap{&platform::SysCallTable::read,
                                                              &FailingRead};
};
#endif

// A file too short for a header reads, so it is of the wrong format; one that
// cannot be opened or read is named with its own failure instead.
TEST(ExtractorHeader, ShortFilesAreFormatErrorsAndUnreadableOnesTheirOwnFailure) {
    // One file has no bytes at all and the other stops after ten. Both must get the same box as a
    // wrong magic, with no system error shown.
    for (const std::string& bytes : {std::string(), Hex("70 61 63 6B 00 00 00 00 01 01")}) {
        SCOPED_TRACE(bytes.size());
        Restore r;
        WriteBytes(r.archive, bytes);
        EXPECT_EQ(r.RunOnFile(), 0);
        ASSERT_EQ(r.messages.shown.size(), 1u);
        EXPECT_EQ(r.messages.shown[0].text, "ファイル形式が違います。");
        EXPECT_TRUE(r.DestTree().empty());
        r.ExpectWindowRestored();
    }

    // Says what is put at the archive's path before the run. Refused and ReadFails get a complete,
    // valid archive, so the swapped system call is the one thing that can make them fail.
    enum class Make { Nothing, Folder, Fifo, Refused, ReadFails };
    struct Case {
        const char* what;
        Make make;
        // The expected error number. It gives both the title, such as "エラー番号 53" for a missing
        // file, and the description that opens the text.
        int number;
    } cases[] = {
        {"missing file", Make::Nothing, 53},  {"a folder", Make::Folder, 75},
#ifndef _WIN32
        {"a fifo", Make::Fifo, 75},
#endif
        {"no permission", Make::Refused, 75}, {"a failing read", Make::ReadFails, 57},
    };
    Archive a;
    a.entries = {{"a.txt", "abc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        if (c.make == Make::Folder)
            fs::create_directory(r.archive);
#ifndef _WIN32
        // Nobody opens the other end of the fifo. An open for reading that waits for a writer
        // would hang the test here instead of failing it.
        if (c.make == Make::Fifo) {
            ASSERT_EQ(::mkfifo(r.archive.c_str(), 0600), 0);
        }
#endif
        if (c.make == Make::Refused || c.make == Make::ReadFails)
            WriteBytes(r.archive, a.Bytes());
        int32_t result;
        {
            // Optionals let each case swap at most one call. The inner scope puts the real calls
            // back before the checks below and before the next case prepares its own path.
            std::optional<OpensRefused> open;
            std::optional<ReadsFail> read;
            if (c.make == Make::Refused)
                open.emplace();
            if (c.make == Make::ReadFails)
                read.emplace();
            result = r.RunOnFile();
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(r.messages.shown.size(), 1u);
        // The text is the error's description, a CR LF pair and the archive's path, so the user
        // sees which file could not be read.
        EXPECT_EQ(r.messages.shown[0].text, Error(c.number).description() + "\r\n" + r.archive);
        EXPECT_EQ(r.messages.shown[0].title, "エラー番号 " + std::to_string(c.number));
        EXPECT_EQ(r.messages.shown[0].icon, MsgIcon::Exclamation);
        EXPECT_TRUE(r.DestTree().empty());
        r.ExpectWindowRestored();
    }
}

TEST(ExtractorReport, TellsEachEntrysOutcomeAndWhatStoppedARun) {
    Restore r;
    WriteBytes(r.At("kept.txt"), "old");
    WriteBytes(r.At("ro.txt"), "old");
    test::MakeReadOnly(r.At("ro.txt"));
    // A plain file named "file" stands where the entry file\in.txt needs a folder, which makes
    // that entry fail with 76.
    WriteBytes(r.At("file"), "a file where a folder is wanted");
    // Answers are used up in the order the questions come: No for the first kept.txt, a new name
    // for the second, Yes for ro.txt. The remaining entries meet no existing file of their own
    // name and take no answer, so reordering the entries means reordering this script.
    r.question.script = {
        {Answer::No, ""}, {Answer::YesWithNewName, "other.txt"}, {Answer::Yes, ""}};
    Archive a;
    // The position in this list is the number in the report below: a.txt is 0 and cut.bin is 6.
    // Each failing entry is followed by others that must still be tried, up to the last one.
    a.entries = {{"a.txt", "alpha"},
                 {"..\\evil", "x"},
                 {"kept.txt", "new"},
                 {"kept.txt", "renamed"},
                 {"ro.txt", "new"},
                 {"file\\in.txt", "x"},
                 Entry("cut.bin", "").WithSize(100)};
    WriteBytes(r.archive, a.Bytes());
    RecordingReport report;
    std::string destination = r.dest;
    // The result is 0 although two entries were restored, since others failed. The null pointers
    // stand for no progress bar and no chosen part, so a report has to work without either.
    EXPECT_EQ(ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive, destination,
                             nullptr, "", nullptr, &report),
              0);
    // The system's own reason for a file where a folder is wanted.
#ifdef _WIN32
    const std::string notAFolder = platform::win32::FromWin32(ERROR_DIRECTORY).reason();
#else
    const std::string notAFolder = "Not a directory";
#endif
    // cut.bin's block lies past the archive's end.
    EXPECT_EQ(report.events, (std::vector<std::string>{
                                 "restored 0 a.txt",
                                 "failed 1 ..\\evil 52 ",
                                 "skipped 2 kept.txt",
                                 "restored 3 kept.txt",
                                 "failed 4 ro.txt 75 the existing file is read-only",
                                 "failed 5 file\\in.txt 76 " + notAFolder,
                                 "failed 6 cut.bin 62 ",
                             }));
    // Answering with a new name moves the contents there. The No given for entry 2 must not carry
    // over to entry 3, which has the same name.
    EXPECT_EQ(ReadBytes(r.At("other.txt")), "renamed");
    EXPECT_TRUE(r.messages.shown.empty()) << "the window still shows only the result box";

    // A directory cut short stops the run before the first entry.
    Restore cut;
    RecordingReport stopped;
    Archive three;
    // The header promises three entries while the directory holds one. The run ends with 62 before
    // any outcome is reported, so not even a.txt, which is listed, counts as restored.
    three.entryCount = 3;
    three.entries = {{"a.txt", "alpha"}};
    WriteBytes(cut.archive, three.Bytes());
    destination = cut.dest;
    EXPECT_EQ(ExtractArchive(cut.window, cut.messages, cut.question, cut.answers, cut.archive,
                             destination, nullptr, "", nullptr, &stopped),
              0);
    EXPECT_EQ(stopped.events, (std::vector<std::string>{"stopped 62 "}));
}

// ---- the plain run ----

TEST(Extractor, DestinationWithOrWithoutTrailingSlash) {
    for (const char* suffix : {"", "/"}) {
        SCOPED_TRACE(std::string("suffix '") + suffix + "'");
        Restore r;
        Archive a;
        a.entries = {{"sub\\a.txt", "alpha"}, {"b.txt", "beta"}};
        WriteBytes(r.archive, a.Bytes());
        // A variable of its own, because the run takes the destination by reference and rewrites
        // it.
        std::string destination = r.dest + suffix;
        EXPECT_EQ(ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive,
                                 destination, &r.progress, ""),
                  1);
        // Both spellings end with exactly one slash: "" gains one, and "/" is left as it is and
        // does not become "//".
        EXPECT_EQ(destination, r.dest + "/");
        // The backslash in the archived name sub\a.txt has become a folder level on disk.
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"b.txt", "sub/", "sub/a.txt"}));
        EXPECT_EQ(ReadBytes(r.At("sub/a.txt")), "alpha");
        EXPECT_EQ(ReadBytes(r.At("b.txt")), "beta");
        EXPECT_TRUE(r.messages.shown.empty());
        r.ExpectWindowRestored();
    }
}

TEST(Extractor, EmptyAndNegativeSizesGiveEmptyFilesAndConsumeNothing) {
    Restore r;
    Archive a;
    // g.txt records a size of -5. If that were added to the read position, h.txt would start five
    // bytes early and not read "tail", so the entry after it is what proves that nothing was
    // consumed.
    a.entries = {
        {"e.txt", ""}, {"f.txt", "xyz"}, Entry("g.txt", "").WithSize(-5), {"h.txt", "tail"}};
    EXPECT_EQ(r.Run(a.Bytes()), 1);
    EXPECT_EQ(ReadBytes(r.At("e.txt")), "");
    EXPECT_EQ(ReadBytes(r.At("f.txt")), "xyz");
    EXPECT_EQ(ReadBytes(r.At("g.txt")), "");
    EXPECT_EQ(ReadBytes(r.At("h.txt")), "tail");
}

TEST(Extractor, EncipheredBlocksUseThePasswordOrTheDefaultKey) {
    struct Case {
        const char* what;
        std::string packedWith;  // password at packing ("" = default key)
        std::string restoredWith;
        // False still expects result 1 and the right sizes: a wrong password cannot be noticed by
        // the run, it just yields other bytes.
        bool sameBytes;
    };
    const Case cases[] = {
        {"empty password, default key", "", "", true},
        {"short password", "abc", "abc", true},
        {"password of 45 bytes, no spaces", std::string(45, 'k'), std::string(45, 'k'), true},
        {"wrong password: wrong bytes, no failure", "abc", "abd", false},
    };
    // Long enough to wrap the key; each block starts its own key stream.
    std::string first(200, '\0'), second = "second block";
    // Gives a pattern without a short repeat: the product goes past 255 and keeps its low byte, so
    // i = 37 gives 259, stored as 3.
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<char>(i * 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        Archive a;
        a.flags = OptionCipher;
        a.key = KeyFor(c.packedWith);
        // The empty entry sits between the two enciphered ones, so two.txt shows whether an entry
        // without a block disturbs the key stream of the next.
        a.entries = {{"one.bin", first}, {"empty.bin", ""}, {"two.txt", second}};
        EXPECT_EQ(r.Run(a.Bytes(), c.restoredWith), 1);
        EXPECT_EQ(ReadBytes(r.At("empty.bin")), "");
        std::string one = ReadBytes(r.At("one.bin"));
        std::string two = ReadBytes(r.At("two.txt"));
        EXPECT_EQ(one.size(), first.size());
        EXPECT_EQ(two.size(), second.size());
        // Compared as one value: with the right password both files must match, while with the
        // wrong one a single differing file is enough.
        EXPECT_EQ(one == first && two == second, c.sameBytes);
    }
}

// ---- progress ----

TEST(ExtractorProgress, FourEntriesAndTwoHundred) {
    {
        Restore r;
        Archive a;
        for (int i = 0; i < 4; ++i)
            a.entries.push_back({"f" + std::to_string(i), "x"});
        EXPECT_EQ(r.Run(a.Bytes()), 1);
        // Each of the four entries is worth 100 / 4 = 25. The value 0 is sent before the range is
        // set and again after the last entry, which leaves the bar empty.
        EXPECT_EQ(r.progress.events,
                  (std::vector<std::string>{"value=0", "max=100", "min=0", "value=25", "value=50",
                                            "value=75", "value=100", "value=0"}));
        EXPECT_EQ(r.window.repaints, 1 + 4);
    }
    {
        Restore r;
        Archive a;
        // Each entry is worth half a percent, so the bar can move at most at every second one.
        for (int i = 0; i < 200; ++i)
            a.entries.push_back({"f" + std::to_string(i), ""});
        EXPECT_EQ(r.Run(a.Bytes()), 1);
        // Entries 1, 3, ..., 199 reach k - 0.5 for k = 1..100; halves go to the even side.
        std::vector<float> expected{0};
        // k = 1 comes from 0.5 and shows 0, k = 2 from 1.5 shows 2, k = 3 from 2.5 shows 2 again.
        // Equal neighbours are therefore expected, and the last step, 99.5, shows 100.
        for (int k = 1; k <= 100; ++k)
            expected.push_back(static_cast<float>((k - 1) % 2 == 0 ? k - 1 : k));
        expected.push_back(0);
        EXPECT_EQ(r.progress.values, expected);
        // One repaint at the start and one for each step of the bar; the 100 entries that do not
        // move it cause none.
        EXPECT_EQ(r.window.repaints, 1 + 100);
    }
}

TEST(ExtractorProgress, MoreEntriesThanSixteenBitsRestore) {
    Restore r;
    Archive a;
    // Above 32767, so an entry counter held in a signed 16-bit number would overflow before the
    // end.
    const int count = 40000;
    char name[32];
    for (int i = 0; i < count; ++i) {
        // Puts 1000 files in each of 40 folders: entry 39000 becomes d39\f39000. That is ten
        // characters, well inside the buffer.
        std::snprintf(name, sizeof name, "d%02d\\f%05d", i / 1000, i);
        // One entry in each thousand has contents. The archive stays small, yet block positions
        // still have to be right far into the directory.
        a.entries.push_back({name, i % 1000 == 0 ? "block" : ""});
    }
    EXPECT_EQ(r.Run(a.Bytes()), 1);
    // Once per whole percent: 0, 1, ..., 99 at entries 1, 401, ..., then 0 at the end.
    std::vector<float> expected{0};
    // The last step falls on entry 39601, at 99.0025 percent, and shows 99. No later entry begins
    // a new percent, so 100 does not appear before the bar is reset.
    for (int k = 0; k < 100; ++k)
        expected.push_back(static_cast<float>(k));
    expected.push_back(0);
    EXPECT_EQ(r.progress.values, expected);
    size_t files = 0;
    // The walk also returns the 40 folders, so regular files alone are counted.
    for (auto& e : fs::recursive_directory_iterator(r.dest))
        files += e.is_regular_file();
    EXPECT_EQ(files, static_cast<size_t>(count));
    // The last entry with contents. It reads "block" only if the 39 blocks before it and all the
    // empty entries were passed correctly.
    EXPECT_EQ(ReadBytes(r.At("d39/f39000")), "block");
}

// ---- a chosen part ----

// Only the marked entries are made, with their folders; the rest are passed by
// without a question, a failure or a folder, and later blocks stay aligned.
TEST(ExtractorSelection, OnlyTheMarkedEntriesAndTheirFolders) {
    for (bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered" : "plain");
        Restore r;
        Archive a;
        a.flags = enciphered ? OptionCipher : 0;
        a.key = KeyFor("");
        // Sizes and seeds differ, so contents taken from the wrong place would not match. The five
        // entries ahead of last.bin hold 10 + 70000 + 300 + 5 + 5 = 70320 bytes, of which only 300
        // are restored.
        a.entries = {{"top.txt", RandomBytes(10, 1)},
                     {"photos\\a.jpg", RandomBytes(70000, 2)},
                     {"photos\\sub\\b.jpg", RandomBytes(300, 3)},
                     {"..\\outside.txt", "never"},  // unsafe, but not chosen
                     {"other\\c.txt", RandomBytes(5, 4)},
                     {"last.bin", RandomBytes(200000, 5)}};
        WriteBytes(r.At("top.txt"), "old");  // not chosen, so never asked about
        WriteBytes(r.archive, a.Bytes());
        // One flag per entry, in archive order: entry 2 (b.jpg) and entry 5 (last.bin) are chosen.
        const std::vector<bool> only = {false, false, true, false, false, true};
        std::string destination = r.dest;
        EXPECT_EQ(ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive,
                                 destination, &r.progress, "", &only),
                  1);
        EXPECT_TRUE(r.question.asked.empty());
        // photos/ exists because b.jpg lies beneath it; other/ must be absent, as nothing chosen
        // needs it. top.txt is the old file from before the run.
        EXPECT_EQ(Restore::Tree(r.dest),
                  (std::vector<std::string>{"last.bin", "photos/", "photos/sub/",
                                            "photos/sub/b.jpg", "top.txt"}));
        EXPECT_EQ(ReadBytes(r.At("photos/sub/b.jpg")), a.entries[2].data);
        EXPECT_EQ(ReadBytes(r.At("last.bin")), a.entries[5].data);
        EXPECT_EQ(ReadBytes(r.At("top.txt")), "old");
        EXPECT_FALSE(fs::exists(fs::path(r.dest).parent_path() / "outside.txt"));
    }
}

// ---- a run that is stopped ----

// A restore stopped in the middle of a file leaves nothing under any name:
// neither a file cut short nor a temporary file; a file being replaced keeps
// its old contents. A named stand-in cannot outlive SIGKILL, but SIGINT,
// SIGTERM and SIGHUP remove it before the process ends as the signal asks.
// Named in batches, the complete file before it waits unnamed with its batch
// and goes too.
#ifndef _WIN32  // harvelin-cli.exe is killed under Wine instead
TEST(ExtractorStopped, AStoppedRunLeavesNothingUnderAnyName) {
    for (const Durability durability : {Durability::Off, Durability::On}) {
        for (const test::StoppedRunCase& c : test::kStoppedRunCases) {
            SCOPED_TRACE(std::string(c.what) + (durability == Durability::On ? ", durable" : ""));
            Restore r;
            r.run.durability = durability;
            fs::create_directory(r.At("sub"));
            if (c.replacing)
                WriteBytes(r.At("sub/big.bin"), "old contents");
            Archive a;
            a.entries = {{"sub\\done.txt", "done"}, {"sub\\big.bin", RandomBytes(300000, 5)}};
            WriteBytes(r.archive, a.Bytes());
            const pid_t child = StartHeldMidFile(c.namedStandIn, [&] {
                // No answers are scripted here, so the question about an existing big.bin has to
                // be settled in advance. The setting is made in the child and leaves the test's
                // own copy alone.
                r.answers.YesToAll = true;
                r.RunOnFile();
            });
            // Must stop the test before the kill below: a pid of 0 or -1 would send the signal to
            // the whole process group or to every process within reach.
            ASSERT_GT(child, 0) << "the child reached the file";
            if (c.namedStandIn) {
                bool named = false;
                // rfind with position 0 can match only at the start of the name, so this asks
                // whether it begins with ".hv".
                for (const auto& e : fs::directory_iterator(r.At("sub")))
                    named |= e.path().filename().string().rfind(".hv", 0) == 0;
                EXPECT_TRUE(named) << "the stand-in is there while the file is written";
            }
            ::kill(child, c.signal);
            int status = 0;
            // Waiting first makes sure the child has finished, its clean-up included, before the
            // folder is looked at.
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // The child must have died of the signal itself. Cleaning up and then leaving through
            // a normal exit would hide from the parent that it was interrupted.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            std::vector<std::string> tree{"sub/"};
            // Without durability done.txt already has its name when big.bin is begun. With it, the
            // file is still waiting for its batch and disappears with the process.
            if (durability == Durability::Off)
                tree.push_back("sub/done.txt");
            if (c.replacing) {
                tree.push_back("sub/big.bin");
                EXPECT_EQ(ReadBytes(r.At("sub/big.bin")), "old contents");
            }
            // The names were added in the order done.txt, big.bin, while the tree is listed in
            // sorted order.
            std::sort(tree.begin(), tree.end());
            EXPECT_EQ(r.DestTree(), tree);
        }
    }
}
#endif

// ---- a stop on request, and the bar within a large entry ----

// What was restored before the stop stays; the file being written is
// removed, and an old file it was to replace stays as it was, as does every
// old file after it. No box is shown: the caller says the run was stopped.
TEST(ExtractorCancel, AStopKeepsWhatWasRestoredAndRemovesTheFileBeingWritten) {
    const std::string big = RandomBytes(3 * kMiB + 5, 4);
    // With three entries the steps are 33 and 67, so a value strictly between them can only come
    // while sub/big is being written. The value 67 itself, used by the last case, means that
    // sub/big is finished and c is not yet begun.
    const auto insideBig = [](float v) { return v > 33 && v < 67; };
    struct Case {
        const char* name;
        int32_t flags;
        bool existing;                    // sub/big and c are there before the run
        std::function<bool(float)> when;  // none: asked before the run
        std::vector<std::string> tree;
    } cases[] = {
        {"before anything is made", 0, false, nullptr, {}},
        {"inside a new file", 0, false, insideBig, {"a", "sub/"}},
        {"inside a replacing file", 0, true, insideBig, {"a", "c", "sub/", "sub/big"}},
        {"inside an enciphered new file", 1, false, insideBig, {"a", "sub/"}},
        {"inside an enciphered replacing file", 1, true, insideBig, {"a", "c", "sub/", "sub/big"}},
        {"between two entries",
         0,
         true,
         [](float v) { return v == 67; },
         {"a", "c", "sub/", "sub/big"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restore r;
        Archive a;
        a.flags = c.flags;
        if (c.flags & 1)
            a.key = KeyFor("");
        a.entries = {{"a", "first"}, {"sub\\big", big}, {"c", "last"}};
        WriteBytes(r.archive, a.Bytes());
        // One answer is enough: it is for sub/big, and each of these runs is stopped before c
        // could be asked about.
        if (c.existing) {
            fs::create_directories(r.At("sub"));
            WriteBytes(r.At("sub/big"), "old big");
            WriteBytes(r.At("c"), "old c");
            r.question.script.push_back({Answer::Yes, ""});
        }
        CancelRequest cancel;
        // The request is already standing when the run starts, so not even the first entry or a
        // folder may be made.
        if (!c.when)
            cancel.Request();
        CancellingProgress progress(cancel, c.when);
        std::string destination = r.dest;
        EXPECT_EQ(ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive,
                                 destination, &progress, "", nullptr, nullptr, &cancel),
                  0);
        // A failed run also returns 0; this flag is what lets the caller tell a stop from a
        // failure.
        EXPECT_TRUE(cancel.stopped());
        EXPECT_TRUE(r.messages.shown.empty());
        EXPECT_EQ(r.DestTree(), c.tree);
        if (!c.tree.empty()) {
            EXPECT_EQ(ReadBytes(r.At("a")), "first");
        }
        if (c.existing && c.when) {
            // Comparing with a std::string compares the characters; two plain pointers would be
            // compared by address.
            const bool pastBig = c.name == std::string("between two entries");
            // Stopped inside sub/big, the replacement must not have taken effect; stopped after
            // it, the new contents must be complete.
            EXPECT_EQ(ReadBytes(r.At("sub/big")) == big, pastBig);
            if (!pastBig) {
                EXPECT_EQ(ReadBytes(r.At("sub/big")), "old big");
            }
            EXPECT_EQ(ReadBytes(r.At("c")), "old c");
        }
        r.ExpectWindowRestored();
        r.ExpectNothingOutsideDest();
        ExpectBarNeverGoesBack(progress.values, false);
    }
}

// Between the design's steps the bar follows the bytes of a large entry,
// never past that entry's own step and without a repaint of its own.
TEST(ExtractorProgress, TheBarMovesWithinALargeEntryUpToItsOwnStep) {
    const std::string big = RandomBytes(5 * kMiB, 5);
    struct Case {
        const char* name;
        int32_t flags;
        bool amongSmall;
        // Alone, each of the 5 MiB is worth 20. As the second of three entries, one MiB in stands
        // at 1.2 / 3 = 40 percent and two at 46.67, shown as 46: inside an entry the fraction is
        // dropped, whereas the entry's own step of 66.67 is rounded to 67.
        std::vector<float> values;  // empty: only the rules
    } cases[] = {
        {"one entry", 0, false, {0, 20, 40, 60, 80, 100, 0}},
        {"among small entries", 0, true, {0, 33, 40, 46, 53, 60, 67, 100, 0}},
        {"one enciphered entry", 1, false, {}},
        {"enciphered among small entries", 1, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restore r;
        Archive a;
        a.flags = c.flags;
        if (c.flags & 1)
            a.key = KeyFor("");
        // With a small entry on each side the bar has to start from 33 and stop at 67, which a
        // lone entry spanning 0 to 100 would not show.
        if (c.amongSmall)
            a.entries = {{"s1", "12345"}, {"big", big}, {"s2", "12345"}};
        else
            a.entries = {{"big", big}};
        EXPECT_EQ(r.Run(a.Bytes()), 1);
        EXPECT_EQ(ReadBytes(r.At("big")), big);
        const std::vector<float>& values = r.progress.values;
        if (!c.values.empty()) {
            EXPECT_EQ(values, c.values);
        }
        ExpectBarNeverGoesBack(values);
        // The last argument is the position of the big entry: 1 behind s1, 0 when it is alone.
        ExpectAdvancesInOrder(r.progress.advances, static_cast<int64_t>(a.entries.size()),
                              c.amongSmall ? 1 : 0);
        // That is 2 for the lone entry and 4 for three, however often the bar moved in between.
        EXPECT_EQ(r.window.repaints, 1 + static_cast<int>(a.entries.size()));
        const float from = c.amongSmall ? 33 : 0;
        const float to = c.amongSmall ? 67 : 100;
        // Both bounds are strict, so the steps at the entry's start and end do not count. The
        // plain cases give four such values, for example 20, 40, 60 and 80; three are asked for,
        // which leaves the enciphered cases some room.
        EXPECT_GE(std::count_if(values.begin(), values.end(),
                                [&](float v) { return v > from && v < to; }),
                  3);
    }
}

}  // namespace
}  // namespace harvelin
