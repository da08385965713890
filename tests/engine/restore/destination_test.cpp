// The destination and its folders: each made once, never through a link,
// and no stored name ever leading out of the destination.
#include "extractor.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cipher_binding.h"
#include "fakes.h"
#include "options.h"
#include "platform/platform.h"
#include "restore_archive.h"

namespace harvelin {
namespace {

using test::Answer;
using test::Archive;
using test::CancellingProgress;
using test::Entry;
using test::Exists;
using test::ExpectAdvancesInOrder;
using test::ExpectBarNeverGoesBack;
using test::Hex;
using test::KeyFor;
using test::kMiB;
using test::OpenatFn;
using test::OpenatWithoutTmpfile;
using test::PieceLength;
using test::RandomBytes;
using test::ReadBytes;
using test::RecordingProgress;
using test::RecordingReport;
using test::RecordingWindow;
using test::Restore;
using test::ScriptedMessages;
using test::ScriptedQuestion;
using test::StartHeldMidFile;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// ---- folders ----

std::vector<std::string>* g_mkdirs = nullptr;
#ifdef _WIN32
// Records the full path of every folder made, in the engine's form.
BOOL WINAPI RecordingCreateDirectory(const wchar_t* system, SECURITY_ATTRIBUTES* security) {
    std::wstring_view path = system;
    if (path.starts_with(L"\\\\?\\"))
        path.remove_prefix(4);
    std::string name;
    platform::win32::WideToUtf8(path, name);
    std::replace(name.begin(), name.end(), '\\', '/');
    g_mkdirs->push_back(name + "/");
    return ::CreateDirectoryW(system, security);
}
class RecordingFolders {
    test::ScopedWin32Call<decltype(&::CreateDirectoryW)> m_swap{
        &platform::win32::Win32CallTable::CreateDirectoryW, &RecordingCreateDirectory};
};

// A folder made as the plain system call makes it: 0, or 75 for a name taken,
// 76 for a missing or file level.
int MakeFolder(const std::string& path) {
    std::wstring system;
    platform::win32::SystemPath(path, system);
    if (::CreateDirectoryW(system.c_str(), nullptr))
        return 0;
    const DWORD code = GetLastError();
    EXPECT_TRUE(code == ERROR_ALREADY_EXISTS || code == ERROR_PATH_NOT_FOUND ||
                code == ERROR_DIRECTORY)
        << path << ": " << code;
    return code == ERROR_ALREADY_EXISTS ? kErrPathFileAccess : kErrPathNotFound;
}
#else
// Records the full path of every folder made, from the descriptor it is made in.
int RecordingMkdirat(int dirfd, const char* name, mode_t mode) {
    char link[64], at[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = ::readlink(link, at, sizeof at - 1);
    g_mkdirs->push_back(std::string(at, n > 0 ? static_cast<size_t>(n) : 0) + "/" + name + "/");
    return ::mkdirat(dirfd, name, mode);
}
class RecordingFolders {
    test::ScopedSysCall<decltype(platform::SysCallTable::mkdirat)> m_swap{
        &platform::SysCallTable::mkdirat, &RecordingMkdirat};
};

int MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0)
        return 0;
    EXPECT_TRUE(errno == EEXIST || errno == ENOENT || errno == ENOTDIR) << path;
    return errno == EEXIST ? kErrPathFileAccess : kErrPathNotFound;
}
#endif

TEST(ExtractorFolders, EachFolderIsMadeOncePerRun) {
    Restore r;
    fs::create_directory(r.At("a"));  // a level that exists is tolerated
    Archive a;
    a.entries = {{"a\\x.txt", "x"}, {"a\\y.txt", "y"},       {"b\\z.txt", "z"},
                 {"a\\w.txt", "w"}, {"top.txt", "t"},        {"c\\d\\e.txt", "e"},
                 {"c\\f.txt", "f"}, {"c\\d\\g\\h.txt", "h"}, {"b\\z2.txt", "z"}};
    std::vector<std::string> mkdirs;
    g_mkdirs = &mkdirs;
    int32_t result;
    {
        RecordingFolders recording;
        result = r.Run(a.Bytes());
    }
    EXPECT_EQ(result, 1);
    std::string d = r.dest + "/";
    EXPECT_EQ(mkdirs,
              (std::vector<std::string>{d + "a/", d + "b/", d + "c/", d + "c/d/", d + "c/d/g/"}));
    EXPECT_EQ(r.DestTree(),
              (std::vector<std::string>{"a/", "a/w.txt", "a/x.txt", "a/y.txt", "b/", "b/z.txt",
                                        "b/z2.txt", "c/", "c/d/", "c/d/e.txt", "c/d/g/",
                                        "c/d/g/h.txt", "c/f.txt", "top.txt"}));
    EXPECT_EQ(ReadBytes(r.At("c/d/g/h.txt")), "h");

    // Deep names: each level once, not once per entry below it.
    Restore deep;
    Archive chain;
    std::string prefix, lastPath;
    for (int level = 0; level < 300; ++level) {
        prefix += "d\\";
        chain.entries.push_back({prefix + "f" + std::to_string(level), "x"});
        lastPath += "d/";
    }
    lastPath += "f299";
    mkdirs.clear();
    {
        RecordingFolders recording;
        EXPECT_EQ(deep.Run(chain.Bytes()), 1);
    }
    EXPECT_EQ(mkdirs.size(), 300u);
    EXPECT_EQ(ReadBytes(deep.At(lastPath)), "x");
}

// The folder phase done the plain way: every level of every prefix of the
// folder list made in turn, the latest failure remembered; the run goes on
// when there is none or it is 75. Returns whether it goes on.
bool MakeEveryLevelInTurn(const std::string& dest, const std::vector<Entry>& entries) {
    std::vector<std::string> list;
    for (const Entry& e : entries) {
        const size_t slash = e.name.rfind('\\');
        if (slash != std::string::npos &&
            (list.empty() || list.back() != e.name.substr(0, slash + 1)))
            list.push_back(e.name.substr(0, slash + 1));
    }
    int latest = 0;
    for (const std::string& prefix : list) {
        for (size_t pos = prefix.find('\\'); pos != std::string::npos;
             pos = prefix.find('\\', pos + 1)) {
            std::string path = dest + "/" + prefix.substr(0, pos);
            std::replace(path.begin(), path.end(), '\\', '/');
            if (const int failure = MakeFolder(path))
                latest = failure;
        }
    }
    return latest == 0 || latest == kErrPathFileAccess;
}

// Random folder lists over a few names, with files planted where folders
// belong: the run makes each folder once, yet ends as making every level in
// turn does, with the same tree and result.
TEST(ExtractorFolders, EndsAsMakingEveryLevelInTurnDoes) {
    std::mt19937 random(17);
    const char* parts[] = {"a", "b"};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Entry> entries;
        const int count = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < count; ++i) {
            std::string name;
            for (int depth = static_cast<int>(random() % 4); depth > 0; --depth)
                name += std::string(parts[random() % 2]) + "\\";
            entries.push_back({name + "f" + std::to_string(i), "data " + std::to_string(i)});
        }
        Restore r;
        for (const char* top : parts) {
            switch (random() % 4) {
                case 0:
                    WriteBytes(r.At(top), "planted");
                    break;
                case 1:
                    fs::create_directory(r.At(top));
                    WriteBytes(r.At(std::string(top) + "/" + parts[random() % 2]), "planted");
                    break;
                default:
                    break;
            }
        }
        const std::string plain = r.tmp / "plain";
        fs::copy(r.dest, plain, fs::copy_options::recursive);
        bool whole = MakeEveryLevelInTurn(plain, entries);
        if (whole) {
            for (const Entry& e : entries) {
                std::string path = plain + "/" + e.name;
                std::replace(path.begin(), path.end(), '\\', '/');
                if (fs::is_directory(fs::path(path).parent_path()))
                    WriteBytes(path, e.data);
                else
                    whole = false;
            }
        }
        Archive a;
        a.entries = entries;
        EXPECT_EQ(r.Run(a.Bytes()), whole ? 1 : 0);
        EXPECT_EQ(r.DestTree(), Restore::Tree(plain));
    }
}

TEST(ExtractorFolders, TrailByteBackslashOfAKanjiDoesNotSplitTheName) {
    // 表 is 95 5C in code page 932; 親 is 90 65.
    Restore r;
    Archive a;
    a.entries = {
        {"\x95\x5C\\x.txt", "x"}, {"\x90\x65\\\x95\x5C\\y.txt", "y"}, {"\x95\x5C.txt", "z"}};
    EXPECT_EQ(r.Run(a.Bytes()), 1);
    EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"表.txt", "表/", "表/x.txt", "親/", "親/表/",
                                                      "親/表/y.txt"}));
    EXPECT_EQ(ReadBytes(r.At("表/x.txt")), "x");
    EXPECT_EQ(ReadBytes(r.At("親/表/y.txt")), "y");
}

// A name taken by a file where a folder belongs is tolerated as a level that
// exists; a level below it is not found (76), which ends the run before any
// file is written, unless a later prefix tries the level again: only the
// latest failure counts, though each folder is made or tried once.
TEST(ExtractorFolders, NamesTakenByTheOtherKind) {
    struct Case {
        const char* what;
        void (*prepare)(const std::string& dest);
        std::vector<Entry> entries;
        std::vector<std::string> tree;
        bool goesOn;
    };
    const Case cases[] = {
        {"a file where a folder is needed",
         [](const std::string& dest) { WriteBytes(dest + "/a", "file a"); },
         {{"a\\x.txt", "x"}, {"b.txt", "b"}},
         {"a", "b.txt"},
         true},
        {"a file where a folder with folders below is needed",
         [](const std::string& dest) { WriteBytes(dest + "/a", "file a"); },
         {{"a\\x.txt", "x"}, {"a\\b\\y.txt", "y"}, {"b.txt", "b"}},
         {"a"},
         false},
        {"a file where a folder is needed, the level below it first",
         [](const std::string& dest) { WriteBytes(dest + "/a", "file a"); },
         {{"a\\y\\2.txt", "2"}, {"a\\z.txt", "z"}, {"top.txt", "t"}},
         {"a", "top.txt"},
         true},
        {"the level below a file first, another folder between",
         [](const std::string& dest) { WriteBytes(dest + "/a", "file a"); },
         {{"a\\y\\2.txt", "2"}, {"c\\d.txt", "d"}, {"a\\z.txt", "z"}, {"top.txt", "t"}},
         {"a", "c/", "c/d.txt", "top.txt"},
         true},
        {"the level below a file again after another folder",
         [](const std::string& dest) { WriteBytes(dest + "/a", "file a"); },
         {{"a\\y\\2.txt", "2"}, {"c\\d.txt", "d"}, {"a\\y\\3.txt", "3"}, {"top.txt", "t"}},
         {"a", "c/"},
         false},
        {"a folder where a file is needed",
         [](const std::string& dest) { fs::create_directory(dest + "/d"); },
         {{"d", "data"}, {"e.txt", "e"}},
         {"d/", "e.txt"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        c.prepare(r.dest);
        Archive a;
        a.entries = c.entries;
        EXPECT_EQ(r.Run(a.Bytes()), 0);
        EXPECT_EQ(r.DestTree(), c.tree);
        EXPECT_TRUE(r.question.asked.empty()) << "a folder is no existing file";
        if (c.goesOn) {
            EXPECT_EQ(ReadBytes(r.At(c.entries.back().name)), c.entries.back().data);
            EXPECT_EQ(r.progress.values.back(), 100.0f);
        } else {
            EXPECT_EQ(r.progress.values, (std::vector<float>{0}));
        }
        if (Exists(r.At("a"))) {
            EXPECT_EQ(ReadBytes(r.At("a")), "file a");
        }
        // The failure exit: no message, the bar keeps its last value.
        EXPECT_TRUE(r.messages.shown.empty());
        r.ExpectWindowRestored();
    }
}

#ifndef _WIN32  // symbolic links; Win32Folders tests a reparse point in the destination
long NoOpenat2(int, const char*, struct open_how*, size_t) {
    errno = ENOSYS;
    return -1;
}

// A folder link in the destination is never followed, by the kernel's
// resolution or, where the kernel lacks it, part by part; the entries below
// it fail, the others are restored, and the run reports failure.
TEST(ExtractorLinks, FolderLinksInTheDestinationAreNeverFollowed) {
    struct Case {
        const char* what;
        std::string link;  // DEST/sub points here ("" for a link one level down)
        bool openat2;
        bool yesToAll;
    };
    const Case cases[] = {
        {"absolute link, Yes to all", "", true, true},
        {"absolute link, answered No", "", true, false},
        {"relative link, Yes to all", "../../elsewhere", true, true},
        {"absolute link, part by part, Yes to all", "", false, true},
        {"relative link, part by part, answered No", "../../elsewhere", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        const std::string elsewhere = r.tmp / "elsewhere";
        fs::create_directory(elsewhere);
        WriteBytes(elsewhere + "/x.txt", "outside x");
        fs::create_directory_symlink(c.link.empty() ? elsewhere : c.link, r.At("sub"));
        fs::create_directories(r.At("real/a"));
        fs::create_directory_symlink(elsewhere, r.At("real/a/b"));
        r.answers.YesToAll = c.yesToAll;
        Archive a;
        a.entries = {{"sub\\x.txt", "EVIL x"},
                     {"first.txt", "first"},
                     {"sub\\deep\\y.txt", "EVIL y"},
                     {"real\\a\\b\\z.txt", "EVIL z"},
                     {"real\\a\\ok.txt", "ok"},
                     // "/" separates parts too, so it meets the same refusal.
                     {"sub/slash.txt", "EVIL"},
                     {"sub/made\\s.txt", "EVIL"},
                     {"real/a/b\\made\\t.txt", "EVIL"},
                     {"real\\a/b/u.txt", "EVIL"}};
        int32_t result;
        {
            std::optional<test::ScopedSysCall<long (*)(int, const char*, struct open_how*, size_t)>>
                without;
            if (!c.openat2)
                without.emplace(&platform::SysCallTable::openat2, &NoOpenat2);
            result = r.Run(a.Bytes());
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Restore::Tree(elsewhere), (std::vector<std::string>{"x.txt"}));
        EXPECT_EQ(ReadBytes(elsewhere + "/x.txt"), "outside x");
        EXPECT_EQ(ReadBytes(r.At("first.txt")), "first");
        EXPECT_EQ(ReadBytes(r.At("real/a/ok.txt")), "ok");
        EXPECT_TRUE(r.question.asked.empty()) << "nothing beyond a link is looked at";
        EXPECT_EQ(r.progress.values.back(), 100.0f) << "every entry is processed";
        r.ExpectWindowRestored();
    }
}

// A link in the place of the file is replaced by the restored file; what it
// points to stays untouched. A link that points nowhere is a name taken: the
// entry fails and nothing is made where it points.
TEST(ExtractorLinks, ALinkInThePlaceOfTheFileIsNeverWrittenThrough) {
    struct Case {
        const char* what;
        bool pointsToAFile;
        bool yesToAll;
        int32_t result;
    };
    const Case cases[] = {
        {"link to a file, Yes to all", true, true, 1},
        {"link to a file, answered Yes", true, false, 1},
        {"link to nothing", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        const std::string outside = r.tmp / "outside.txt";
        if (c.pointsToAFile)
            WriteBytes(outside, "outside");
        fs::create_symlink(outside, r.At("x.txt"));
        r.answers.YesToAll = c.yesToAll;
        if (c.pointsToAFile && !c.yesToAll)
            r.question.script.push_back({Answer::Yes, ""});
        Archive a;
        a.entries = {{"x.txt", "restored"}, {"y.txt", "y"}};
        EXPECT_EQ(r.Run(a.Bytes()), c.result);
        if (c.pointsToAFile) {
            EXPECT_EQ(ReadBytes(outside), "outside");
            EXPECT_FALSE(fs::is_symlink(r.At("x.txt")));
            EXPECT_EQ(ReadBytes(r.At("x.txt")), "restored");
        } else {
            EXPECT_FALSE(Exists(outside));
            EXPECT_TRUE(fs::is_symlink(r.At("x.txt")));
        }
        EXPECT_EQ(ReadBytes(r.At("y.txt")), "y");
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"x.txt", "y.txt"}));
    }
}

#endif

// Only the latest failure of the folder phase decides: a name the file system
// rejects (52) followed by a level that exists (75) lets the run go on; the
// other way round the run ends before any file is written.
TEST(ExtractorFolders, TheToleranceLooksAtTheLatestFailureOnly) {
    const std::string tooLong(300, 'n');
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool goesOn;
    };
    const Case cases[] = {
        {"rejected name, then a level that exists",
         {{tooLong + "\\x.txt", "x"}, {"a\\y.txt", "y"}, {"c.txt", "c"}},
         true},
        {"a level that exists, then a rejected name",
         {{"a\\y.txt", "y"}, {tooLong + "\\x.txt", "x"}, {"c.txt", "c"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        fs::create_directory(r.At("a"));
        Archive a;
        a.entries = c.entries;
        EXPECT_EQ(r.Run(a.Bytes()), 0) << "the entry below the rejected name is not written";
        if (c.goesOn) {
            EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"a/", "a/y.txt", "c.txt"}));
            EXPECT_EQ(ReadBytes(r.At("a/y.txt")), "y");
            EXPECT_EQ(ReadBytes(r.At("c.txt")), "c");
            EXPECT_EQ(r.progress.values.back(), 100.0f);
        } else {
            EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"a/"}));
            EXPECT_EQ(r.progress.values, (std::vector<float>{0}));
        }
        EXPECT_TRUE(r.messages.shown.empty());
        r.ExpectWindowRestored();
    }
}

// ---- crafted archives ----

TEST(ExtractorCrafted, StoredNamesNeverLeaveTheDestination) {
    struct Case {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        {"parent", "..\\evil.txt"},
        {"parent with slash", "../evil.txt"},
        {"parent below a folder", "a\\..\\..\\x.txt"},
        {"parent through slash below a folder", "a/../../x.txt"},
        {"parent, deeper", "a\\b\\..\\..\\..\\..\\y.txt"},
        {"leading backslash", "\\abs.txt"},
        {"leading slash", "/abs.txt"},
        {"drive", "C:evil.txt"},
        {"drive and root", "c:\\evil.txt"},
        {"empty part", "a\\\\b.txt"},
        {"trailing separator", "a\\"},
        {"dot", "."},
        {"dot part", "a\\.\\b.txt"},
        {"dot dot alone", ".."},
        {"NUL inside", std::string("a.txt\0.x", 8)},
        {"not code page 932", "\x81\x20.txt"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        Archive a;
        // The bad entry's block lies between good ones, so alignment shows.
        a.entries = {{"first.txt", "first"}, {c.name, "EVIL"}, {"b\\last.txt", "last"}};
        EXPECT_EQ(r.Run(a.Bytes()), 0);
        r.ExpectNothingOutsideDest();
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"b/", "b/last.txt", "first.txt"}));
        EXPECT_EQ(ReadBytes(r.At("first.txt")), "first");
        EXPECT_EQ(ReadBytes(r.At("b/last.txt")), "last");
        EXPECT_TRUE(r.question.asked.empty());
        r.ExpectWindowRestored();
    }
}

TEST(ExtractorCrafted, StoredNameMatchingAnExistingFileOutsideIsNeverAsked) {
    Restore r;
    WriteBytes(r.tmp / "outer/evil.txt", "mine");
    Archive a;
    a.entries = {{"..\\evil.txt", "EVIL"}};
    r.answers.YesToAll = true;
    EXPECT_EQ(r.Run(a.Bytes()), 0);
    EXPECT_EQ(ReadBytes(r.tmp / "outer/evil.txt"), "mine");
    EXPECT_TRUE(r.DestTree().empty());
}

}  // namespace
}  // namespace harvelin
