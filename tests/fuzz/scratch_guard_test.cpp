// The fuzz target's guard lets the engine work beneath the restore's folder
// and read its input, and aborts on anything else, by path or by descriptor.
#include "scratch_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes.h"
#include "platform/platform.h"

namespace harvelin::fuzz {
namespace {

using platform::SysCalls;

class ScratchGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        paths.root = tmp.path();
        paths.archive = tmp / "archive.pac";
        paths.destination = tmp / "dest";
        ASSERT_EQ(::mkdir(paths.destination.c_str(), 0700), 0);
        test::WriteBytes(paths.archive, "pack");
        InstallScratchGuard(paths);
    }
    // A descriptor opened past the guard, as a stray one would be.
    int RawOpen(const std::string& path, int flags) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << path;
        return fd;
    }

    test::TempDir tmp;
    ScratchPaths paths;
};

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
}

TEST_F(ScratchGuard, AbortsOnWhatLiesOutside) {
    const std::string root = paths.root;
    const std::string dest = paths.destination;
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.call(), c.message);
    }
}

}  // namespace
}  // namespace harvelin::fuzz
