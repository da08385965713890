// The drop onto the pack list, as the window's rules and the command line's
// take it.
#include "commands/drop_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes.h"

namespace harvelin {
namespace {

namespace fs = std::filesystem;
using test::RecordingWindow;
using test::ScriptedMessages;
using test::TempDir;
using test::WriteBytes;

// The rows as text, "name size folder" each, the folder relative to the tree.
class Rows : public DropTarget {
  public:
    explicit Rows(std::string root) : m_root(std::move(root)) {}
    void Add(std::string_view folder, std::string_view name, int64_t size) override {
        std::string f(folder);
        // Searching backwards from position 0 matches at the start only. With the root "/tmp/x",
        // the folder "/tmp/x/data/" becomes "~/data/", so the expected rows don't depend on where
        // the temporary tree lies.
        if (f.rfind(m_root, 0) == 0)
            f = "~" + f.substr(m_root.size());
        text += std::string(name) + " " + std::to_string(size) + " " + f + "\n";
    }
    std::string text;

  private:
    std::string m_root;
};

// With sizes looked at, rows carry the real size and a file too large for a block is refused at
// the drop. The other rules keep their defaults, under which a pipe and a partly scanned folder
// are taken.
DropRules WindowRules() {
    DropRules rules;
    rules.sizes = true;
    return rules;
}

// Sizes stay off, so every row shows 0 and a large file passes here. In return a pipe is refused,
// and a folder counts only when its scan was complete.
DropRules ConsoleRules() {
    DropRules rules;
    rules.plainFilesOnly = true;
    rules.wholeFolders = true;
    return rules;
}

// data/ holds a file, a folder with a subfolder, an empty folder, a pipe, a
// folder whose scan fails at a name no archive can hold, a file too large
// for a block and a file of such a name.
class DropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string d = dir / "data";
        fs::create_directories(d + "/photos/sub");
        fs::create_directories(d + "/empty");
        fs::create_directories(d + "/odd");
        WriteBytes(d + "/report.doc", "12345");
        WriteBytes(d + "/photos/a.jpg", "abc");
        WriteBytes(d + "/photos/sub/b.jpg", "");
        WriteBytes(d + "/odd/ok.txt", "ok");
        WriteBytes(d + "/odd/z\\b", "");
        WriteBytes(d + "/back\\slash.txt", "x");
        // A plain blocking open of a pipe without a writer would hang, so a drop that opened it
        // this way to look at it would never return.
        ASSERT_EQ(::mkfifo((d + "/pipe").c_str(), 0600), 0);
        const int fd = ::open((d + "/big.bin").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // 2^31 is 2147483648, one above the largest int32_t. The shift is done in off_t because an
        // int can't hold the result. Growing the file by truncation writes no data.
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);  // one byte more than a block holds
        ::close(fd);
    }
    std::string Data(const std::string& name) const { return dir / ("data/" + name); }

    TempDir dir;
};

TEST_F(DropTest, TakesWhatEachFaceCanPackAndStopsAtTheFirstItCannot) {
    struct Case {
        const char* what;
        bool console;
        std::vector<std::string> names;  // under data/
        std::string rows;
        std::string refused;  // under data/, "" when all were taken
        // Counts the boxes shown during the drop itself. The refusal's own box is shown by
        // ShowDropRefusal, which this test doesn't call.
        size_t boxes;         // the folder scan's
    };
    // The rows pin down what remains after a refusal. With "report.doc", "gone" and "photos", the
    // first stays listed, the second is named and the third is never reached. The folder "odd"
    // shows its scan box under both rules, but the window keeps "ok.txt" and carries on, while the
    // command line adds nothing and refuses the folder.
    const Case cases[] = {
        {"a file", false, {"report.doc"}, "report.doc 5 ~/data/\n", "", 0},
        {"a folder with a trailing /",
         false,
         {"photos/"},
         "photos/a.jpg 3 ~/data/\nphotos/sub/b.jpg 0 ~/data/\n",
         "",
         0},
        {"a folder, sizes not looked at",
         true,
         {"photos"},
         "photos/a.jpg 0 ~/data/\nphotos/sub/b.jpg 0 ~/data/\n",
         "",
         0},
        {"an empty folder", false, {"empty"}, "", "", 0},
        {"a pipe in the window", false, {"pipe"}, "pipe 0 ~/data/\n", "", 0},
        {"a pipe on the command line", true, {"pipe"}, "", "pipe", 0},
        {"the part of a folder scanned", false, {"odd"}, "odd/ok.txt 2 ~/data/\n", "", 1},
        {"a folder not read in full", true, {"odd"}, "", "odd", 1},
        {"a missing path after a file",
         false,
         {"report.doc", "gone", "photos"},
         "report.doc 5 ~/data/\n",
         "gone",
         0},
        {"a file too large for a block", false, {"big.bin"}, "", "big.bin", 0},
        {"a large file the writer refuses later", true, {"big.bin"}, "big.bin 0 ~/data/\n", "", 0},
        {"a name with a backslash", false, {"back\\slash.txt"}, "", "back\\slash.txt", 0},
        {"the same, on the command line", true, {"back\\slash.txt"}, "", "back\\slash.txt", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> paths;
        for (const std::string& name : c.names)
            paths.push_back(Data(name));
        RecordingWindow window;
        ScriptedMessages messages;
        Rows rows(dir.path());
        // Must come back empty when all paths are taken, so an old value would show.
        std::string refused = "stale";
        const bool taken = DropOntoPackList(
            window, messages, paths, c.console ? ConsoleRules() : WindowRules(), rows, refused);
        EXPECT_EQ(rows.text, c.rows);
        EXPECT_EQ(taken, c.refused.empty());
        // The refused path comes back in full, as it was passed in, not relative to data/.
        EXPECT_EQ(refused, c.refused.empty() ? "" : Data(c.refused));
        EXPECT_EQ(messages.shown.size(), c.boxes);
    }
}

TEST_F(DropTest, TheRefusalNamesThePathOrShowsThePackCommandsBoxForALargeFile) {
    struct Case {
        DropRules rules;
        std::string refused;
        std::string text;
        std::string title;
    };
    DropRules added = WindowRules();
    // Changes the wording alone: the message speaks of files that can't be added instead of files
    // that can't be dropped.
    added.dropped = false;
    // The same "big.bin" gives two different boxes. Without sizes it's named like any other
    // refused path; with sizes the error box appears. A path that is missing gets the plain
    // message even when sizes are on.
    const Case cases[] = {
        {WindowRules(), Data("gone"),
         "ドロップできないファイルが含まれています。\r\n" + Data("gone"), "Harvelin"},
        {added, Data("gone"), "追加できないファイルが含まれています。\r\n" + Data("gone"),
         "Harvelin"},
        {ConsoleRules(), Data("big.bin"),
         "ドロップできないファイルが含まれています。\r\n" + Data("big.bin"), "Harvelin"},
        {WindowRules(), Data("big.bin"), "", "エラー番号 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        ScriptedMessages messages;
        ShowDropRefusal(messages, c.rules, c.refused);
        ASSERT_EQ(messages.shown.size(), 1u);
        // An empty text stands for the large file's box, where it's enough that the path appears
        // somewhere in the message.
        if (!c.text.empty())
            EXPECT_EQ(messages.shown[0].text, c.text);
        else
            EXPECT_NE(messages.shown[0].text.find(c.refused), std::string::npos);
        EXPECT_EQ(messages.shown[0].title, c.title);
        EXPECT_EQ(messages.shown[0].icon, MsgIcon::Exclamation);
    }
}

}  // namespace
}  // namespace harvelin
