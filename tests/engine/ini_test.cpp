/*
 * Checks the ini reader and writer against exact file contents, with a fresh temporary folder for
 * each test. Reading tests plant raw code page 932 bytes with WriteBytes and ask for names and
 * values in UTF-8; writing tests compare the whole file afterwards, so a changed byte outside the
 * edited line shows. Failure tests replace system calls in the platform layer's table for the
 * length of a block, which drives the writer down its own error paths. WriteIniString answers "1"
 * or "0" as text, and after a "0" both the old file and the folder listing must be as they were.
 */
#include "ini.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "fakes.h"

namespace harvelin {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

#ifdef _WIN32
// The Windows layer's calls failing as a full disk, a refused create or
// rename and a failing read make them fail.
HANDLE WINAPI CreateRefused(const wchar_t* path, DWORD access, DWORD share,
                            SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                            HANDLE model) {
    // Opening an existing file still reaches the real call, so the old contents can be read and
    // the failure falls on creating the new file.
    if (disposition != OPEN_EXISTING) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path, access, share, security, disposition, flags, model);
}
// The error code is set before FALSE is returned because Win32 callers fetch the reason
// separately, through GetLastError.
BOOL WINAPI WriteFull(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
BOOL WINAPI RenameRefused(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size) {
    // Only the rename request is refused. Other kinds of information go through, so any other use
    // of this call on the handle keeps working.
    if (kind == FileRenameInfo) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return ::SetFileInformationByHandle(h, kind, info, size);
}
// Used together with RenameRefused, so that a rename by path fails as well as one by handle.
BOOL WINAPI MoveRefused(const wchar_t*, const wchar_t*, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
BOOL WINAPI ReadFails(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*) {
    SetLastError(ERROR_CRC);
    return FALSE;
}
// A swap is held by a local object, so the block around it decides how long the stub is in force.
template <class F>
using Swap = test::ScopedWin32Call<F>;
using Calls = platform::win32::Win32CallTable;
#endif

// Returns bare names from one level of the folder. A set is used because directory iteration has
// no defined order, and comparing whole sets catches a leftover file as well as a missing one.
std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// The three writes take three routes: the first creates the file and its section, the second
// appends a section, and the third adds a key to a section that already exists. Two section lines
// and three key lines make the five.
TEST(Ini, FirstCloseWritesExactlyFiveLines) {
    TempDir dir;
    std::string path = dir / "Setting.ini";
    EXPECT_EQ(WriteIniString("Option", "TopMost", "1", path), "1");
    EXPECT_EQ(WriteIniString("Pack", "Crypt", "1", path), "1");
    EXPECT_EQ(WriteIniString("Pack", "Time & Attr", "1", path), "1");
    EXPECT_EQ(ReadBytes(path), "[Option]\r\nTopMost=1\r\n[Pack]\r\nCrypt=1\r\nTime & Attr=1\r\n");
    EXPECT_EQ(ReadIniString("Option", "TopMost", "0", path), "1");
    EXPECT_EQ(ReadIniString("Pack", "Crypt", "0", path), "1");
    EXPECT_EQ(ReadIniString("Pack", "Time & Attr", "0", path), "1");
    EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"Setting.ini"});  // no temp left
}

TEST(Ini, MissingFileReadsTheDefault) {
    TempDir dir;
    std::string path = dir / "Setting.ini";
    EXPECT_EQ(ReadIniString("Option", "TopMost", "0", path), "0");
    // An empty default comes back as "0", and the padded default below comes back trimmed, so a
    // default passes through the same rules as a stored value.
    EXPECT_EQ(ReadIniString("Option", "TopMost", "", path), "0");
    EXPECT_EQ(ReadIniString("Option", "TopMost", "  dflt  ", path), "dflt");
    EXPECT_EQ(ReadIniString("Option", "TopMost", "0", dir / "no/such/Setting.ini"), "0");
    // ReadIniValue takes no default and reports absence as an empty optional.
    EXPECT_FALSE(ReadIniValue("Option", "TopMost", path).has_value());
    EXPECT_FALSE(std::filesystem::exists(path));  // reading never creates the file
}

TEST(Ini, ReadsWithTheProfileRules) {
    TempDir dir;
    std::string path = dir / "Setting.ini";
    // The bytes are written raw so that the file is truly code page 932, whatever the encoding of
    // this source. The decoy TopMost lines carry different numbers (9, 8, 7, 6), so a wrong match
    // can be recognised by the value it returns.
    WriteBytes(path,
               "TopMost=9\r\n"  // before any section: in none
               "; [Option] and TopMost=8 in a comment\r\n"
               "[Option]\r\n"
               ";TopMost=7\r\n"
               "  topmost  =  2  \r\n"
               "TOPMOST=6\r\n"  // the first of two wins
               "Empty=\r\n"
               "Blank=   \t \r\n"
               "Tabbed=\t x y \t\r\n"
               "Quoted=\"  spaced  \"\r\n"
               "Single='q'\r\n"
               "Half=\"open\r\n"
               "NoEquals\r\n"
               "Equals=a=b\r\n"
               "\r\n"
               "[ pack ]  \r\n"
               "Time & Attr=1\r\n"
               "[\x90\xDD\x92\xE8]\r\n"         // [設定]
               "\x96\xBC\x91\x4F=\x92\x6C\r\n"  // 名前=値
               "\x83\x41=a\r\n"                 // ア=a
               "[Option]\r\n"
               "Second=1\r\n");  // only the first [Option] is searched
    // The ヂ row guards case folding. ア is 83 41 and ヂ is 83 61, and the second bytes are also the
    // ASCII codes of A and a. Folding byte by byte would make the two names equal and return ア's
    // value "a" instead of the default "d".
    struct Case {
        const char* section;
        const char* key;
        const char* defaultValue;
        const char* expected;
        const char* what;
    } cases[] = {
        {"Option", "TopMost", "0", "2", "other case, blanks around name and value"},
        {"OPTION", "TOPMOST", "0", "2", "asked in capitals"},
        {" Option ", " TopMost ", "0", "2", "asked with blanks"},
        {"Option", "Empty", "d", "0", "empty value"},
        {"Option", "Blank", "d", "0", "blank value"},
        {"Option", "Tabbed", "d", "x y", "tabs trimmed"},
        {"Option", "Quoted", "d", "spaced", "quotes removed, then trimmed"},
        {"Option", "Single", "d", "q", "single quotes"},
        {"Option", "Half", "d", "\"open", "an unmatched quote stays"},
        {"Option", "NoEquals", "d", "d", "a line without = is no key"},
        {"Option", "Equals", "d", "a=b", "the first = ends the name"},
        {"Option", "Missing", "d", "d", "absent key"},
        {"Option", "Missing", "", "0", "absent key, empty default"},
        {"Option", "Second", "d", "d", "a second section of the same name"},
        {"Pack", "time & attr", "0", "1", "blanks inside the brackets"},
        {"Pack", "TopMost", "d", "d", "a key of another section"},
        {"Nowhere", "TopMost", "d", "d", "absent section"},
        {"設定", "名前", "d", "値", "code page 932 names and value"},
        {"設定", "ヂ", "d", "d", "83 61 is not 83 41 folded"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadIniString(c.section, c.key, c.defaultValue, path), c.expected) << c.what;
    }
    // ReadIniValue keeps a present but empty value apart from an absent key, a difference
    // ReadIniString hides by turning the empty value into "0".
    EXPECT_EQ(ReadIniValue("Option", "Empty", path), std::optional<std::string>(""));
}

TEST(Ini, CutsAt255Characters) {
    TempDir dir;
    std::string path = dir / "Setting.ini";
    std::string ascii(300, 'a');
    std::string kanji;
    std::string kanjiBytes;
    for (int i = 0; i < 300; ++i) {
        kanji += "表";
        // Each 表 takes two bytes, so 255 characters are 510 bytes. A limit counted in bytes would
        // stop after 127 characters and split the next one.
        kanjiBytes += "\x95\x5C";
    }
    // The value of E has 254 letters followed by " tail", 259 characters in all. Its first 255 end
    // in the space, and trimming that leaves 254. Trimming before the cut would leave the space in
    // the result.
    WriteBytes(path, "[S]\r\nA=" + ascii + "\r\nK=" + kanjiBytes +
                         "\r\nE=" + std::string(254, 'e') + " tail\r\n");
    EXPECT_EQ(ReadIniString("S", "A", "0", path), std::string(255, 'a'));
    std::string kanji255;
    for (int i = 0; i < 255; ++i)
        kanji255 += "表";
    EXPECT_EQ(ReadIniString("S", "K", "0", path), kanji255);  // characters, not bytes
    // The cut comes first, so a space at the cut is trimmed afterwards.
    EXPECT_EQ(ReadIniString("S", "E", "0", path), std::string(254, 'e'));
    // The limit applies to a default as well as to a value from the file.
    EXPECT_EQ(ReadIniString("S", "X", ascii, path), std::string(255, 'a'));
    // ReadIniValue has no such limit and returns all 300 characters.
    EXPECT_EQ(ReadIniValue("S", "A", path), std::optional<std::string>(ascii));
}

TEST(Ini, WritingKeepsEverythingElseByteForByte) {
    // Each row holds the complete file before and after the write. Line ends follow the file where
    // it has some and are CRLF where it has none, as in the empty file. In the last row Crypt=5
    // stays as it is: a header that cannot be decoded still starts a section of its own, so [Pack]
    // has no Crypt yet and gets a new line.
    struct Case {
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
        const char* what;
    } cases[] = {
        {"; settings\r\n\r\n[Option]\r\n topmost = 0\r\nOther=x\r\n\r\n[Pack]\r\nCrypt=0\r\n",
         "Option", "TopMost", "1",
         "; settings\r\n\r\n[Option]\r\n topmost = 1\r\nOther=x\r\n\r\n[Pack]\r\nCrypt=0\r\n",
         "replaced in place, spelling and blanks kept"},
        {"[Option]\nTopMost=0\n; end\n", "option", "TOPMOST", "", "[Option]\nTopMost=\n; end\n",
         "an empty value, LF kept"},
        {"[Pack]\r\nCrypt=1\r\n; about the next one\r\n\r\n[Option]\r\nTopMost=1\r\n", "Pack",
         "Time & Attr", "1",
         "[Pack]\r\nCrypt=1\r\nTime & Attr=1\r\n; about the next "
         "one\r\n\r\n[Option]\r\nTopMost=1\r\n",
         "a new key after the last key of its section"},
        {"[Pack]\r\n; nothing yet\r\n[Option]\r\n", "Pack", "Crypt", "0",
         "[Pack]\r\nCrypt=0\r\n; nothing yet\r\n[Option]\r\n", "a section without keys"},
        {"[Other]\nK=V\n", "Pack", "Crypt", "1", "[Other]\nK=V\n[Pack]\nCrypt=1\n",
         "a new section at the end, in the file's line ends"},
        {"[Pack]\r\nCrypt=1", "Pack", "Time & Attr", "0", "[Pack]\r\nCrypt=1\r\nTime & Attr=0\r\n",
         "after a last line without a line end"},
        {"[Other]", "Pack", "Crypt", "1", "[Other]\r\n[Pack]\r\nCrypt=1\r\n",
         "a new section after a last line without a line end"},
        {"", "Pack", "Crypt", "1", "[Pack]\r\nCrypt=1\r\n", "an empty file"},
        {"[Pack]\r\nCrypt=1\r\n[Pack]\r\nCrypt=2\r\n", "Pack", "Crypt", "3",
         "[Pack]\r\nCrypt=3\r\n[Pack]\r\nCrypt=2\r\n", "only the first section of a name"},
        {"[\x90\xDD\x92\xE8]\r\n", "設定", "名前", "表",
         "[\x90\xDD\x92\xE8]\r\n\x96\xBC\x91\x4F=\x95\x5C\r\n", "code page 932 names and values"},
        {"[Bad\x80]\r\nCrypt=5\r\n\xFF\xFE=1\r\n[Pack]\r\nx=\x80\r\n", "Pack", "Crypt", "1",
         "[Bad\x80]\r\nCrypt=5\r\n\xFF\xFE=1\r\n[Pack]\r\nx=\x80\r\nCrypt=1\r\n",
         "lines that are not code page 932 kept as they are"},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        // A new file name for each row keeps one row's result out of the next.
        std::string path = dir / ("Setting" + std::to_string(n++) + ".ini");
        WriteBytes(path, c.before);
        EXPECT_EQ(WriteIniString(c.section, c.key, c.value, path), "1") << c.what;
        EXPECT_EQ(ReadBytes(path), c.after) << c.what;
    }
}

// Each row would damage the file or come back different if it were written. The key a=b with value
// 1 would read as key a with value b=1, because the first = ends the name. The value with a line
// break would plant a second key line, and a key of blanks trims to nothing.
TEST(Ini, RefusesWhatWouldNotReadBack) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* what;
    } cases[] = {
        {"Pack", "Crypt", "¥", "value not in code page 932"},
        {"Pack", "Crypt", "é", "value not in code page 932"},
        {"Pack", "Crypt😀", "1", "key not in code page 932"},
        {"Päck", "Crypt", "1", "section not in code page 932"},
        {"Pack", "Crypt", "1\r\nTopMost=1", "line break in the value"},
        {"Pack", "Cr\nypt", "1", "line break in the key"},
        {"Pa\nck", "Crypt", "1", "line break in the section"},
        {"Pack", "a=b", "1", "= in the key"},
        {"Pack", ";Crypt", "1", "a key that reads as a comment"},
        {"Pack", "[Crypt]", "1", "a key that reads as a section"},
        {"Pack", "  ", "1", "no key"},
        {"", "Crypt", "1", "no section"},
    };
    TempDir dir;
    std::string path = dir / "Setting.ini";
    const std::string before = "[Pack]\r\nCrypt=0\r\n";
    WriteBytes(path, before);
    for (const Case& c : cases) {
        EXPECT_EQ(WriteIniString(c.section, c.key, c.value, path), "0") << c.what;
        // The file is compared after each row, which also lets all rows share it: a refused write
        // leaves the starting state for the next.
        EXPECT_EQ(ReadBytes(path), before) << c.what;
    }
    // A refusal must not leave a temporary file behind either.
    EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"Setting.ini"});
}

TEST(Ini, AFailedWriteChangesNothing) {
    TempDir dir;
    std::string path = dir / "Setting.ini";
    const std::string before = "[Option]\r\nTopMost=0\r\n";

    // Attempts a write that would turn 0 into 1, then looks at the result, the bytes and the
    // folder. It runs while a stub is still in force, so ReadBytes must not depend on the call
    // being replaced.
    auto check = [&](const char* what) {
        EXPECT_EQ(WriteIniString("Option", "TopMost", "1", path), "0") << what;
        EXPECT_EQ(ReadBytes(path), before) << what;
        EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"Setting.ini"}) << what;
    };
    WriteBytes(path, before);
#ifdef _WIN32
    {
        Swap<decltype(&::CreateFileW)> createFails(&Calls::CreateFileW, &CreateRefused);
        check("temp file cannot be created");
    }
    {
        Swap<decltype(&::WriteFile)> diskFull(&Calls::WriteFile, &WriteFull);
        check("disk full");
    }
    {
        // Both ways of renaming are blocked at once; with only one stubbed, a writer that falls
        // back to the other could still succeed.
        Swap<decltype(&::SetFileInformationByHandle)> renameFails(
            &Calls::SetFileInformationByHandle, &RenameRefused);
        Swap<decltype(&::MoveFileExW)> moveFails(&Calls::MoveFileExW, &MoveRefused);
        check("rename refused");
    }
    {
        // The writer rebuilds the file from its old lines. Treating a failed read as an empty file
        // would replace them all with a single new section.
        Swap<decltype(&::ReadFile)> readFails(&Calls::ReadFile, &ReadFails);
        check("the file cannot be read, so its other lines cannot be kept");
    }
#else
    {
        // The unary plus turns the lambda, which captures nothing, into a plain function pointer
        // of the system call's type.
        test::ScopedSysCall createFails(
            &platform::SysCallTable::open, +[](const char* p, int flags, mode_t mode) -> int {
                // Opens without O_CREAT go through, so reading the old file succeeds and only the
                // creation fails.
                if ((flags & O_CREAT) != 0) {
                    errno = EACCES;
                    return -1;
                }
                return ::open(p, flags, mode);
            });
        check("temp file cannot be created");
    }
    {
        test::ScopedSysCall diskFull(
            &platform::SysCallTable::write, +[](int, const void*, size_t) -> ssize_t {
                errno = ENOSPC;
                return -1;
            });
        check("disk full");
    }
    {
        // Some file systems report a delayed write error only at close, so successful writes alone
        // do not prove that the data arrived. The stub really closes the descriptor first, or the
        // test would leak it.
        test::ScopedSysCall lateError(
            &platform::SysCallTable::close, +[](int fd) -> int {
                ::close(fd);
                // Set after the real close, which could otherwise overwrite errno.
                errno = EIO;
                return -1;
            });
        check("write-back fails at close");
    }
    {
        test::ScopedSysCall renameFails(
            &platform::SysCallTable::rename, +[](const char*, const char*) -> int {
                errno = EACCES;
                return -1;
            });
        check("rename refused");
    }
    {
        test::ScopedSysCall readFails(
            &platform::SysCallTable::read, +[](int, void*, size_t) -> ssize_t {
                errno = EIO;
                return -1;
            });
        check("the file cannot be read, so its other lines cannot be kept");
    }
#endif
    // Comes last because the file stays read-only from here on. On POSIX, renaming over a file
    // needs write permission on the folder, not on the file, so the rename alone would not refuse
    // this one.
    test::MakeReadOnly(path);
    check("read-only file");
}

// Covers a path that is itself a folder, which must survive as one, and a path whose parent folder
// does not exist.
TEST(Ini, AWriteToAFolderFails) {
    TempDir dir;
    std::filesystem::create_directory(dir / "Setting.ini");
    EXPECT_EQ(WriteIniString("Option", "TopMost", "1", dir / "Setting.ini"), "0");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Setting.ini"));
    EXPECT_EQ(WriteIniString("Option", "TopMost", "1", dir / "missing/Setting.ini"), "0");
}

#ifndef _WIN32  // Windows ignores a folder's read-only attribute
TEST(Ini, AWriteInAReadOnlyFolderFails) {
    TempDir dir;
    std::string path = dir / "Setting.ini";
    const std::string before = "[Option]\r\nTopMost=0\r\n";
    WriteBytes(path, before);
    // Root writes into a read-only folder anyway, so the writes are made by an
    // unprivileged child that owns the folder and the file, as a user would.
    constexpr uid_t kNobody = 65534;
    // Changing the owner needs root, so the test stops here without it. Ownership is changed
    // before the mode, and 0555 leaves the folder listable and searchable but closed to new,
    // renamed or deleted entries.
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it runs no destructors. A normal return
    // would let its copy of dir clean up the folder the parent is about to check.
    if (child == 0) {
        // The user ID is dropped last, because without root the process could no longer change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(10);
        // One bit per attempt, so exit status 3 means that both writes went through.
        int failed = 0;
        if (WriteIniString("Option", "TopMost", "1", path) != "0")
            failed |= 1;
        if (WriteIniString("Pack", "Crypt", "1", dir / "New.ini") != "0")
            failed |= 2;
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this is checked before WEXITSTATUS is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the existing file was written, 2: a new file was made, "
           "10: privileges could not be dropped";
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"Setting.ini"});
}
#endif

}  // namespace
}  // namespace harvelin
