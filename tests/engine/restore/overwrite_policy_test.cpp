// What an existing file leads to: the question, its answers, and the
// replacement that keeps or refuses the old file.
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
#include "restore/overwrite_policy.h"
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

// ---- the answers ----

// Each answer sets the variables as its button in the dialog does, whatever
// they held before: the dialog, the console and the tests' scripts all go
// through ApplyOverwriteAnswer.
TEST(OverwriteAnswers, EachAnswerSetsTheVariablesAsItsButtonDoes) {
    // The before-set rows show what each answer clears. The three Yes answers turn NoToAll off,
    // the two No answers turn AnswerYes and YesToAll off, and none of the five turns UseNewName
    // off. So Yes over set flags gives "1101 old": AnswerYes, YesToAll and UseNewName stay set,
    // NoToAll is gone and the old name is kept.
    struct Case {
        Answer answer;
        bool before;        // every flag set before the answer, else none
        const char* after;  // AnswerYes YesToAll NoToAll UseNewName, then NewFileName
    } cases[] = {
        {Answer::Yes, false, "1000 "},
        {Answer::Yes, true, "1101 old"},
        {Answer::YesWithNewName, false, "1001 typed"},
        {Answer::YesWithNewName, true, "1101 typed"},
        {Answer::YesToAll, false, "0100 "},
        {Answer::YesToAll, true, "1101 old"},
        {Answer::No, false, "0000 "},
        {Answer::No, true, "0011 old"},
        {Answer::NoToAll, false, "0010 "},
        {Answer::NoToAll, true, "0011 old"},
    };
    for (const Case& c : cases) {
        // The rows without flags before rely on a default-constructed value having every flag off
        // and an empty name; "0000 " for No is that state unchanged.
        AnswerVariables a;
        if (c.before) {
            a.AnswerYes = a.YesToAll = a.NoToAll = a.UseNewName = true;
            a.NewFileName = "old";
        }
        // Set after the flags so that the check at the end of the loop can show that an answer
        // leaves the path in conflict alone.
        a.ConflictPath = "/dest/x";
        // Every answer is handed "typed", so the rows also prove that YesWithNewName alone takes
        // the name over; the others leave it empty or "old".
        ApplyOverwriteAnswer(a, c.answer, "typed");
        // std::to_string turns each bool into "0" or "1", so one string comparison covers all four
        // flags and the name, and a failure prints the whole state.
        const std::string after = std::to_string(a.AnswerYes) + std::to_string(a.YesToAll) +
                                  std::to_string(a.NoToAll) + std::to_string(a.UseNewName) + " " +
                                  a.NewFileName;
        EXPECT_EQ(after, c.after) << static_cast<int>(c.answer)
                                  << (c.before ? " over set flags" : "");
        EXPECT_EQ(a.ConflictPath, "/dest/x");
    }
}

// Where the workers may name files themselves: short of any entry at which
// the ordering thread could stop for a question that waits for the user, or
// anywhere once No to all stands, since nothing is named after it.
TEST(OverwritePolicy, WorkersStopShortOfEveryEntryAQuestionMayWaitAt) {
    // The last two rows differ in NoToAll and the made folder, with the entry not restored in
    // both: without No to all the workers may pass it, with No to all they may not, whatever else
    // holds. The third row shows that one typed name takes away what a made folder promises, since
    // that name may have put a file there.
    struct Case {
        const char* what;
        bool yesToAll;
        bool noToAll;
        bool atOnce;        // the question answers at once
        bool inMadeFolder;  // entry 0 lies in a folder the run made
        bool typedName;     // the user typed a name earlier in the run
        bool restored;      // wanted, with a safe name
        bool mayWait;
    } cases[] = {
        {"a question that waits", false, false, false, false, false, true, true},
        {"a folder the run made", false, false, false, true, false, true, false},
        {"a made folder after a typed name", false, false, false, true, true, true, true},
        {"Yes to all", true, false, false, false, false, true, false},
        {"a question answered at once", false, false, true, false, false, true, false},
        {"an entry not restored", false, false, false, false, false, false, false},
        {"No to all", false, true, false, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnswerVariables answers;
        answers.YesToAll = c.yesToAll;
        answers.NoToAll = c.noToAll;
        test::ScriptedQuestion waits;
        test::StandingQuestion atOnce(Answer::Yes);
        // The two questions are of different types, so one branch is cast to the shared base; the
        // conditional then yields a reference to one of them and copies nothing.
        OverwriteQuestion& question = c.atOnce ? static_cast<OverwriteQuestion&>(atOnce) : waits;
        // The list holds one flag, for entry 0, which is why the checks below ask about index 0
        // and no other.
        OverwritePolicy policy(answers, question, {c.inMadeFolder});
        if (c.typedName)
            policy.NoteTypedName();
        // The standing answers and any typed name are in place before this call, and the three
        // queries come after it.
        policy.KnowAnswers();
        EXPECT_EQ(policy.MayWaitAt(0, c.restored), c.mayWait);
        EXPECT_EQ(policy.OnlyNew(0), c.inMadeFolder && !c.typedName);
        EXPECT_EQ(policy.ReplacesAll(), c.yesToAll);
    }
}

// ---- existing files and the question ----

TEST(ExtractorOverwrite, EveryRowOfTheOutcomeTable) {
    // Before each run sub/a.txt and b.txt exist and c.txt does not, so a row can lead to two
    // questions at most. `files` is everything that must be left: c.txt is missing from both No to
    // all rows because an entry after that answer is not restored even where nothing stands in its
    // way.
    struct Case {
        const char* what;
        bool yesToAll, noToAll;  // standing before the run
        std::vector<std::pair<Answer, std::string>> script;
        std::vector<std::string> asked;  // relative to the destination
        std::map<std::string, std::string> files;
    };
    // The old b.txt is much longer than its replacement "nb", so a replacement that wrote over the
    // start of the old file would leave a tail and fail the comparison.
    const std::string oldA = "old a", oldB = "old b, longer than what replaces it";
    const Case cases[] = {
        {"Yes to all standing",
         true,
         false,
         {},
         {},
         {{"sub/a.txt", "new a"}, {"b.txt", "nb"}, {"c.txt", "new c"}}},
        {"No to all standing", false, true, {}, {}, {{"sub/a.txt", oldA}, {"b.txt", oldB}}},
        {"Yes, Yes",
         false,
         false,
         {{Answer::Yes, ""}, {Answer::Yes, ""}},
         {"sub/a.txt", "b.txt"},
         {{"sub/a.txt", "new a"}, {"b.txt", "nb"}, {"c.txt", "new c"}}},
        {"Yes under the typed name",
         false,
         false,
         {{Answer::YesWithNewName, "new.txt"}, {Answer::Yes, ""}},
         {"sub/a.txt", "b.txt"},
         {{"sub/a.txt", oldA}, {"new.txt", "new a"}, {"b.txt", "nb"}, {"c.txt", "new c"}}},
        {"Yes under a typed name with folders",
         false,
         false,
         {{Answer::YesWithNewName, "sub/renamed.txt"}, {Answer::No, ""}},
         {"sub/a.txt", "b.txt"},
         {{"sub/a.txt", oldA}, {"sub/renamed.txt", "new a"}, {"b.txt", oldB}, {"c.txt", "new c"}}},
        {"Yes to all",
         false,
         false,
         {{Answer::YesToAll, ""}},
         {"sub/a.txt"},
         {{"sub/a.txt", "new a"}, {"b.txt", "nb"}, {"c.txt", "new c"}}},
        {"No, No",
         false,
         false,
         {{Answer::No, ""}, {Answer::No, ""}},
         {"sub/a.txt", "b.txt"},
         {{"sub/a.txt", oldA}, {"b.txt", oldB}, {"c.txt", "new c"}}},
        {"No, Yes",
         false,
         false,
         {{Answer::No, ""}, {Answer::Yes, ""}},
         {"sub/a.txt", "b.txt"},
         {{"sub/a.txt", oldA}, {"b.txt", "nb"}, {"c.txt", "new c"}}},
        {"No to all",
         false,
         false,
         {{Answer::NoToAll, ""}},
         {"sub/a.txt"},
         {{"sub/a.txt", oldA}, {"b.txt", oldB}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        fs::create_directory(r.At("sub"));
        WriteBytes(r.At("sub/a.txt"), oldA);
        WriteBytes(r.At("b.txt"), oldB);
        r.answers.YesToAll = c.yesToAll;
        r.answers.NoToAll = c.noToAll;
        for (const auto& step : c.script)
            r.question.script.push_back(step);
        Archive a;
        a.entries = {{"sub\\a.txt", "new a"}, {"b.txt", "nb"}, {"c.txt", "new c"}};
        // Keeping old files at the user's wish is no failure: the run returns 1 even when both
        // answers are No.
        EXPECT_EQ(r.Run(a.Bytes()), 1);

        std::vector<std::string> asked;
        for (const auto& rel : c.asked)
            asked.push_back(r.At(rel));
        EXPECT_EQ(r.question.asked, asked);
        // A typed name must not carry over to the next question. In "Yes under the typed name" the
        // first answer sets UseNewName and the plain Yes that follows does not clear it, so the
        // flag has to be off by the time b.txt is asked about, or "nb" would go to the wrong name.
        for (bool useNewName : r.question.useNewNameAtAsk)
            EXPECT_FALSE(useNewName);
        // An answer left over would mean a question that was not asked, and the row would then
        // pass without testing its script.
        EXPECT_TRUE(r.question.script.empty());
        std::vector<std::string> tree;
        for (const auto& [rel, contents] : c.files) {
            tree.push_back(rel);
            EXPECT_EQ(ReadBytes(r.At(rel)), contents) << rel;
        }
        // DestTree lists folders too, with a trailing slash. The folder was made before the run,
        // so it is there whatever the answers were.
        tree.push_back("sub/");
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(r.DestTree(), tree) << "no temporary file is left behind";
    }
}

// A folder the run made held nothing before, but what the run itself wrote
// there is an existing file all the same: asked about, never taken over.
TEST(ExtractorOverwrite, FilesTheRunWroteInFoldersItMadeAreAskedAbout) {
    // In the third row top.txt exists, and its entry is sent to new/b.txt by the typed name. The
    // entry stored as new\b.txt then finds that file, asks, and gets No, so new/b.txt still holds
    // "typed". `path` is the one file whose bytes decide each row.
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<std::pair<Answer, std::string>> script;
        std::vector<std::string> asked;
        std::string path, contents;
    };
    const Case cases[] = {
        {"a name stored twice",
         {{"new\\a.txt", "first"}, {"new\\a.txt", "second"}},
         {{Answer::No, ""}},
         {"new/a.txt"},
         "new/a.txt",
         "first"},
        {"a name stored twice, once with \"/\"",
         {{"new\\a.txt", "first"}, {"new/a.txt", "second"}},
         {{Answer::Yes, ""}},
         {"new/a.txt"},
         "new/a.txt",
         "second"},
        {"a name typed into a made folder",
         {{"top.txt", "typed"}, {"new\\b.txt", "stored"}},
         {{Answer::YesWithNewName, "new/b.txt"}, {Answer::No, ""}},
         {"top.txt", "new/b.txt"},
         "new/b.txt",
         "typed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        // Present in every case, but it raises a question only in the third, whose archive has an
        // entry of that name.
        WriteBytes(r.At("top.txt"), "old top");
        for (const auto& step : c.script)
            r.question.script.push_back(step);
        Archive a;
        a.entries = c.entries;
        EXPECT_EQ(r.Run(a.Bytes()), 1);
        std::vector<std::string> asked;
        for (const auto& rel : c.asked)
            asked.push_back(r.At(rel));
        EXPECT_EQ(r.question.asked, asked);
        EXPECT_EQ(ReadBytes(r.At(c.path)), c.contents);
    }
}

// Neither a Yes to the question nor a standing Yes to all overrides a read-only file. The entry
// fails, so the result is 0, but the run goes on to the next one.
TEST(ExtractorOverwrite, ReadOnlyTargetsAreKept) {
    for (bool standingYesToAll : {false, true}) {
        SCOPED_TRACE(standingYesToAll ? "Yes to all standing" : "answered Yes");
        Restore r;
        WriteBytes(r.At("ro.txt"), "old");
        ::chmod(r.At("ro.txt").c_str(), 0444);
        r.answers.YesToAll = standingYesToAll;
        if (!standingYesToAll)
            r.question.script.push_back({Answer::Yes, ""});
        Archive a;
        // The refused entry's 12 bytes must still be passed over in the archive, or next.txt would
        // receive part of them.
        a.entries = {{"ro.txt", "new contents"}, {"next.txt", "next"}};
        EXPECT_EQ(r.Run(a.Bytes()), 0);
        EXPECT_EQ(ReadBytes(r.At("ro.txt")), "old");
        EXPECT_EQ(ReadBytes(r.At("next.txt")), "next") << "the later block stays aligned";
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"next.txt", "ro.txt"}));
        r.ExpectWindowRestored();
    }
}

#ifdef _WIN32
// The signature has to match WriteFile, since this function takes its place in the call table; the
// error is set first because the caller reads it after FALSE.
BOOL WINAPI NoSpaceWrite(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
// Windows has no kernel copy: every block is written.
class DiskFull {
  public:
    // Built by the platform layer's own conversion, because the system's wording may differ with
    // its language.
    const std::string reason = platform::win32::FromWin32(ERROR_DISK_FULL).reason();

  private:
    test::ScopedWin32Call<decltype(&::WriteFile)> m_write{
        &platform::win32::Win32CallTable::WriteFile, &NoSpaceWrite};
};
#else
// Fails as the system call does, with -1 and the cause in errno, so the engine's own error
// handling runs.
ssize_t NoSpaceCopy(int, off_t*, int, off_t*, size_t, unsigned) {
    errno = ENOSPC;
    return -1;
}
ssize_t NoSpaceWrite(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}
// Both ways of writing a block are replaced for as long as the object lives, since plain blocks go
// through copy_file_range and enciphered ones through write.
class DiskFull {
  public:
    const std::string reason = "No space left on device";

  private:
    test::ScopedSysCall<decltype(platform::SysCallTable::copy_file_range)> m_copy{
        &platform::SysCallTable::copy_file_range, &NoSpaceCopy};
    test::ScopedSysCall<decltype(platform::SysCallTable::write)> m_write{
        &platform::SysCallTable::write, &NoSpaceWrite};
};
#endif

// Covers a replacement, a new file and an empty file under the same full disk. The old file can
// survive only if the new bytes are written elsewhere first and take its name once they are
// complete.
TEST(ExtractorOverwrite, DiskFullKeepsTheOldFileAndLeavesNoPartialFile) {
    for (bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered, through write" : "plain, through copy_file_range");
        Restore r;
        WriteBytes(r.At("keep.txt"), "the old contents");
        r.answers.YesToAll = true;
        Archive a;
        a.flags = enciphered ? OptionCipher : 0;
        a.key = KeyFor("");
        // The empty entry has no bytes to write, so it is restored even on a full disk and shows
        // that the run goes on after two failures.
        a.entries = {{"keep.txt", std::string(5000, 'n')}, {"new.txt", "fresh"}, {"e.txt", ""}};
        WriteBytes(r.archive, a.Bytes());
        RecordingReport report;
        std::string destination = r.dest;
        int32_t result;
        std::string reason;
        {
            // The disk is full for this block alone; the result and the reason are declared
            // outside so that they outlast it.
            DiskFull full;
            reason = full.reason;
            result = ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive,
                                    destination, nullptr, "", nullptr, &report);
        }
        EXPECT_EQ(result, 0);
        // Each entry that could not be written is told with the system's reason.
        EXPECT_EQ(report.events, (std::vector<std::string>{
                                     "failed 0 keep.txt 61 " + reason,
                                     "failed 1 new.txt 61 " + reason,
                                     "restored 2 e.txt",
                                 }));
        EXPECT_EQ(ReadBytes(r.At("keep.txt")), "the old contents");
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"e.txt", "keep.txt"}))
            << "the new file's partial copy and the temporary file are removed";
    }
}

#ifndef _WIN32  // permission bits and owners
// Without stored attributes a replacement keeps the old file's permission
// bits, and its owner and group where the process may set them; with them,
// the stored attributes decide as for a new file.
TEST(ExtractorOverwrite, AReplacementKeepsTheOldModeAndOwnerWithoutStoredAttributes) {
    // Giving a file to another owner takes root, so the owner is set up and checked only then; the
    // mode is checked for any user.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        mode_t mode;
        bool withTimes;
        bool tmpfile;
    };
    const Case cases[] = {
        {"private file", 0600, false, true},
        {"group readable, named stand-in", 0640, false, false},
        {"executable", 0755, false, true},
        {"stored attributes decide", 0600, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        WriteBytes(r.At("f.txt"), "old");
        ASSERT_EQ(::chmod(r.At("f.txt").c_str(), c.mode), 0);
        if (root) {
            // An owner and group other than the process's own; otherwise a replacement that simply
            // belonged to the process would pass too.
            ASSERT_EQ(::chown(r.At("f.txt").c_str(), 65534, 65534), 0);
        }
        r.answers.YesToAll = true;
        Archive a;
        // The entry below carries its attributes in every case; this flag decides whether the
        // archive stores them.
        a.flags = c.withTimes ? OptionTimes : 0;
        a.entries = {Entry("f.txt", "new").WithTimes(0, 0, 0, 0x20)};
        {
            test::NamedStandInOnly named(!c.tmpfile);
            EXPECT_EQ(r.Run(a.Bytes()), 1);
        }
        EXPECT_EQ(ReadBytes(r.At("f.txt")), "new");
        struct stat st {};
        ASSERT_EQ(::stat(r.At("f.txt").c_str(), &st), 0);
        if (c.withTimes) {
            // umask can be read only by setting it, so it is set to 0 and put back at once.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            // A new file's mode: with a umask of 022 this is 0644, not the 0600 the old file had.
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
            EXPECT_EQ(st.st_uid, ::geteuid());
        } else {
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            if (root) {
                EXPECT_EQ(st.st_uid, 65534u);
                EXPECT_EQ(st.st_gid, 65534u);
            }
        }
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"f.txt"}));
    }
}
#endif

// Any name the file system takes can be written and replaced: the temporary
// name never grows with the target's.
TEST(ExtractorOverwrite, TheLongestNamesAreWrittenAndReplaced) {
    // 251 letters and the four of ".txt" make 255, the longest single name common Linux file
    // systems take. A temporary name made by adding even one character to it would be refused.
    const std::string longest(251, 'n');
    const std::string name = longest + ".txt";  // 255 bytes
    for (bool tmpfile : test::kWaysOfNaming) {
        SCOPED_TRACE(tmpfile ? "unnamed file" : "named stand-in");
        Restore r;
        fs::create_directory(r.At("d"));
        WriteBytes(r.At("d/" + name), "old");
        r.answers.YesToAll = true;
        Archive a;
        // The same name is used twice, once over the old file in d and once for a new file at the
        // top, so both replacing and creating are tried at full length.
        a.entries = {{"d\\" + name, "replaced"}, {name, "new"}};
        {
            test::NamedStandInOnly named(!tmpfile);
            EXPECT_EQ(r.Run(a.Bytes()), 1);
        }
        EXPECT_EQ(ReadBytes(r.At("d/" + name)), "replaced");
        EXPECT_EQ(ReadBytes(r.At(name)), "new");
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"d/", "d/" + name, name}));
    }
}

}  // namespace
}  // namespace harvelin
