// The pack command as every face runs it: the checks, the options, the run
// and the outcome.
#include "commands/pack_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "fakes.h"
#include "options.h"

namespace harvelin {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::RecordingWindow;
using test::ScriptedMessages;
using test::TempDir;
using test::WriteBytes;

// Hands out preset options and logs its calls in order, so a test can tell how far the command got
// before it ended.
class ScriptedPack : public PackFace {
  public:
    bool Options(const PackList& list, int32_t& flags, std::string& text) override {
        // The list's size goes into the event, which shows that the face sees the files being
        // packed.
        events.push_back("options(" + std::to_string(list.size()) + ")");
        flags = optionFlags;
        text = password;
        return givesOptions;
    }
    // Writes at once on the calling thread, so the archive is finished or has failed by the time
    // this returns.
    void Run(const std::function<void()>& write) override {
        events.push_back("run");
        write();
    }
    int32_t optionFlags = 0;
    std::string password;
    bool givesOptions = true;
    std::vector<std::string> events;
};

class PackCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "src");
        WriteBytes(dir / "src/a.txt", "alpha");
        list.Add(dir / "src/", "a.txt");
    }
    // The checks and the run get separate message recorders, so a test can tell which of the two
    // showed a box.
    PackOutcome Pack(const PackList& files, ScriptedPack& face, CancelRequest* cancel = nullptr) {
        RecordingWindow window;
        return RunPackCommand(PackCommand{.list = files, .target = target, .cancel = cancel},
                              messages, PackRunFaces{window, runMessages}, face);
    }

    // Declared before the target path, which is built from it: members are initialised in order of
    // declaration.
    TempDir dir;
    const std::string target = dir / "out.pac";
    PackList list;
    ScriptedMessages messages;
    ScriptedMessages runMessages;
};

TEST_F(PackCommandTest, WritesWithTheFacesOptionsAndReplacesOnlyWhatTheUserAgreedTo) {
    struct Case {
        const char* what;
        bool targetThere;
        MsgAnswer replace;
        bool givesOptions;
        PackOutcome outcome;
        std::vector<std::string> events;
    };
    // The empty event list of the kept target shows that the question about replacing comes before
    // the options. For a new target the scripted No must go unused, since asking would end in
    // Declined.
    const Case cases[] = {
        {"a new target", false, MsgAnswer::No, true, PackOutcome::Packed, {"options(1)", "run"}},
        {"a target replaced",
         true,
         MsgAnswer::Yes,
         true,
         PackOutcome::Packed,
         {"options(1)", "run"}},
        {"a target kept", true, MsgAnswer::No, true, PackOutcome::Declined, {}},
        {"the face refuses", false, MsgAnswer::No, false, PackOutcome::Refused, {"options(1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier case may have left an archive here, so each case sets up its own starting
        // state.
        fs::remove(target);
        if (c.targetThere)
            WriteBytes(target, "old");
        messages.answers = {c.replace};
        ScriptedPack face;
        face.optionFlags = OptionCipher + OptionTimes;
        face.password = "pw";
        face.givesOptions = c.givesOptions;
        EXPECT_EQ(Pack(list, face), c.outcome);
        EXPECT_EQ(face.events, c.events);
        EXPECT_TRUE(runMessages.shown.empty());
        if (c.outcome == PackOutcome::Packed) {
            ArchiveHeader header;
            ASSERT_TRUE(ProbeArchiveHeader(target, header));
            // The face's flags must reach the header unchanged, with nothing added or lost on the
            // way.
            EXPECT_EQ(header.OptionFlags, OptionCipher + OptionTimes);
            EXPECT_EQ(header.EntryCount, 1);
        } else {
            // Without a packed archive the disk must look as before: no file where there was none,
            // the old bytes where there was one.
            EXPECT_EQ(fs::exists(target), c.targetThere);
            if (c.targetThere) {
                EXPECT_EQ(ReadBytes(target), "old");
            }
        }
    }
}

TEST_F(PackCommandTest, ACheckThatFailsEndsTheCommandBeforeTheFace) {
    struct Case {
        const char* what;
        bool empty;
        std::string source;
        std::string text;
    };
    const Case cases[] = {
        {"nothing listed", true, "", "ファイルが登録されていません。"},
        {"a source gone", false, "gone.txt",
         "下記ファイルが存在しません\r\n" + (dir / "src/gone.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorder is shared by the cases, and the count of one box below holds only if it
        // starts empty.
        messages.shown.clear();
        PackList files;
        if (!c.empty)
            files.Add(dir / "src/", c.source);
        ScriptedPack face;
        EXPECT_EQ(Pack(files, face), PackOutcome::Refused);
        // No event at all means that the user isn't asked for options for a pack that can't run.
        EXPECT_TRUE(face.events.empty());
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, c.text);
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(PackCommandTest, AStopEndsTheRunWithNothingLeft) {
    ScriptedPack face;
    CancelRequest cancel;
    // Requested before the command starts, so the outcome doesn't depend on timing.
    cancel.Request();
    EXPECT_EQ(Pack(list, face, &cancel), PackOutcome::Stopped);
    EXPECT_TRUE(runMessages.shown.empty());
    EXPECT_FALSE(fs::exists(target));
    // The one entry left is the "src" folder, so no partly written file remains under another name
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A name the writer cannot store (a drive) passes the checks; the writer's
// box goes to the run's own messages.
TEST_F(PackCommandTest, AWriterFailureIsTheRunsToShow) {
    WriteBytes(dir / "src/C:x", "drive");
    PackList files;
    files.Add(dir / "src/", "C:x");
    ScriptedPack face;
    EXPECT_EQ(Pack(files, face), PackOutcome::Failed);
    // Reaching "run" proves that the checks let the name through and that the failure came from
    // the writer.
    EXPECT_EQ(face.events, (std::vector<std::string>{"options(1)", "run"}));
    EXPECT_TRUE(messages.shown.empty());
    ASSERT_EQ(runMessages.shown.size(), 1u);
    EXPECT_EQ(runMessages.shown[0].title, "エラー番号 52");
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace harvelin
