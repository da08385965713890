// The fuzz target's guard lets the engine work beneath the restore's folder
// and read its input, and aborts on anything else, by path or by descriptor.
#include "scratch_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes.h"
#include "platform/platform.h"

namespace harvelin::fuzz {
namespace {

using platform::SysCalls;

// A death test's child runs the test again from the start and ends by abort,
// so it never removes a folder of its own: it works in its parent's.
constexpr const char* kParentScratch = "HARVELIN_SCRATCH_GUARD_TEST_ROOT";

// Gives each test a root holding archive.pac and an empty dest, with the guard pointed at them.
// The process that makes the root owns it through tmp; a death test's child learns the root from
// the environment and only reuses it.
class ScratchGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        // In this style the child is a fresh run of the test program rather than a bare fork, so
        // it passes through SetUp again and needs the environment to find its parent's folder.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const char* parent = std::getenv(kParentScratch);
        if (parent != nullptr) {
            paths.root = parent;
        } else {
            tmp.emplace();
            paths.root = tmp->path();
            // Set before the test body can start a child, which inherits the environment as it
            // stands at that moment.
            ASSERT_EQ(::setenv(kParentScratch, paths.root.c_str(), 1), 0);
        }
        paths.archive = paths.root + "/archive.pac";
        paths.destination = paths.root + "/dest";
        // A child skips this: mkdir would fail on the folder its parent has already made, and the
        // assertion would end SetUp before the guard is in place.
        if (parent == nullptr) {
            ASSERT_EQ(::mkdir(paths.destination.c_str(), 0700), 0);
            test::WriteBytes(paths.archive, "pack");
        }
        // Needed for each test, since a new root makes the paths of the test before it stale even
        // where the table is already wrapped.
        InstallScratchGuard(paths);
    }
    void TearDown() override {
        // tmp holds a value only in the process that made the root. Dropping the variable there
        // lets the next test of the same process make its own root instead of taking this one for
        // a parent's.
        if (tmp)
            ::unsetenv(kParentScratch);
    }
    // A descriptor opened past the guard, as a stray one would be.
    int RawOpen(const std::string& path, int flags) {
        // Calls the system directly, not through SysCalls(), so the guard sees the descriptor for
        // the first time when a case uses it. The mode counts only with O_CREAT. Nothing closes
        // the descriptor, as its callers are children expected to abort.
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << path;
        return fd;
    }

    std::optional<test::TempDir> tmp;
    ScratchPaths paths;
};

// A refusal by the guard would abort the whole process, so getting to the end shows that it let
// each call pass; the checks add that the calls also did their work.
TEST_F(ScratchGuard, TheEngineWorksBeneathTheDestinationAndReadsItsInput) {
    const std::string dest = paths.destination;
    ASSERT_TRUE(platform::CreateFolder(dest + "/sub").ok());
    platform::File out;
    ASSERT_TRUE(platform::File::CreateNew(dest + "/sub/a.txt", out).ok());
    ASSERT_TRUE(out.Write("abc", 3).ok());
    ASSERT_TRUE(out.Close().ok());
    platform::FolderCache cache;
    platform::File second;
    ASSERT_TRUE(cache.CreateNew(dest + "/sub/b.txt", second).ok());
    ASSERT_TRUE(second.Write("de", 2).ok());
    platform::FileInfo info;
    EXPECT_TRUE(cache.Stat(dest + "/sub/a.txt", info).ok());
    EXPECT_TRUE(platform::SetFileTimes(dest + "/sub/a.txt", platform::FileTimes{}).ok());
    EXPECT_TRUE(platform::SetAttributes(dest + "/sub/a.txt", platform::kAttrReadOnly).ok());
    EXPECT_TRUE(platform::RenameOver(dest + "/sub/b.txt", dest + "/c.txt").ok());
    EXPECT_TRUE(platform::DeleteFile(dest + "/c.txt").ok());
    platform::File in;
    EXPECT_TRUE(platform::File::OpenRead(paths.archive, in).ok());
    EXPECT_TRUE(platform::StatPath(paths.destination, info).ok());
    // Source and target a byte apart within a page: through the pipe.
    platform::File copy;
    ASSERT_TRUE(platform::File::CreateNew(dest + "/copy", copy).ok());
    // Moves the target's offset to 1 while the freshly opened input stands at 0, which gives the
    // two different places within a page.
    ASSERT_TRUE(copy.Write("x", 1).ok());
    int64_t copied = 0;
    // SetUp wrote "pack" to the input, so 4 asks for all of it and a full copy reports 4.
    EXPECT_TRUE(copy.CopyFrom(in, 4, copied).ok());
    EXPECT_EQ(copied, 4);
}

// Where the file system refuses unnamed files, a named stand-in is made,
// renamed and removed relative to the folder instead.
int (*g_guardedOpenat)(int, const char*, int, mode_t);
int WithoutUnnamedFiles(int dirfd, const char* path, int flags, mode_t mode) {
    // O_TMPFILE contains the bit of O_DIRECTORY, so a test for any common bit would also refuse
    // ordinary folder opens; the whole mask has to match.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // Goes on to the guarded entry, not to the system, so the named files of the second round are
    // still checked.
    return g_guardedOpenat(dirfd, path, flags, mode);
}

TEST_F(ScratchGuard, TheEngineWorksRelativeToFoldersHeldBeneathTheDestination) {
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files" : "named stand-ins");
        // Read before the swap below: read after it, this would be WithoutUnnamedFiles itself,
        // which would then call itself without end.
        g_guardedOpenat = SysCalls().openat;
        std::optional<test::ScopedSysCall<decltype(g_guardedOpenat)>> noUnnamed;
        // Declared inside the loop, so the swap belongs to the second round alone and ends with
        // it.
        if (!unnamed)
            noUnnamed.emplace(&platform::SysCallTable::openat, WithoutUnnamedFiles);
        // Both rounds share one destination, so each needs its own name or the second MakeFolder
        // would meet the first one's folder.
        const std::string folder = unnamed ? "unnamed" : "named";

        platform::Folder dest;
        ASSERT_TRUE(platform::Folder::Open(paths.destination, dest).ok());
        ASSERT_TRUE(dest.MakeFolder(folder).ok());
        platform::Folder sub;
        ASSERT_TRUE(dest.OpenBeneath(folder, sub).ok());
        platform::NewFile made;
        ASSERT_TRUE(platform::NewFile::Prepare(sub, made).ok());
        ASSERT_TRUE(made.file().Write("abc", 3).ok());
        EXPECT_TRUE(made.file().SetTimes(platform::FileTimes{}).ok());
        ASSERT_TRUE(made.Name("a.txt").ok());
        platform::NewFile replacement;
        ASSERT_TRUE(platform::NewFile::Prepare(sub, replacement).ok());
        ASSERT_TRUE(replacement.file().Write("de", 2).ok());
        EXPECT_TRUE(replacement.file().SetAttributes(0).ok());
        EXPECT_TRUE(replacement.Replace("a.txt", true).ok());
        platform::NewFile dropped;
        ASSERT_TRUE(platform::NewFile::Prepare(sub, dropped).ok());
        dropped.Discard();
        platform::FileInfo info;
        EXPECT_TRUE(sub.Stat("a.txt", info).ok());
        // The first file held "abc", the replacement "de": a size of 2 shows that the replacement
        // now has the name, where 3 would mean the old file was still there.
        EXPECT_EQ(info.size, 2);
        EXPECT_TRUE(sub.HasFile("a.txt"));
        platform::File again;
        EXPECT_TRUE(sub.OpenToOverwrite("a.txt", again).ok());
    }
}

TEST_F(ScratchGuard, AbortsOnWhatLiesOutside) {
    const std::string root = paths.root;
    const std::string dest = paths.destination;
    // call runs only in the death test's child, and message is a regular expression looked for in
    // what that child writes to stderr.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    // Lying under the root is not enough: "/beside" dies with the same words as "/etc", while
    // archive.pac, which may be read, has a message of its own. A ".." part is refused as such,
    // though "dest/sub/../../escape" would come out at "escape" directly under the root.
    const std::vector<Case> cases = {
        {"a folder beside the destination", [&] { platform::CreateFolder(root + "/beside"); },
         "outside the scratch folder"},
        {"a look outside", [&] { platform::IsExistingFile("/etc/passwd"); },
         "outside the scratch folder"},
        {"the input opened for writing",
         [&] {
             platform::File f;
             platform::File::CreateWrite(paths.archive, f);
         },
         "changes a file it may only read"},
        {"a climb out of the destination",
         [&] { platform::CreateFolder(dest + "/sub/../../escape"); }, "has a \"..\" part"},
        {"a path taken from the working folder", [&] { platform::CreateFolder("relative"); },
         "is relative"},
        {"a create relative to a descriptor of the scratch folder",
         [&] { SysCalls().openat(RawOpen(root, O_PATH), "evil", O_WRONLY | O_CREAT, 0600); },
         "outside the scratch folder"},
        {"times set on a descriptor outside",
         [&] { SysCalls().utimensat(RawOpen(paths.archive, O_RDONLY), nullptr, nullptr, 0); },
         "changes a file it may only read"},
        {"a look relative to the working folder",
         [&] {
             struct statx sx;
             // The name is that of the input, yet without a descriptor to start from it depends on
             // the working folder, so it is refused for being relative.
             SysCalls().statx(AT_FDCWD, "archive.pac", 0, STATX_SIZE, &sx);
         },
         "is relative"},
        {"bytes written to a file outside",
         [&] { SysCalls().write(RawOpen(root + "/stray", O_WRONLY | O_CREAT), "x", 1); },
         "writes outside the restore's folder"},
        {"a permission test outside", [&] { platform::IsWritableFolder("/etc"); },
         "outside the scratch folder"},
        {"another library", [&] { platform::LoadLibrary("libm.so.6"); },
         "is not the cipher library"},
        {"a create beneath a descriptor of the scratch folder",
         [&] {
             // The zeroed resolve field asks the kernel for no limit on where the name may lead,
             // which leaves the refusal to the guard alone.
             struct open_how how {};
             how.flags = O_WRONLY | O_CREAT;
             how.mode = 0600;
             SysCalls().openat2(RawOpen(root, O_PATH), "evil", &how, sizeof how);
         },
         "outside the scratch folder"},
        {"a folder made beside the destination",
         [&] { SysCalls().mkdirat(RawOpen(root, O_PATH), "beside", 0700); },
         "outside the scratch folder"},
        {"a look outside relative to a descriptor",
         [&] {
             struct stat st;
             // "passwd" by itself tells nothing; only joined with the folder behind the descriptor
             // does it become a path that can be judged.
             SysCalls().fstatat(RawOpen("/etc", O_PATH), "passwd", &st, 0);
         },
         "outside the scratch folder"},
        {"the input linked into the destination by its descriptor",
         [&] {
             // With AT_EMPTY_PATH and an empty name the descriptor itself is the source. The new
             // name is in a permitted place, so the source must decide: a hard link shares the
             // file, and a later write to dest/copy would change the input.
             SysCalls().linkat(RawOpen(paths.archive, O_RDONLY), "", AT_FDCWD,
                               (dest + "/copy").c_str(), AT_EMPTY_PATH);
         },
         "writes outside the restore's folder"},
        {"the input linked into the destination through /proc",
         [&] {
             const std::string self =
                 "/proc/self/fd/" + std::to_string(RawOpen(paths.archive, O_RDONLY));
             // AT_SYMLINK_FOLLOW makes the call link the open file behind the /proc entry, so this
             // is the same link as above with its source spelled as a path.
             SysCalls().linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (dest + "/copy").c_str(),
                               AT_SYMLINK_FOLLOW);
         },
         "writes outside the restore's folder"},
        {"a file renamed out of the destination",
         [&] {
             // The source lies beneath the destination and is allowed; the target, "a" directly
             // under the root, is what must be refused.
             SysCalls().renameat2(AT_FDCWD, (dest + "/a").c_str(), RawOpen(root, O_PATH), "a", 0);
         },
         "outside the scratch folder"},
        {"the input removed relative to its folder",
         [&] { SysCalls().unlinkat(RawOpen(root, O_PATH), "archive.pac", 0); },
         "changes a file it may only read"},
        {"modes of a file outside", [&] { SysCalls().fchmod(RawOpen(paths.archive, O_RDONLY), 0); },
         "writes outside the restore's folder"},
        {"owner of a file outside",
         [&] { SysCalls().fchown(RawOpen(paths.archive, O_RDONLY), 0, 0); },
         "writes outside the restore's folder"},
        {"times of a file outside",
         [&] { SysCalls().futimens(RawOpen(paths.archive, O_RDONLY), nullptr); },
         "writes outside the restore's folder"},
        {"bytes spliced from a pipe into a file outside",
         [&] {
             int pipe[2];
             ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
             // Gives splice a byte to move, so that without the guard it would reach the file
             // rather than wait on an empty pipe.
             ASSERT_EQ(::write(pipe[1], "x", 1), 1);
             SysCalls().splice(pipe[0], nullptr, RawOpen(root + "/stray", O_WRONLY | O_CREAT),
                               nullptr, 1, 0);
         },
         "writes outside the restore's folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each child runs the loop from the start but passes over the death tests that are not its
        // own, so one case's call never runs in another's child.
        EXPECT_DEATH(c.call(), c.message);
    }
}

}  // namespace
}  // namespace harvelin::fuzz
