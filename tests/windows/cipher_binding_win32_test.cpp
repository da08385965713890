// Vorlix.dll bound as the program binds it, from a program in a folder of its
// own: from the folder searched first, never from the current folder; a
// missing library is 53 and a library without the export 453, both at the
// first cipher call.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cipher_binding.h"
#include "fakes.h"
#include "platform/win32/win32.h"

namespace harvelin {
namespace {

uint8_t g_key[] = {'k', 'e', 'y'};

Error Encipher(std::string& data) {
    return CallVorlix(reinterpret_cast<uint8_t*>(data.data()), static_cast<uint32_t>(data.size()),
                      g_key, sizeof g_key, 0);
}

// The engine's form of a folder the test names by its Windows path.
std::string Engine(const std::string& windows) {
    std::wstring wide;
    platform::win32::Utf8ToWide(windows, wide);
    return platform::win32::EnginePath(wide);
}

TEST(Win32CipherBinding, AMissingLibraryIs53AndTheCurrentFolderIsNeverSearched) {
    test::TempDir empty;
    test::TempDir current;
    std::wstring from;
    std::wstring to;
    ASSERT_TRUE(platform::win32::SystemPath(HARVELIN_WIN_BIN_DIR "/Vorlix.dll", from));
    ASSERT_TRUE(platform::win32::SystemPath(current / "Vorlix.dll", to));
    ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), TRUE));
    std::wstring folder;
    ASSERT_TRUE(platform::win32::SystemPath(current.path(), folder));
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    SetCipherSearchFolderForTests(Engine(empty.path()));
    std::string data = "plain";
    EXPECT_EQ(Encipher(data).number(), kErrFileNotFound);
    EXPECT_EQ(data, "plain");
    EXPECT_FALSE(IsCipherLibraryBound());
}

TEST(Win32CipherBinding, ALibraryWithoutTheExportIs453) {
    SetCipherSearchFolderForTests(Engine(HARVELIN_WIN_NO_EXPORT_DIR));
    std::string data = "plain";
    EXPECT_EQ(Encipher(data).number(), kErrEntryNotFound);
    EXPECT_EQ(data, "plain");
}

TEST(Win32CipherBinding, TheFolderSearchedFirstGivesTheLibrary) {
    SetCipherSearchFolderForTests(Engine(HARVELIN_WIN_BIN_DIR));
    std::string data = "plain";
    ASSERT_TRUE(Encipher(data).ok());
    EXPECT_EQ(data, test::ReferenceEncipher("plain", "key"));
    EXPECT_TRUE(IsCipherLibraryBound());
}

}  // namespace
}  // namespace harvelin
