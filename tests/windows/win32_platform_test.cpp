// The Win32 platform layer on real files: names in every script code page 932
// holds, read-only files refused as Windows refuses them, the three times and
// the attribute word kept as set, reparse points never followed beneath a
// destination, and temporaries that never stay under a name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codepage.h"
#include "fakes.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"
// After windows.h, which it builds on.
#include <winioctl.h>

namespace harvelin::platform {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Keeps the order ListFolder gave, which the Japanese names test compares as it is; callers that
// don't care about order sort the result themselves.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<FolderEntry> entries;
    EXPECT_TRUE(ListFolder(folder, entries).ok());
    std::vector<std::string> names;
    for (const FolderEntry& entry : entries) {
        if (entry.name != "." && entry.name != "..")
            names.push_back(entry.name);
    }
    return names;
}

// Wine's ntdll exports this function and Windows' does not. The module is already loaded in the
// process, so the handle needs no release.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Makes `path` (a new empty folder) a junction to `target`; false where the
// file system cannot hold one.
bool MakeJunction(const std::string& path, const std::string& target) {
    std::wstring folder;
    std::wstring to;
    if (!win32::SystemPath(path, folder) || !win32::SystemPath(target, to))
        return false;
    to = L"\\??\\" + to;
    // Backup semantics are what lets CreateFileW open a folder at all, and the reparse flag opens
    // the folder itself instead of going through a link.
    HANDLE h = CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // A mount point's reparse data: tag, length, then the substitute and
    // print names (the print name left empty).
    std::vector<unsigned char> data(16 + (to.size() + 2) * sizeof(wchar_t));
    // For a target of 10 characters this is 20 bytes and the buffer is 16 + 12 * 2 = 40: the fixed
    // part, the target with its NUL, and the empty print name's NUL.
    const auto bytes = static_cast<uint16_t>(to.size() * sizeof(wchar_t));
    const uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
    // In order: data length, reserved, substitute offset and length, print offset and length. The
    // data length leaves out the first 8 bytes, so the 40-byte example stores 32. The print name
    // starts at 22, just past the 20 bytes of the target and its 2-byte NUL.
    const uint16_t header[6] = {static_cast<uint16_t>(data.size() - 8), 0, 0, bytes,
                                static_cast<uint16_t>(bytes + 2),       0};
    std::memcpy(data.data(), &tag, 4);
    std::memcpy(data.data() + 4, header, sizeof header);
    // The terminators are not copied; the vector starts zeroed and already holds both.
    std::memcpy(data.data() + 16, to.data(), bytes);
    DWORD returned = 0;
    const bool made =
        DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                        nullptr, 0, &returned, nullptr) != 0;
    CloseHandle(h);
    return made;
}

// Kanji, half-width katakana, 表 (trail byte 0x5C) and ソ (trail byte 0x5C).
const char* const kNames[] = {"漢字.txt", "ﾃｽﾄ.txt", "表.txt", "ソフト", "a表b\\c"};

// Each name is made, written with its own text and read back, so a name that was mangled into
// another would show as wrong content or a wrong listing.
TEST(Win32Names, JapaneseNamesAreMadeListedAndReadByTheirUtf8) {
    TempDir dir;
    for (const char* name : kNames) {
        const std::string text(name);
        // In UTF-8 neither 表 nor ソ contains the byte 0x5C, so this finds only the real backslash
        // in the last name.
        if (text.find('\\') != std::string::npos) {
            // "\" separates on Windows: such a name cannot be made.
            File file;
            EXPECT_FALSE(File::CreateNew(dir / text, file).ok()) << text;
            continue;
        }
        File file;
        ASSERT_TRUE(File::CreateNew(dir / text, file).ok()) << text;
        ASSERT_TRUE(file.Write(text.data(), text.size()).ok());
        // Closed before the file is looked up and read again through its path.
        ASSERT_TRUE(file.Close().ok());
        EXPECT_TRUE(IsExistingFile(dir / text)) << text;
        EXPECT_EQ(ReadBytes(dir / text), text);
    }
    std::vector<std::string> listed = NamesIn(dir.path());
    std::vector<std::string> made = {"ソフト", "漢字.txt", "表.txt", "ﾃｽﾄ.txt"};
    // Only the expected list is sorted. The listing is compared as it came, so this also checks
    // that ListFolder returns names in NameOrderBefore's order.
    std::sort(made.begin(), made.end(), NameOrderBefore);
    EXPECT_EQ(listed, made);
}

TEST(Win32Names, CodePage932IsStrictWhateverTheAnsiCodePage) {
    struct Case {
        const char* utf8;
        const char* cp932;  // "" when code page 932 cannot hold it
    } cases[] = {
        {"表", "\x95\x5C"}, {"ｶ", "\xB6"}, {"ソ", "\x83\x5C"},
        {"①", "\x87\x40"},  {"¥", ""},  // no best fit to 0x5C
        {"é", ""},                      // no best fit to "e"
        {"😀", ""},                      // outside the code page
    };
    for (const Case& c : cases) {
        std::string ansi;
        const bool held = ToAnsi(c.utf8, ansi);
        // The outcome and the bytes are checked apart: a refusal must also leave the output empty,
        // with no half-converted text.
        EXPECT_EQ(held, *c.cp932 != '\0') << c.utf8;
        EXPECT_EQ(ansi, c.cp932) << c.utf8;
        if (held) {
            // The way back must give the same character: 0xB6 has to return as the half-width ｶ,
            // not as its full-width form.
            std::string back;
            ASSERT_TRUE(FromAnsi(ansi, back));
            EXPECT_EQ(back, c.utf8);
        }
    }
}

// Slashes are turned and doubled ones merged, except at the head, where two mark a share. A bare
// drive gains its root backslash, because "C:" alone means the current folder of that drive to
// Windows.
TEST(Win32Paths, EngineAndSystemFormsMeet) {
    struct Case {
        const char* engine;
        const wchar_t* system;
    } cases[] = {
        {"/C:/dir/name", L"C:\\dir\\name"},
        {"/C:", L"C:\\"},
        {"/C:/", L"C:\\"},
        {"C:/dir//name", L"C:\\dir\\name"},
        {"//host/share/x", L"\\\\host\\share\\x"},
        {"dir/表", L"dir\\表"},
    };
    for (const Case& c : cases) {
        std::wstring system;
        ASSERT_TRUE(win32::SystemPath(c.engine, system)) << c.engine;
        EXPECT_EQ(system, c.system) << c.engine;
    }
    // The way back puts "/" before the drive and drops the root's last slash and the long prefix.
    // It is no exact inverse: "C:/dir" would return as "/C:/dir".
    EXPECT_EQ(win32::EnginePath(L"C:\\dir\\表"), "/C:/dir/表");
    EXPECT_EQ(win32::EnginePath(L"C:\\"), "/C:");
    EXPECT_EQ(win32::EnginePath(L"\\\\?\\C:\\long"), "/C:/long");
    std::wstring system;
    // These bytes can occur in no UTF-8 text, so the conversion must fail and not put substitutes
    // in the name.
    EXPECT_FALSE(win32::SystemPath("\xFF\xFE", system));
    // A path past MAX_PATH takes the long form.
    const std::string deep = "/C:/" + std::string(300, 'a');
    ASSERT_TRUE(win32::SystemPath(deep, system));
    // Searching backwards from position 0 can match only there, which makes this a test of the
    // prefix. The 303 characters of "C:\\" and the name are well past MAX_PATH, which is 260.
    EXPECT_EQ(system.rfind(L"\\\\?\\C:\\", 0), 0u);
}

// The drive roots the system lists; a prefix has C: and Z: at least.
TEST(Win32Drives, ADriveRootIsOneTheSystemListsWrittenInAnyShortForm) {
    // Bit 0 stands for A, so C is bit 2, mask 4.
    const DWORD drives = GetLogicalDrives();
    ASSERT_NE(drives & (1u << ('C' - 'A')), 0u);
    char absent = 0;
    // Looks from Y down to D for a letter not in use. Should all of them be taken, the test stops
    // below, as the refused cases need a drive that is absent.
    for (char letter = 'Y'; letter > 'C' && absent == 0; --letter) {
        if ((drives & (1u << (letter - 'A'))) == 0)
            absent = letter;
    }
    ASSERT_NE(absent, 0);
    struct Case {
        std::string text;
        bool valid;
        std::string after;
    } cases[] = {
        {"c", true, "c:/"},
        {"C:", true, "C:/"},
        {"C:/", true, "C:/"},
        {"C:\\", true, "C:\\"},
        {"/C:/", true, "/C:/"},
        {"/c:", true, "/c:/"},
        {std::string(1, absent), false, std::string(1, absent) + ":/"},
        {std::string(1, absent) + ":/", false, std::string(1, absent) + ":/"},
        {"C:/windows", false, "C:/windows"},
        {"/C:/windows/", false, "/C:/windows/"},
        {"", false, ""},
        {"/", false, "/:/"},
        {"CC:/", false, "CC:/"},
    };
    // IsDriveRoot completes its argument in place, so it works on a copy and the message can still
    // show the original.
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(IsDriveRoot(text), c.valid) << "\"" << c.text << "\"";
        // The text is checked for refused cases as well: an absent drive's letter still gains
        // ":/", and "/" turns into "/:/", while "C:/windows" stays as it was.
        EXPECT_EQ(text, c.after) << "\"" << c.text << "\"";
    }
}

// Only the text is looked at, not the system's drives: "dir/a:/b" gives "dir/a:/". Without a slash
// after the colon, as in "/C:", there is no drive part.
TEST(Win32Drives, TheDrivePartIsTheTextUpToTheFirstColonAndSlash) {
    struct Case {
        const char* path;
        const char* drive;
    } cases[] = {
        {"/C:/dir/name", "/C:/"}, {"/C:/", "/C:/"},        {"/C:", ""},
        {"//host/share/dir", ""}, {"dir/a:/b", "dir/a:/"}, {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DrivePartOf(c.path), c.drive) << c.path;
}

TEST(Win32Files, AReadOnlyFileIsRefusedAsWindowsRefusesIt) {
    TempDir dir;
    const std::string path = dir / "読み取り専用.txt";
    WriteBytes(path, "keep");
    // Set after the content is written, since a read-only file could no longer be opened for
    // writing.
    ASSERT_TRUE(SetAttributes(path, kAttrReadOnly | kAttrArchive).ok());
    File file;
    EXPECT_EQ(File::CreateWrite(path, file).number(), kErrPathFileAccess);
    EXPECT_EQ(DeleteFile(path).number(), kErrPathFileAccess);
    // The source does not exist either; the read-only target must still decide the error number.
    EXPECT_EQ(RenameOver(dir / "none", path).number(), kErrPathFileAccess);
    Folder folder;
    ASSERT_TRUE(Folder::Open(dir.path(), folder).ok());
    EXPECT_EQ(folder.OpenToOverwrite("読み取り専用.txt", file).number(), kErrPathFileAccess);
    EXPECT_EQ(CheckNewName(folder, "読み取り専用.txt", true).number(), kErrPathFileAccess);
    NewFile replacement;
    ASSERT_TRUE(NewFile::Prepare(folder, replacement).ok());
    // The temporary is complete and ready here, so the refusal comes from the target alone.
    // Discard then removes the temporary, which a failed Replace leaves to its owner.
    EXPECT_EQ(replacement.Replace("読み取り専用.txt", false).number(), kErrPathFileAccess);
    replacement.Discard();
    // None of the refused calls may have emptied or changed the file on its way to the error.
    EXPECT_EQ(ReadBytes(path), "keep");
}

TEST(Win32Files, TimesAndTheAttributeWordAreKeptAsSet) {
    TempDir dir;
    const std::string path = dir / "時刻.txt";
    WriteBytes(path, "t");
    FileTimes set;
    // Three different values, so times stored in each other's place show up. Their last digits are
    // not zero, so rounding to a coarser unit would show too.
    set.creation = 126000000001234567ULL;
    set.lastAccess = 127000000007654321ULL;
    set.lastWrite = 128000000000000001ULL;
    ASSERT_TRUE(SetFileTimes(path, set).ok());
    FileInfo info;
    ASSERT_TRUE(StatPath(path, info).ok());
    EXPECT_EQ(info.times.lastAccess, set.lastAccess);
    EXPECT_EQ(info.times.lastWrite, set.lastWrite);
    // Wine keeps no creation time on a Linux file system; Windows does.
    if (!UnderWine()) {
        EXPECT_EQ(info.times.creation, set.creation);
    }

    for (uint32_t word : {kAttrArchive, kAttrArchive | kAttrHidden, kAttrReadOnly | kAttrArchive}) {
        ASSERT_TRUE(SetAttributes(path, word).ok());
        uint32_t read = 0;
        ASSERT_TRUE(GetAttributes(path, read).ok());
        // Only the low byte is compared; the file system may set higher attribute bits of its own.
        EXPECT_EQ(read & 0xFFu, word) << word;
        // Back to a plain file before the next word. After the last round this also takes off
        // read-only, which would keep Windows from deleting the file.
        ASSERT_TRUE(SetAttributes(path, kAttrArchive).ok());
    }
}

// A link to a folder outside must be refused both as the last part of a path and in the middle of
// one, or a write beneath the destination could land elsewhere.
TEST(Win32Folders, AReparsePointBeneathTheDestinationIsNeverFollowed) {
    TempDir dir;
    ASSERT_TRUE(CreateFolder(dir / "dest").ok());
    ASSERT_TRUE(CreateFolder(dir / "elsewhere").ok());
    // A junction where the system makes one. Wine cannot make one: there the
    // test run gives a link it made itself, which Wine shows as a reparse point.
    std::string link = dir / "dest/link";
    const char* given = std::getenv("HARVELIN_TEST_LINK");
    // An empty variable counts as unset.
    if (given != nullptr && *given != '\0') {
        link = given;
    } else {
        // The folder must exist and be empty before it can be turned into a junction.
        ASSERT_TRUE(CreateFolder(link).ok());
        ASSERT_TRUE(MakeJunction(link, dir / "elsewhere")) << "no junction can be made here";
    }
    // A given link may lie in any folder, so the destination is taken from the link: "x/dest/link"
    // gives "x/dest" and "link".
    const size_t slash = link.find_last_of('/');
    Folder dest;
    ASSERT_TRUE(Folder::Open(link.substr(0, slash), dest).ok());
    const std::string name = link.substr(slash + 1);
    Folder beneath;
    EXPECT_EQ(dest.OpenBeneath(name, beneath).number(), kErrPathFileAccess);
    EXPECT_EQ(dest.OpenBeneath(name + "/inner", beneath).number(), kErrPathFileAccess);
    // Both refusals must leave the output folder closed.
    EXPECT_FALSE(beneath.isOpen());
    File file;
    EXPECT_EQ(dest.OpenToOverwrite(name, file).number(), kErrPathFileAccess);
    // The folder of a given link may already hold "real", so one that exists is accepted.
    ASSERT_TRUE(CreateFolder(link.substr(0, slash) + "/real").ok() ||
                IsExistingFolder(link.substr(0, slash) + "/real"));
    Folder real;
    // An ordinary folder in the same place opens, which shows that the refusals above are due to
    // the link.
    EXPECT_TRUE(dest.OpenBeneath("real", real).ok());
    struct Refused {
        const char* relative;
        int number;
    } refused[] = {
        {"", kErrBadFileName},    {"..", kErrBadFileName},      {"real/../real", kErrBadFileName},
        {"a:b", kErrBadFileName}, {"real\\x", kErrBadFileName}, {"missing", kErrPathNotFound}};
    // The form is checked before the disk: "real/../real" would end at a folder that exists and is
    // still a bad name. "missing" is well formed, so it gets the number for a path not found.
    for (const Refused& r : refused)
        EXPECT_EQ(dest.OpenBeneath(r.relative, beneath).number(), r.number) << r.relative;
}

TEST(Win32NewFiles, ATemporaryNeverStaysUnderAName) {
    TempDir dir;
    WriteBytes(dir / "既存.txt", "old");
    Folder folder;
    ASSERT_TRUE(Folder::Open(dir.path(), folder).ok());
    {
        NewFile discarded;
        ASSERT_TRUE(NewFile::Prepare(folder, discarded).ok());
        ASSERT_TRUE(discarded.file().Write("x", 1).ok());
        EXPECT_FALSE(discarded.isStandIn());
        discarded.Discard();
    }
    {
        // The end of the block destroys it, and the destructor alone has to remove the temporary.
        NewFile dropped;  // dropped without a word
        ASSERT_TRUE(NewFile::Prepare(folder, dropped).ok());
    }
    NewFile taken;
    ASSERT_TRUE(NewFile::Prepare(folder, taken).ok());
    // Name never takes over an existing file; that is left to Replace. The object still holds its
    // temporary afterwards and is discarded.
    EXPECT_EQ(taken.Name("既存.txt").number(), kErrFileExists);
    taken.Discard();
    // Checked after all three ways of giving up: discarded, dropped, and refused a name.
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"既存.txt"});

    NewFile named;
    ASSERT_TRUE(NewFile::Prepare(folder, named).ok());
    ASSERT_TRUE(named.file().Write("new", 3).ok());
    // The name is given while the file is still open, and so is the replacement below; both are
    // closed before their content is read.
    ASSERT_TRUE(named.Name("新規.txt").ok());
    NewFile replacing;
    ASSERT_TRUE(NewFile::Prepare(folder, replacing).ok());
    ASSERT_TRUE(replacing.file().Write("newer", 5).ok());
    ASSERT_TRUE(replacing.Replace("既存.txt", false).ok());
    ASSERT_TRUE(named.file().Close().ok());
    ASSERT_TRUE(replacing.file().Close().ok());
    EXPECT_EQ(ReadBytes(dir / "新規.txt"), "new");
    EXPECT_EQ(ReadBytes(dir / "既存.txt"), "newer");
    std::vector<std::string> names = NamesIn(dir.path());
    // Plain byte order, unlike the listing's: 新 begins E6 96 and 既 begins E6 97, so 新規 comes
    // first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"新規.txt", "既存.txt"}));
    // The temporary's hidden mark goes with its name.
    uint32_t word = 0;
    ASSERT_TRUE(GetAttributes(dir / "新規.txt", word).ok());
    EXPECT_EQ(word & kAttrHidden, 0u);
}

TEST(Win32NewFiles, StandInNamesAndProcessMarks) {
    // The mark is the process id, a "-", and the process's start; the last check replaces the part
    // before the first "-".
    const std::string mark = ProcessMark();
    EXPECT_FALSE(IsMarkOfEndedProcess(mark));
    EXPECT_TRUE(IsStandInName(".hv" + mark + "-1f.tmp"));
    EXPECT_FALSE(IsStandInName(".hv" + mark + ".tmp"));
    EXPECT_FALSE(IsStandInName("hv" + mark + "-1.tmp"));
    // A process id no process has, with this process's start.
    EXPECT_TRUE(IsMarkOfEndedProcess("4294967292-" + mark.substr(mark.find('-') + 1)));
}

}  // namespace
}  // namespace harvelin::platform
