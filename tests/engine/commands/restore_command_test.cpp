// The restore command as every face runs it: the checks, the password, the
// destination folder, the run and the outcome.
#include "commands/restore_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fakes.h"
#include "options.h"
#include "writer.h"

namespace harvelin {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::RecordingWindow;
using test::ScriptedMessages;
using test::StandingQuestion;
using test::TempDir;
using test::WriteBytes;

// A face that answers from a script and says what it was asked.
class ScriptedFace : public RestoreFace {
  public:
    bool Password(bool archiveEnciphered, std::string& text) override {
        // Records what the command found in the archive's header, so the tests can check that the
        // face is told the right kind.
        events.push_back(archiveEnciphered ? "password(enciphered)" : "password(plain)");
        text = password;
        return givesPassword;
    }
    void PasswordRefused() override { events.push_back("refused"); }
    // Logs the call and leaves the work to the base class, so the folder is made by the command's
    // own default way.
    bool MakeDestination(std::string& destination) override {
        events.push_back("folder");
        return RestoreFace::MakeDestination(destination);
    }
    // Extracts on the calling thread, so the restored files can be checked as soon as the command
    // returns.
    void Run(const std::function<void()>& extract) override {
        events.push_back("run");
        extract();
    }
    std::string password;
    bool givesPassword = true;
    std::vector<std::string> events;
};

class RestoreCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "src");
        WriteBytes(dir / "src/a.txt", "alpha");
        WriteBytes(dir / "src/b.txt", "beta");
        Pack(plain, 0, "");
        Pack(enciphered, OptionCipher, "pw");
        WriteBytes(notArchive, "not an archive at all");
    }
    void Pack(const std::string& target, int32_t options, const std::string& password) {
        RecordingWindow window;
        ScriptedMessages messages;
        // The folders and names are parallel lists: the entry at each index is the folder joined
        // with the name at the same index. The archive thus holds "a.txt" first and "b.txt"
        // second, an order the drag test relies on.
        ASSERT_TRUE(WriteArchive(window, messages, {dir / "src/", dir / "src/"}, {"a.txt", "b.txt"},
                                 target, ExistingTarget::Keep, options, nullptr, password));
    }
    RestoreOutcome Restore(const std::string& archive, const std::string& destination,
                           ScriptedFace& face, CancelRequest* cancel = nullptr) {
        RestoreCommand command{.archive = archive, .destination = destination, .cancel = cancel};
        RecordingWindow window;
        // Answers No whenever it's asked about an existing file.
        StandingQuestion question(test::Answer::No);
        return RunRestoreCommand(command, messages, answers,
                                 RestoreRunFaces{window, runMessages, question}, face);
    }

    TempDir dir;
    // The paths below are built from the folder above, so it has to be declared before them.
    const std::string plain = dir / "plain.pac";
    const std::string enciphered = dir / "enciphered.pac";
    const std::string notArchive = dir / "text.pac";
    // Neither level exists at the start, so a restore has to make the parent as well, and a
    // refusal can be checked by looking for "out" alone.
    const std::string out = dir / "out/deep";
    // Takes the boxes of the checks and the password; those of the extraction go to the second
    // recorder. A box in the wrong one shows that the wrong stage reported it.
    ScriptedMessages messages;
    ScriptedMessages runMessages;
    // Lives as long as the test, not a single run, so answers given in one run could reach the
    // next if nothing cleared them.
    AnswerVariables answers;
};

TEST_F(RestoreCommandTest, ARefusalShowsItsBoxAndChangesNothing) {
    struct Case {
        const char* what;
        std::string archive;
        std::string destination;
        std::string password;
        bool givesPassword;
        std::string text;  // "" for no box
        std::string title;
        std::vector<std::string> events;
    };
    // The events show where each refusal falls. Bad inputs end the command before the face is
    // asked for anything. A bad password is found after the face gives it but before "folder", so
    // no destination is made for it. A face that gives no password ends the command without a box
    // and without "refused".
    const Case cases[] = {
        {"no archive", "", out, "", true, "Packファイルが指定されていません。", "Harvelin", {}},
        {"the archive gone",
         dir / "gone.pac",
         out,
         "",
         true,
         "指定されたPackファイルが存在しません",
         "Harvelin",
         {}},
        {"no drive",
         plain,
         "out",
         "",
         true,
         "有効なドライブが指定されていません。",
         "Harvelin",
         {}},
        {"the face has no password", enciphered, out, "", false, "", "", {"password(enciphered)"}},
        {"a wrong password",
         enciphered,
         out,
         "nope",
         true,
         "パスワードが違います。",
         "Harvelin",
         {"password(enciphered)", "refused"}},
        {"a password code page 932 cannot hold",
         enciphered,
         out,
         "\xF0\x9F\x98\x80",
         true,
         "パスワードに使用できない文字が含まれています。",
         "エラー番号 52",
         {"password(enciphered)", "refused"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.shown.clear();
        answers.YesToAll = true;  // kept: the run that would clear it never came
        ScriptedFace face;
        face.password = c.password;
        face.givesPassword = c.givesPassword;
        RestoreCommand command{.archive = c.archive, .destination = c.destination};
        RecordingWindow window;
        StandingQuestion question(test::Answer::No);
        EXPECT_EQ(RunRestoreCommand(command, messages, answers,
                                    RestoreRunFaces{window, runMessages, question}, face),
                  RestoreOutcome::Refused);
        EXPECT_EQ(face.events, c.events);
        if (c.text.empty()) {
            EXPECT_TRUE(messages.shown.empty());
        } else {
            ASSERT_EQ(messages.shown.size(), 1u);
            EXPECT_EQ(messages.shown[0].text, c.text);
            EXPECT_EQ(messages.shown[0].title, c.title);
            EXPECT_EQ(messages.shown[0].icon, MsgIcon::Exclamation);
        }
        EXPECT_TRUE(runMessages.shown.empty());
        EXPECT_TRUE(answers.YesToAll);
        // Looks at the parent, not at "out/deep", so a path made only halfway would be noticed
        // too.
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

TEST_F(RestoreCommandTest, RestoresIntoTheFolderItMakesAndClearsTheAnswers) {
    struct Case {
        std::string archive;
        std::string password;
        std::string event;
    };
    const Case cases[] = {
        {plain, "ignored", "password(plain)"},
        {enciphered, "pw", "password(enciphered)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        // Without this, the files of the first archive would still be there, and a second restore
        // that wrote nothing could pass.
        fs::remove_all(dir / "out");
        answers.AnswerYes = answers.YesToAll = true;  // a standing answer of the last run
        ScriptedFace face;
        face.password = c.password;
        EXPECT_EQ(Restore(c.archive, out, face), RestoreOutcome::Restored);
        // The order matters: the password is settled before the folder is made, and the folder is
        // there before the extraction starts.
        EXPECT_EQ(face.events, (std::vector<std::string>{c.event, "folder", "run"}));
        EXPECT_EQ(ReadBytes(out + "/a.txt"), "alpha");
        EXPECT_EQ(ReadBytes(out + "/b.txt"), "beta");
        // A "yes to all" from the last run must not decide about files of this one, so the command
        // has to drop it.
        EXPECT_FALSE(answers.AnswerYes || answers.YesToAll || answers.NoToAll);
        EXPECT_TRUE(messages.shown.empty());
    }
}

// What a file that is no archive leads to is the extractor's to say.
TEST_F(RestoreCommandTest, AnArchiveThatDoesNotReadIsTheExtractorsFailure) {
    ScriptedFace face;
    EXPECT_EQ(Restore(notArchive, out, face), RestoreOutcome::Failed);
    // The header look doesn't refuse the file. It's handled like a plain archive, and the folder
    // is already made when the extraction finds the format wrong.
    EXPECT_EQ(face.events, (std::vector<std::string>{"password(plain)", "folder", "run"}));
    EXPECT_TRUE(messages.shown.empty());
    ASSERT_EQ(runMessages.shown.size(), 1u);
    EXPECT_EQ(runMessages.shown[0].text, "ファイル形式が違います。");
}

TEST_F(RestoreCommandTest, AStopAskedForBeforeTheRunIsAStop) {
    ScriptedFace face;
    CancelRequest cancel;
    cancel.Request();
    EXPECT_EQ(Restore(plain, out, face, &cancel), RestoreOutcome::Stopped);
    // Checks the entry alone and leaves open whether the destination folder was made.
    EXPECT_FALSE(fs::exists(out + "/a.txt"));
}

// A drag restores chosen entries into a folder of its own and checks no
// destination box.
TEST_F(RestoreCommandTest, ADragRestoresTheChosenEntriesIntoItsOwnFolder) {
    class DragFace : public ScriptedFace {
      public:
        explicit DragFace(std::string folder) : m_folder(std::move(folder)) {}
        // Replaces the default without calling it. The folder is handed back through the
        // parameter, which is how the command learns where to extract.
        bool MakeDestination(std::string& destination) override {
            events.push_back("own folder");
            fs::create_directories(m_folder);
            destination = m_folder;
            return true;
        }

      private:
        std::string m_folder;
    };
    DragFace face(dir / "drag/1");
    face.password = "pw";
    // One flag per entry in archive order: "a.txt" is left out and "b.txt" is restored.
    const std::vector<bool> only{false, true};
    // The destination is left empty here. With the input checks on, it would have to name a place
    // before the face is reached; with them off, the face supplies it. The selection is passed by
    // address, so the list must outlive the run.
    RestoreCommand command{.archive = enciphered, .checkInputs = false, .only = &only};
    RecordingWindow window;
    StandingQuestion question(test::Answer::No);
    EXPECT_EQ(RunRestoreCommand(command, messages, answers,
                                RestoreRunFaces{window, runMessages, question}, face),
              RestoreOutcome::Restored);
    EXPECT_EQ(face.events, (std::vector<std::string>{"password(enciphered)", "own folder", "run"}));
    // The face gave the folder without a slash at the end. The command adds it and leaves the
    // final path in its own field for the caller.
    EXPECT_EQ(command.destination, dir / "drag/1/");
    EXPECT_FALSE(fs::exists(dir / "drag/1/a.txt"));
    EXPECT_EQ(ReadBytes(dir / "drag/1/b.txt"), "beta");
}

// The files each open named, while a swap is in place ("/" between parts).
std::map<std::string, int> g_opened;
#ifdef _WIN32
HANDLE WINAPI CountingOpen(const wchar_t* path, DWORD access, DWORD share,
                           SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                           HANDLE model) {
    // The system call may get its path with the four-character long-path prefix and backslashes.
    // Both are removed from the counted name so that it matches the paths the test builds.
    std::wstring_view system = path;
    if (system.starts_with(L"\\\\?\\"))
        system.remove_prefix(4);
    std::string name;
    platform::win32::WideToUtf8(system, name);
    std::replace(name.begin(), name.end(), '\\', '/');
    // Counted before the call, so an open that fails is counted as well.
    ++g_opened[name];
    return ::CreateFileW(path, access, share, security, disposition, flags, model);
}
using OpenSwap = test::ScopedWin32Call<decltype(&::CreateFileW)>;
constexpr auto kOpen = &platform::win32::Win32CallTable::CreateFileW;
#else
int (*g_realOpen)(const char*, int, mode_t) = nullptr;
int CountingOpen(const char* path, int flags, mode_t mode) {
    ++g_opened[path];
    // Goes through the saved pointer, because the table's own entry is this function while the
    // swap lasts.
    return g_realOpen(path, flags, mode);
}
using OpenSwap = test::ScopedSysCall<decltype(platform::SysCallTable::open)>;
constexpr auto kOpen = &platform::SysCallTable::open;
#endif

// One look at the header and one key a restore: the archive is opened by the
// look and by the extraction, and the default key's settings are read once,
// as one preparation of the key reads them.
TEST_F(RestoreCommandTest, LooksAtTheHeaderOnceAndMakesTheKeyOnce) {
#ifndef _WIN32
    // Has to be read before the swap. Afterwards the table would give back CountingOpen, which
    // would then call itself without end.
    g_realOpen = platform::SysCalls().open;
#endif
    std::map<std::string, int> oneKey;
    {
        // Undone at the end of the block, so the checks after it don't add to the counts.
        OpenSwap swap(kOpen, &CountingOpen);
        g_opened.clear();
        (void)DefaultKey();
        // The opens of a single key preparation, taken as the measure for the restore below. The
        // test needs no knowledge of which files hold the settings.
        oneKey = g_opened;
        g_opened.clear();
        ScriptedFace face;
        face.password = "";  // the default key, so the settings are read
        Pack(dir / "default.pac", OptionCipher, "");
        // Packing prepares a key and opens files too, so its counts are thrown away and the
        // restore is measured alone.
        g_opened.clear();
        EXPECT_EQ(Restore(dir / "default.pac", out, face), RestoreOutcome::Restored);
    }
    // With nothing recorded, the loop below would compare nothing and pass.
    ASSERT_FALSE(oneKey.empty());
    EXPECT_EQ(g_opened[dir / "default.pac"], 2);
    // If the measure holds one open of a settings file and the restore prepared the key twice, the
    // count would be 2 and fail. A file the restore never opened reads as 0 and fails as well.
    for (const auto& [path, count] : oneKey)
        EXPECT_EQ(g_opened[path], count) << path;
    EXPECT_EQ(ReadBytes(out + "/a.txt"), "alpha");
}

}  // namespace
}  // namespace harvelin
