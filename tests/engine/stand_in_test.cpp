// Named stand-ins and the file systems that need them: a run killed at any
// moment leaves nothing a pack stores or a later run keeps, and a file system
// that refuses unnamed files, renames that replace nothing, links or renames
// at all can still be written to, with complete files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "extractor.h"
#include "fakes.h"
#include "folder_scan.h"
#include "platform/platform.h"
#include "writer.h"

namespace harvelin {
namespace {

using test::HoldChild;
using test::OpenatFn;
using test::ReadBytes;
using test::RecordingWindow;
using test::ScopedSysCall;
using test::ScriptedMessages;
using test::ScriptedQuestion;
using test::StartHeldChild;
using test::StartHeldMidFile;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

// Any stand-in, of this build or an older one: ".hv" ... ".tmp".
bool LooksLikeStandIn(const std::string& name) {
    return name.size() > 7 && name.rfind(".hv", 0) == 0 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Every path under `root`, relative, folders ending in "/", sorted.
std::vector<std::string> TreeOf(const std::string& root) {
    std::vector<std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        tree.push_back(e.is_directory() ? rel + "/" : rel);
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

std::vector<std::string> StandInsUnder(const std::string& root) {
    std::vector<std::string> found;
    for (const std::string& path : TreeOf(root)) {
        if (LooksLikeStandIn(fs::path(path).filename().string()))
            found.push_back(path);
    }
    return found;
}

// The sources of every case: files in the folder and in a subfolder, small
// ones the workers prepare and one large enough to be held in the middle.
struct Sources {
    std::vector<std::string> names;
    std::vector<std::string> contents;

    explicit Sources(uint32_t seed) {
        for (int i = 0; i < 40; ++i) {
            names.push_back((i % 2 == 0 ? "" : "sub/") + std::string("f") + std::to_string(i) +
                            ".txt");
            contents.push_back("file " + std::to_string(i) + " of seed " + std::to_string(seed));
        }
        names.push_back("sub/big.bin");
        contents.push_back(RandomBytes(300000, seed));
    }
    // Each file made anew: fusefat cannot empty a file in place.
    void WriteUnder(const std::string& folder) const {
        fs::create_directories(folder + "/sub");
        for (size_t i = 0; i < names.size(); ++i) {
            fs::remove(folder + "/" + names[i]);
            WriteBytes(folder + "/" + names[i], contents[i]);
        }
    }
    void ExpectUnder(const std::string& folder) const {
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(ReadBytes(folder + "/" + names[i]), contents[i]) << names[i];
    }
    std::vector<std::string> Tree() const {
        std::vector<std::string> tree{"sub/"};
        tree.insert(tree.end(), names.begin(), names.end());
        std::sort(tree.begin(), tree.end());
        return tree;
    }
};

bool Pack(const std::string& folder, const std::vector<std::string>& names,
          const std::string& target, bool replace, const RunOptions& run = {}) {
    RecordingWindow window;
    ScriptedMessages messages;
    const std::vector<std::string> folders(names.size(), folder + "/");
    const bool ok = WriteArchive(window, messages, folders, names, target,
                                 replace ? ExistingTarget::Replace : ExistingTarget::Keep, 0,
                                 nullptr, "", nullptr, nullptr, run);
    for (const auto& shown : messages.shown)
        ADD_FAILURE() << "pack said: " << shown.text;
    return ok;
}

// Replaces every existing file without asking when `replace`.
int32_t Restore(const std::string& archive, std::string destination, bool replace,
                const RunOptions& run = {}) {
    RecordingWindow window;
    ScriptedMessages messages;
    ScriptedQuestion question;
    AnswerVariables answers;
    answers.YesToAll = replace;
    const int32_t result = ExtractArchive(window, messages, question, answers, archive, destination,
                                          nullptr, "", nullptr, nullptr, nullptr, run);
    for (const auto& shown : messages.shown)
        ADD_FAILURE() << "restore said: " << shown.text;
    return result;
}

// Runs `work` in a child process, as a later run of the program: true when it
// returned true.
bool RunInChild(const std::function<bool()>& work) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(work() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The stand-ins once a held child's other threads have stopped making them.
std::vector<std::string> SettledStandIns(const std::string& root) {
    std::vector<std::string> last = StandInsUnder(root);
    for (int i = 0; i < 50; ++i) {
        ::usleep(100000);
        std::vector<std::string> now = StandInsUnder(root);
        if (now == last)
            break;
        last = std::move(now);
    }
    return last;
}

std::vector<std::string> ScannedStandIns(const std::string& folder) {
    ScriptedMessages messages;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    ScanFolder(messages, folder, files, folders);
    std::vector<std::string> standIns;
    for (const std::string& file : files) {
        if (LooksLikeStandIn(fs::path(file).filename().string()))
            standIns.push_back(file);
    }
    return standIns;
}

// ---- killed runs ----

std::atomic<int> g_holdAfter{0};

// The child stops just before the replacing rename, the finished file under
// its stand-in's name.
int HoldBeforeReplacing(int fromDirfd, const char* from, int toDirfd, const char* to,
                        unsigned flags) {
    if (flags == 0 && g_holdAfter.fetch_sub(1) <= 0)
        HoldChild();
    return ::renameat2(fromDirfd, from, toDirfd, to, flags);
}

// A run killed with SIGKILL, in the middle of a file or between a finished
// file's stand-in name and the rename over the old file: whatever it leaves
// under a stand-in's name, no pack stores, a run that makes files there
// meanwhile leaves alone (its process still lives), and the next run once
// its process is gone removes.
TEST(KilledRun, ItsStandInsAreNeverPackedAndTheNextRunRemovesThem) {
    enum class Work { Restore, Pack };
    struct Case {
        const char* what;
        Work work;
        bool replacing;
        bool unnamedFiles;
        int threads;
    };
    const Case cases[] = {
        {"restore --overwrite=all, held before a rename", Work::Restore, true, true, 4},
        {"restore --overwrite=all, no unnamed files, held before a rename", Work::Restore, true,
         false, 4},
        {"restore of new files, no unnamed files, held mid-file", Work::Restore, false, false, 4},
        {"restore of new files, no unnamed files, one thread", Work::Restore, false, false, 1},
        {"pack --force, held before the rename", Work::Pack, true, true, 4},
        {"pack of a new archive, no unnamed files, held mid-file", Work::Pack, false, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Sources sources(7);
        sources.WriteUnder(dir / "src");
        const std::string archive = dir / "a.pac";
        ASSERT_TRUE(Pack(dir / "src", sources.names, archive, false));
        const std::string dest = dir / "dest";
        const Sources old(8);
        if (c.replacing)
            old.WriteUnder(dest);
        else
            fs::create_directories(dest + "/sub");
        // Where the run makes its files, and the run itself.
        const std::string folder = c.work == Work::Restore ? dest : dir / "out";
        const std::string target = folder + "/b.pac";
        if (c.work == Work::Pack) {
            fs::create_directory(folder);
            if (c.replacing)
                WriteBytes(target, "the old archive");
        }
        auto run = [&, c](bool replacing) {
            return c.work == Work::Restore
                       ? Restore(archive, dest, replacing, RunOptions{.threads = c.threads}) == 1
                       : Pack(dir / "src", sources.names, target, replacing,
                              RunOptions{.threads = c.threads});
        };

        g_holdAfter = c.work == Work::Restore ? 5 : 0;
        const pid_t child =
            c.replacing ? StartHeldChild(
                              [&] {
                                  platform::SysCalls().renameat2 = &HoldBeforeReplacing;
                                  if (!c.unnamedFiles)
                                      platform::SysCalls().openat = &test::OpenatWithoutTmpfile;
                              },
                              [&] { run(true); })
                        : StartHeldMidFile(true, [&] { run(false); });
        ASSERT_GT(child, 0) << "the child reached the moment";
        const std::vector<std::string> left = SettledStandIns(folder);
        EXPECT_FALSE(left.empty()) << "a stand-in stands while the child is held";

        EXPECT_EQ(ScannedStandIns(folder), std::vector<std::string>{}) << "in flight";
        // Another run meanwhile: the held run's stand-ins are in flight.
        const std::string other = dir / "other";
        fs::create_directory(other);
        WriteBytes(other + "/later.txt", "later");
        const std::string otherArchive = dir / "later.pac";
        ASSERT_TRUE(Pack(other, {"later.txt"}, otherArchive, false));
        ASSERT_TRUE(RunInChild([&] {
            return c.work == Work::Restore ? Restore(otherArchive, dest, false) == 1
                                           : Pack(other, {"later.txt"}, folder + "/c.pac", false);
        }));
        EXPECT_EQ(StandInsUnder(folder), left) << "a live run's stand-ins are kept";

        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(StandInsUnder(folder), left) << "kill -9 leaves them";
        EXPECT_EQ(ScannedStandIns(folder), std::vector<std::string>{}) << "ended";

        // The next run makes its files where the killed one made them.
        ASSERT_TRUE(RunInChild([&] { return run(true); }));
        EXPECT_EQ(StandInsUnder(folder), std::vector<std::string>{});
        if (c.work == Work::Restore) {
            std::vector<std::string> tree = sources.Tree();
            tree.push_back("later.txt");
            std::sort(tree.begin(), tree.end());
            EXPECT_EQ(TreeOf(dest), tree);
            sources.ExpectUnder(dest);
        } else {
            EXPECT_EQ(TreeOf(folder), (std::vector<std::string>{"b.pac", "c.pac"}));
            EXPECT_EQ(ReadBytes(target), ReadBytes(archive));
        }
    }
}

// ---- file systems that refuse ways of naming ----

// New files, replaced files and archives, on one thread and on several;
// each run in a process of its own when `apart`, as the program runs.
void ExpectEverythingWrites(const std::string& work, int threads, bool apart = false,
                            bool withFragments = false) {
    auto inRun = [apart](const std::function<bool()>& run) {
        return apart ? RunInChild(run) : run();
    };
    const Sources sources(3);
    sources.WriteUnder(work + "/src");
    const std::string archive = work + "/a.pac";
    const RunOptions run{.threads = threads};
    ASSERT_TRUE(inRun([&] { return Pack(work + "/src", sources.names, archive, false, run); }));
    const std::string first = ReadBytes(archive);
    ASSERT_TRUE(inRun([&] { return Pack(work + "/src", sources.names, archive, true, run); }))
        << "replacing the archive";
    EXPECT_EQ(ReadBytes(archive), first);

    const std::string dest = work + "/dest";
    fs::create_directory(dest);
    const RunOptions restoreRun{.threads = threads};
    ASSERT_TRUE(inRun([&] { return Restore(archive, dest, false, restoreRun) == 1; }))
        << "new files";
    sources.ExpectUnder(dest);
    const Sources other(4);
    other.WriteUnder(dest);
    ASSERT_TRUE(inRun([&] { return Restore(archive, dest, true, restoreRun) == 1; }))
        << "replacing files";
    sources.ExpectUnder(dest);
    std::vector<std::string> tree = TreeOf(dest);
    if (withFragments) {
        // fusefat leaves the first 13 characters of some long names it
        // removed as entries of their own (no name a run makes or keeps).
        tree.erase(std::remove_if(tree.begin(), tree.end(),
                                  [](const std::string& path) {
                                      const std::string name = fs::path(path).filename().string();
                                      return name.size() == 13 && name.rfind(".hv", 0) == 0;
                                  }),
                   tree.end());
    }
    EXPECT_EQ(tree, sources.Tree());
    for (const std::string& path : TreeOf(work))
        EXPECT_FALSE(platform::IsStandInName(fs::path(path).filename().string())) << path;
}

// Each refusal on top of those before it, down to a file system that renames
// nothing: every file is written whole, nothing is left beside it, and each
// refusal is met a few times in a run (once per file system, and by the
// threads that met it together), not once per file.
TEST(FileSystemRefusals, EachStepDownStillWritesCompleteFiles) {
    struct Case {
        const char* what;
        bool unnamed;
        bool noReplace;
        bool link;
        bool rename;
    };
    const Case cases[] = {
        {"unnamed files refused", true, false, false, false},
        {"and renames that replace nothing", true, true, false, false},
        {"and links", true, true, true, false},
        {"and every rename", true, true, true, true},
        {"unnamed files and renames refused, links offered", true, true, false, true},
    };
    TempDir reference;
    const Sources sources(3);
    sources.WriteUnder(reference / "src");
    ASSERT_TRUE(Pack(reference / "src", sources.names, reference / "a.pac", false));
    for (const Case& c : cases) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            test::NamingRefusals().Reset();
            TempDir dir;
            {
                ScopedSysCall<OpenatFn> unnamed(&platform::SysCallTable::openat,
                                                &test::OpenatWithoutTmpfile);
                std::optional<ScopedSysCall<test::RenameFn>> rename;
                if (c.rename)
                    rename.emplace(&platform::SysCallTable::renameat2, &test::RenameRefusingAll);
                else if (c.noReplace)
                    rename.emplace(&platform::SysCallTable::renameat2,
                                   &test::RenameRefusingNoReplace);
                std::optional<ScopedSysCall<test::LinkFn>> link;
                if (c.link)
                    link.emplace(&platform::SysCallTable::linkat, &test::LinkRefused);
                ExpectEverythingWrites(dir.path(), threads);
            }
            EXPECT_EQ(ReadBytes(dir / "a.pac"), ReadBytes(reference / "a.pac"));
            // 4 runs of 41 files each; a refusal learnt is not met again.
            const int most = 2 * threads + 2;
            EXPECT_GE(test::NamingRefusals().unnamed, 1);
            EXPECT_LE(test::NamingRefusals().unnamed, most);
            EXPECT_LE(test::NamingRefusals().noReplace, most);
            EXPECT_LE(test::NamingRefusals().links, most);
            EXPECT_LE(test::NamingRefusals().renames, most);
        }
    }
}

// ---- file systems through FUSE ----

bool RunTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool HasTool(const std::string& name) {
    return RunTool({"sh", "-c", "command -v " + name});
}

// A FUSE file system mounted on `point` for the life of the object.
class FuseMount {
  public:
    FuseMount(const std::vector<std::string>& mount, std::string point)
        : m_point(std::move(point)) {
        struct stat before {};
        struct stat after {};
        m_mounted = RunTool(mount) && ::stat(m_point.c_str(), &after) == 0 &&
                    ::stat(fs::path(m_point).parent_path().c_str(), &before) == 0 &&
                    after.st_dev != before.st_dev;
    }
    ~FuseMount() {
        if (m_mounted && !RunTool({"fusermount", "-u", m_point}))
            RunTool({"fusermount", "-u", "-z", m_point});
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    bool mounted() const { return m_mounted; }

  private:
    std::string m_point;
    bool m_mounted = false;
};

// Why FUSE cannot be tried here, or "" when it can.
std::string WhyNoFuse(const std::vector<std::string>& tools) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "/dev/fuse is not there to use";
    for (const std::string& tool : tools) {
        if (!HasTool(tool))
            return tool + " is not installed (scripts/setup.sh installs it)";
    }
    return "";
}

// FAT as fusefat serves it: no unnamed files, no rename that replaces
// nothing, no links, no modes; GNU tar and cp write there, and so do we.
TEST(FuseFileSystems, AFatImageTakesPacksAndRestores) {
    const std::string why = WhyNoFuse({"fusefat", "mkfs.vfat", "fusermount"});
    if (!why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    const std::string image = dir / "fat.img";
    ASSERT_TRUE(RunTool({"truncate", "-s", "32M", image}));
    ASSERT_TRUE(RunTool({"mkfs.vfat", image}));
    fs::create_directory(dir / "fat");
    // One request at a time (-s): fusefat's own threads tangle its tables.
    FuseMount mount({"fusefat", "-s", "-o", "rw+", image, dir / "fat"}, dir / "fat");
    ASSERT_TRUE(mount.mounted()) << "fusefat did not mount the image";
    ExpectEverythingWrites(dir / "fat", 1, true, true);
    ExpectEverythingWrites(dir / "fat/again", 4, false, true);
}

// A folder bound elsewhere through FUSE (bindfs): no unnamed files and no
// rename that replaces nothing, but links.
TEST(FuseFileSystems, ABindMountWithoutUnnamedFilesTakesPacksAndRestores) {
    const std::string why = WhyNoFuse({"bindfs", "fusermount"});
    if (!why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "bound");
    FuseMount mount({"bindfs", dir / "real", dir / "bound"}, dir / "bound");
    ASSERT_TRUE(mount.mounted()) << "bindfs did not mount the folder";
    const int fd = ::open((dir / "bound").c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd >= 0)
        ::close(fd);
    EXPECT_LT(fd, 0) << "the bound folder takes unnamed files: nothing to show";
    ExpectEverythingWrites(dir / "bound", 4);
}

}  // namespace
}  // namespace harvelin
