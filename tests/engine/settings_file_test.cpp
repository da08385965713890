// Where Setting.ini is read and written, and where DefaultKey comes from: a
// writable program folder first, else the user's configuration folder.
#include "settings_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fakes.h"
#include "options.h"
#include "platform/platform.h"

namespace harvelin {
namespace {

using test::ScopedSysCall;
using test::TempDir;
using test::WriteBytes;

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
  public:
    // Keeps the name as a pointer, so the caller's string must outlive the object; the callers
    // here pass literals. The old value is copied, because setenv may invalidate what getenv
    // returned.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_saved = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Guards in one scope are undone in reverse order, so nested ones for the same variable end
    // with the outermost value.
    ~ScopedEnv() {
        if (m_saved) {
            ::setenv(m_name, m_saved->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

  private:
    const char* m_name;
    // Empty when the variable was not set at all, which is restored by unsetting it and differs
    // from a variable set to "".
    std::optional<std::string> m_saved;
};

// Takes the place of access(): any request that includes W_OK fails with EACCES, and others
// succeed without a look at the disk.
int RefuseWrite(const char* /*path*/, int mode) {
    if (mode & W_OK) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

TEST(UserSettingsPath, FollowsXdgConfigHomeElseTheHomeFolder) {
    // nullopt unsets the variable, while "" sets it to an empty value; both lead to the home
    // folder's default.
    struct Case {
        std::optional<std::string> config, home;
        std::string expected;
        const char* what;
    } cases[] = {
        {"/cfg", "/home/u", "/cfg/harvelin/Setting.ini", "XDG_CONFIG_HOME set"},
        {"/cfg/", "/home/u", "/cfg/harvelin/Setting.ini", "XDG_CONFIG_HOME with a slash"},
        {std::nullopt, "/home/u", "/home/u/.config/harvelin/Setting.ini", "the default"},
        {"", "/home/u", "/home/u/.config/harvelin/Setting.ini", "an empty XDG_CONFIG_HOME"},
        {"cfg", "/home/u/", "/home/u/.config/harvelin/Setting.ini", "a relative one is ignored"},
        {std::nullopt, std::nullopt, "", "no home at all"},
        {std::nullopt, "relative", "", "a relative home"},
    };
    for (const Case& c : cases) {
        ScopedEnv config("XDG_CONFIG_HOME", c.config);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(UserSettingsPath(), c.expected) << c.what;
    }
}

// The member order matters: the paths are built from m_dir, and m_xdg from m_config. Destruction
// runs backwards, so the environment is restored before the folder object goes. Only the program
// folder is created; the configuration folder is at first just a name.
class SettingsFile : public ::testing::Test {
  protected:
    TempDir m_dir;
    std::string m_program = m_dir / "program";
    std::string m_config = m_dir / "config";
    ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_config};
    void SetUp() override { ASSERT_EQ(::mkdir(m_program.c_str(), 0755), 0); }
};

TEST_F(SettingsFile, BesideTheProgramWhenItsFolderIsWritable) {
    EXPECT_EQ(SettingsPathFor(m_program), m_program + "/Setting.ini");
    // The root folder already ends in a slash, and no second one is added.
    EXPECT_EQ(ProgramSettingsPath("/"), "/Setting.ini");
}

TEST_F(SettingsFile, InTheUsersFolderWhenTheProgramFolderIsNotWritable) {
    // The folder stays writable on disk; only the answer of the replaced call differs. It remains
    // in force to the end of the test, so the last check still sees a refusal.
    ScopedSysCall<int (*)(const char*, int)> refuse(&platform::SysCallTable::access, RefuseWrite);
    EXPECT_EQ(SettingsPathFor(m_program), m_config + "/harvelin/Setting.ini");
    // Without any home the program's own place is all there is.
    ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_EQ(SettingsPathFor(m_program), m_program + "/Setting.ini");
}

TEST_F(SettingsFile, AFolderTheUserMayNotWriteIsNotWritable) {
    // Root may write anywhere, so the check runs as an unprivileged user then.
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    // Write permission is taken from everyone, the owner included.
    ASSERT_EQ(::chmod(m_program.c_str(), 0555), 0);
    const std::string open = m_dir / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    // The umask trims the mode given to mkdir, so chmod sets the full 0777 that lets an unrelated
    // user write.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    // The change of user happens in a child, as a process that gave up root could not take it back
    // for the tests that follow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setresuid the process no longer has the right to
        // change it. Exit code 3 tells a failed switch from a failed check, which gives 1.
        if (::geteuid() == 0 &&
            (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
            ::_exit(3);
        }
        // The result travels as the exit code, since an EXPECT failing in the child would not be
        // recorded in the parent.
        const bool ok = !platform::IsWritableFolder(m_program) &&
                        platform::IsWritableFolder(open) &&
                        SettingsPathFor(m_program) == m_config + "/harvelin/Setting.ini";
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(m_program.c_str(), 0755);
    // The exit code means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(platform::IsWritableFolder(m_dir / "missing"));
}

// Takes the path of the settings file and makes the folders above it, here both the configuration
// folder and harvelin inside it. It succeeds again when they exist and fails when a plain file
// stands where a folder is needed.
TEST_F(SettingsFile, PrepareMakesTheUsersHarvelinFolder) {
    const std::string path = m_config + "/harvelin/Setting.ini";
    EXPECT_TRUE(PrepareSettingsFolder(path));
    EXPECT_TRUE(platform::IsExistingFolder(m_config + "/harvelin"));
    EXPECT_TRUE(PrepareSettingsFolder(path));  // already there
    WriteBytes(m_dir / "file", "x");
    EXPECT_FALSE(PrepareSettingsFolder(m_dir / "file/harvelin/Setting.ini"));
}

// The program's file is asked first, then the user's, then the built-in key applies. A file
// without the key, or with an empty value, counts as having none: "DefaultKey=" beside the program
// and "User" in the user's file give "User".
TEST_F(SettingsFile, DefaultKeyComesFromTheFirstFileThatHasIt) {
    struct Case {
        const char* program;  // nullptr: no file
        const char* user;
        const char* expected;
        const char* what;
    } cases[] = {
        {"[Cipher]\r\nDefaultKey=Beside\r\n", "[Cipher]\r\nDefaultKey=User\r\n", "Beside",
         "both: the program's"},
        {"[Option]\r\nTopMost=1\r\n", "[Cipher]\r\nDefaultKey=User\r\n", "User",
         "the program's has no key"},
        {"[Cipher]\r\nDefaultKey=\r\n", "[Cipher]\r\nDefaultKey=User\r\n", "User",
         "the program's is empty"},
        {nullptr, "[Cipher]\r\nDefaultKey=User\r\n", "User", "only the user's file"},
        {nullptr, nullptr, "Kite_Lantern", "no file"},
        {"[Cipher]\r\nDefaultKey=Beside\r\n", nullptr, "Beside", "only the program's"},
    };
    for (const Case& c : cases) {
        ::unlink((m_program + "/Setting.ini").c_str());
        ::unlink((m_config + "/harvelin/Setting.ini").c_str());
        // Both files were just removed, so each case sees only what it writes itself; the user's
        // folder has to exist before a file can go into it.
        ASSERT_TRUE(PrepareSettingsFolder(m_config + "/harvelin/Setting.ini"));
        if (c.program != nullptr)
            WriteBytes(m_program + "/Setting.ini", c.program);
        if (c.user != nullptr)
            WriteBytes(m_config + "/harvelin/Setting.ini", c.user);
        EXPECT_EQ(DefaultKeyFor(m_program), c.expected) << c.what;
    }
}

// An installed program (bin beside share/harvelin, as the package lays it out)
// keeps nothing beside itself even where it may write there, as root may in
// /usr/bin, and reads no DefaultKey from there; a build or unpacked copy does.
TEST_F(SettingsFile, AnInstalledProgramNeverUsesItsOwnFolder) {
    const std::string prefix = m_dir / "usr";
    const std::string bin = prefix + "/bin";
    // Used here just to make folders: the last part, "x", is never created.
    ASSERT_TRUE(PrepareSettingsFolder(bin + "/x"));
    // Without share/harvelin next to it, bin counts as an unpacked copy and keeps its settings
    // beside itself.
    EXPECT_FALSE(IsInstalledProgram(bin));
    EXPECT_EQ(SettingsPathFor(bin), bin + "/Setting.ini");
    ASSERT_TRUE(PrepareSettingsFolder(prefix + "/share/harvelin/x"));
    // The folder is still writable, so the different path below comes from the layout and not from
    // a lack of permission.
    ASSERT_TRUE(platform::IsWritableFolder(bin));
    EXPECT_TRUE(IsInstalledProgram(bin));
    EXPECT_FALSE(IsInstalledProgram("/"));
    EXPECT_EQ(InstalledDataFolder(bin), prefix + "/share/harvelin");
    EXPECT_EQ(SettingsPathFor(bin), m_config + "/harvelin/Setting.ini");
    EXPECT_EQ(DefaultKeyPathsFor(bin),
              std::vector<std::string>{m_config + "/harvelin/Setting.ini"});
    // A key is planted beside the program and must be ignored. The user has no file in this test,
    // so the built-in key is the answer.
    WriteBytes(bin + "/Setting.ini", "[Cipher]\r\nDefaultKey=Beside\r\n");
    EXPECT_EQ(DefaultKeyFor(bin), "Kite_Lantern");
    // With no home at all there is nowhere to keep the options.
    ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv noHome("HOME", std::nullopt);
    // A program that is not installed would fall back to its own folder here; an installed one
    // gets an empty path and an empty list.
    EXPECT_EQ(SettingsPathFor(bin), "");
    EXPECT_TRUE(DefaultKeyPathsFor(bin).empty());
}

}  // namespace
}  // namespace harvelin
