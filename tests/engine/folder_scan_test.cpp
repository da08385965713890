/*
 * Tests the recursive folder scan: its order, its result when nothing is found, its error boxes,
 * its busy pointer and its behaviour on several threads. The scan's calls to open, read and close
 * folders and to read attributes go through hooks, which consult global tables keyed by path and
 * otherwise use the real file system. A test builds a real tree, fills the tables, then calls
 * List, which returns the result while the fake window and message objects record what was shown.
 * The tables are cleared before each test and guarded by one mutex inside the hooks, because
 * worker threads may call them.
 */
#include "folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"
#include "file_utils.h"

namespace harvelin {
namespace {

namespace fs = std::filesystem;
using test::RecordingWindow;
using test::ScopedSysCall;
using test::ScriptedMessages;
using test::TempDir;
using test::WriteBytes;
using Strings = std::vector<std::string>;

// ---- Scripted folder listings ----
// A real file system gives its own order; these hooks make chosen folders list
// the given names in the given order, make chosen folders refuse to open, and
// make chosen paths fail or stand for another path when their attributes are read.

std::map<std::string, Strings> g_listings;    // folder path with "/" → names
// Looked up by the exact text given to opendir, which for the scan's subfolders ends in "/". A key
// without the slash would match nothing.
std::set<std::string> g_refusedFolders;       // opendir fails with EACCES
std::set<std::string> g_goneFolders;          // opendir fails with ENOENT
// Keys are full paths of entries, without a trailing slash. The name still appears in its folder's
// listing and fails when its attributes are read, as if it had been deleted in between.
std::set<std::string> g_vanished;             // stat fails with ENOENT
std::map<std::string, std::string> g_statAs;  // stat this path as that one
// Names starting with "f" under this prefix are stat'ed as g_fileStandIn.
std::string g_fileStandInPrefix;
std::string g_fileStandIn;

// One open scripted listing, with next as the index of the name to hand out. The single entry is
// overwritten by each read, so a returned pointer holds its name only until the next read of the
// same handle, as with the real readdir.
struct ScriptedDir {
    Strings names;
    size_t next = 0;
    struct dirent entry {};
};
// Holds scripted listings only. A handle that is not found here belongs to a real folder, and
// reads on it go to the real readdir.
std::map<DIR*, ScriptedDir> g_openDirs;
// The folder each listing's descriptor stands for, as the scan named it.
std::map<int, std::string> g_dirPaths;
// The scan may list folders on several threads at once.
std::mutex g_hookMutex;
std::set<std::thread::id> g_listingThreads;  // the threads that opened a folder

DIR* ScriptedOpendir(const char* path) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // Recorded before the refusals, so a thread counts even when the folder it tried does not
    // open.
    g_listingThreads.insert(std::this_thread::get_id());
    if (g_refusedFolders.count(path) != 0) {
        errno = EACCES;
        return nullptr;
    }
    if (g_goneFolders.count(path) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    // The root stands in because it can be opened even when the scripted path does not exist on
    // disk. The names come from the table, so the root's own entries are not read.
    auto listing = g_listings.find(path);
    // A scripted listing needs a real DIR* as its handle only.
    DIR* dir = ::opendir(listing != g_listings.end() ? "/" : path);
    if (dir != nullptr && listing != g_listings.end())
        g_openDirs[dir].names = listing->second;
    if (dir != nullptr) {
        // The descriptor of a scripted listing really refers to "/", so the path that was asked
        // for is remembered here. Ending it in one "/" lets ScriptedStatx append an entry's name
        // directly.
        std::string folder = path;
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        g_dirPaths[::dirfd(dir)] = folder;
    }
    return dir;
}

struct dirent* ScriptedReaddir(DIR* dir) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    auto it = g_openDirs.find(dir);
    if (it == g_openDirs.end())
        return ::readdir(dir);
    ScriptedDir& d = it->second;
    if (d.next >= d.names.size())
        return nullptr;
    const std::string& name = d.names[d.next++];
    // Zeroing the buffer and copying at most its size minus one keeps the name terminated whatever
    // its length. The entry's d_type stays 0, which is DT_UNKNOWN, so the scan cannot learn the
    // kind of a scripted entry from it and has to read the attributes.
    std::memset(d.entry.d_name, 0, sizeof d.entry.d_name);
    std::memcpy(d.entry.d_name, name.data(), std::min(name.size(), sizeof d.entry.d_name - 1));
    return &d.entry;
}

int ScriptedClosedir(DIR* dir) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // Both entries go before the real close. Afterwards dirfd could no longer be asked for this
    // handle, and a new opendir could get the same pointer or descriptor, whose fresh entry would
    // then be erased.
    g_openDirs.erase(dir);
    g_dirPaths.erase(::dirfd(dir));
    return ::closedir(dir);
}

int ScriptedStatx(int dirfd, const char* name, int flags, unsigned mask, struct statx* out) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    std::string p = name;
    // An absolute name ignores the descriptor, as in the real call. A relative one is joined to
    // the remembered folder, since resolving it against a scripted listing's descriptor would look
    // in "/".
    if (dirfd != AT_FDCWD && p[0] != '/') {
        auto folder = g_dirPaths.find(dirfd);
        if (folder == g_dirPaths.end()) {
            ADD_FAILURE() << "attributes read relative to an unknown folder: " << name;
            errno = EBADF;
            return -1;
        }
        p = folder->second + p;
    }
    if (g_vanished.count(p) != 0) {
        errno = ENOENT;
        return -1;
    }
    if (!g_fileStandInPrefix.empty() && p.rfind(g_fileStandInPrefix, 0) == 0 &&
        FileNameOf(p).rfind('f', 0) == 0) {
        return ::statx(AT_FDCWD, g_fileStandIn.c_str(), flags, mask, out);
    }
    auto alias = g_statAs.find(p);
    return ::statx(AT_FDCWD, alias != g_statAs.end() ? alias->second.c_str() : p.c_str(), flags,
                   mask, out);
}

class FolderScanTest : public ::testing::Test {
  protected:
    // The tables are globals and survive the fixture. One test also calls this directly between
    // its cases, to drop the earlier case's scripts.
    void SetUp() override {
        g_listings.clear();
        g_refusedFolders.clear();
        g_goneFolders.clear();
        g_vanished.clear();
        g_statAs.clear();
        g_fileStandInPrefix.clear();
        g_fileStandIn.clear();
        g_openDirs.clear();
        g_dirPaths.clear();
        g_listingThreads.clear();
    }
    // ScriptedClosedir removes a scripted handle from g_openDirs, so one that is still there was
    // opened and not closed.
    void TearDown() override { EXPECT_TRUE(g_openDirs.empty()) << "a listing was left open"; }

    // Makes the folders and empty files of a tree; names ending in "/" are folders.
    void Make(const Strings& paths) {
        for (const std::string& p : paths) {
            if (p.back() == '/') {
                fs::create_directories(dir / p);
            } else {
                fs::create_directories(fs::path(dir / p).parent_path());
                WriteBytes(dir / p, "");
            }
        }
    }
    Strings Under(const Strings& relative) const {
        Strings full;
        for (const std::string& r : relative)
            full.push_back(dir / r);
        return full;
    }
    Strings List(const std::string& folder, ScanMode mode = ScanMode::Files, bool showBusy = false,
                 const RunOptions& run = {}) {
        // The marker shows what happens to the vector: it remains when the call leaves the result
        // alone and disappears when the result is replaced.
        Strings result{"left over"};
        ListFolderFiles(window, messages, folder, result, mode, showBusy, run);
        return result;
    }
    // The failing path on a line of its own after the description.
    static std::string Message(int number, const std::string& description,
                               const std::string& path) {
        return "エラーっス\r\n[" + std::to_string(number) + "]\r\n" + description + "\r\n" + path;
    }

    TempDir dir;
    RecordingWindow window;
    ScriptedMessages messages;
    // The hooks are declared last and so are destroyed first, before the folder and the recorders
    // they are used with.
    ScopedSysCall<DIR* (*)(const char*)> opendirHook{&platform::SysCallTable::opendir,
                                                     ScriptedOpendir};
    ScopedSysCall<struct dirent* (*)(DIR*)> readdirHook{&platform::SysCallTable::readdir,
                                                        ScriptedReaddir};
    ScopedSysCall<int (*)(DIR*)> closedirHook{&platform::SysCallTable::closedir, ScriptedClosedir};
    ScopedSysCall<int (*)(int, const char*, int, unsigned, struct statx*)> statxHook{
        &platform::SysCallTable::statx, ScriptedStatx};
};

TEST_F(FolderScanTest, NothingFoundGivesOneEmptyTextAndTheDefaultPointer) {
    Make({"empty/", "subs/a/b/", "subs/c/"});
    // Finding nothing sets the pointer to default even when the busy pointer was not asked for,
    // which is why the rows without showBusy still expect "pointer=0". A tree that holds only
    // folders counts as nothing in Files mode.
    struct Case {
        const char* what;
        std::string folder;
        ScanMode mode;
        bool showBusy;
        Strings result;
        Strings events;
    } cases[] = {
        {"empty folder", dir / "empty", ScanMode::Files, false, {""}, {"pointer=0"}},
        {"empty folder, busy",
         dir / "empty",
         ScanMode::Files,
         true,
         {""},
         {"pointer=11", "pointer=0"}},
        {"only subfolders", dir / "subs", ScanMode::Files, false, {""}, {"pointer=0"}},
        {"empty folder, folder mode",
         dir / "empty/",
         ScanMode::Folders,
         false,
         {""},
         {"pointer=0"}},
    };
    for (const Case& c : cases) {
        window.events.clear();
        EXPECT_EQ(List(c.folder, c.mode, c.showBusy), c.result) << c.what;
        EXPECT_EQ(window.events, c.events) << c.what;
        EXPECT_EQ(window.pointer, BusyWindow::Pointer::Default) << c.what;
    }
    Strings folders = List(dir / "subs", ScanMode::Folders);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, Under({"subs/a", "subs/a/b", "subs/c"}));
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(messages.beeps, 0);
}

TEST_F(FolderScanTest, BusyPointerOnlyWhenAskedFor) {
    Make({"x/f.txt"});
    EXPECT_EQ(List(dir / "x", ScanMode::Files, false), Under({"x/f.txt"}));
    // With a file found and no busy pointer asked for, the pointer is not touched at all, unlike
    // the empty result, which resets it.
    EXPECT_TRUE(window.events.empty());
    EXPECT_EQ(List(dir / "x", ScanMode::Files, true), Under({"x/f.txt"}));
    EXPECT_EQ(window.events, (Strings{"pointer=11", "pointer=0"}));
}

// Each folder's entries in name order whatever order the file system gives
// them in; a folder is listed before its contents, its contents before the
// entries after it.
TEST_F(FolderScanTest, DepthFirstInNameOrder) {
    Make({"X/one.txt", "X/three.txt", "X/sub/two.txt", "X/sub/five.txt", "X/sub/deep/four.txt"});
    // The names are scrambled, with the dot entries in odd places, so the expected order can come
    // only from sorting. Files and folders sort together: in "sub", "deep" comes before
    // "five.txt", so four.txt is listed first.
    g_listings[dir / "X/"] = {".", "three.txt", "sub", "..", "one.txt"};
    g_listings[dir / "X/sub/"] = {"two.txt", "deep", "five.txt", "..", "."};
    g_listings[dir / "X/sub/deep/"] = {"four.txt"};

    // With or without the trailing slash, the start folder must give the same paths and no doubled
    // slash.
    for (const std::string& folder : {dir / "X", dir / "X/"}) {
        EXPECT_EQ(List(folder), Under({"X/one.txt", "X/sub/deep/four.txt", "X/sub/five.txt",
                                       "X/sub/two.txt", "X/three.txt"}))
            << folder;
        EXPECT_EQ(List(folder, ScanMode::Folders), Under({"X/sub", "X/sub/deep"})) << folder;
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(FolderScanTest, RealTreeIsCompleteAndEachFolderIsContiguous) {
    Make({"T/a.txt", "T/b/c.txt", "T/b/d/e.txt", "T/b/d/f.txt", "T/b/g.txt", "T/h/i.txt", "T/h/j/",
          "T/k.txt", "T/l/m/n/o.txt"});
    Strings files = List(dir / "T");
    Strings folders = List(dir / "T", ScanMode::Folders);

    Strings expectedFiles;
    Strings expectedFolders;
    for (const auto& e : fs::recursive_directory_iterator(dir / "T")) {
        (e.is_directory() ? expectedFolders : expectedFiles).push_back(e.path().string());
    }
    Strings sortedFiles = files;
    Strings sortedFolders = folders;
    // The directory iterator promises no order, so all four lists are sorted and completeness is
    // compared apart from order.
    for (Strings* s : {&sortedFiles, &sortedFolders, &expectedFiles, &expectedFolders}) {
        std::sort(s->begin(), s->end());
    }
    EXPECT_EQ(sortedFiles, expectedFiles);
    EXPECT_EQ(sortedFolders, expectedFolders);

    // Depth-first: the files beneath any folder form one unbroken run, and a
    // folder comes after the folder holding it.
    for (const std::string& folder : folders) {
        // The slash keeps a sibling whose name merely begins with the same letters out of the run.
        const std::string prefix = folder + "/";
        auto inside = [&](const std::string& f) { return f.rfind(prefix, 0) == 0; };
        auto first = std::find_if(files.begin(), files.end(), inside);
        auto end = std::find_if_not(first, files.end(), inside);
        // After the first run ends, no further file may lie inside the folder. For a folder
        // without files, first is already the end and the check holds.
        EXPECT_EQ(std::find_if(end, files.end(), inside), files.end()) << folder;
        auto self = std::find(folders.begin(), folders.end(), folder);
        auto parent = std::find(folders.begin(), folders.end(), fs::path(folder).parent_path());
        // Folders directly under T have T as their parent, which is not in the list, so there is
        // nothing to compare for them.
        if (parent != folders.end()) {
            EXPECT_LT(parent, self) << folder;
        }
    }
}

// Names that only begin with dots are ordinary: "..." and "..x" are files to list, and ".hidden"
// is entered like any other folder.
TEST_F(FolderScanTest, OnlyDotAndDotDotAreSkipped) {
    Make({"D/.x", "D/...", "D/..x", "D/.hidden/in.txt", "D/plain"});
    Strings files = List(dir / "D");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, Under({"D/...", "D/..x", "D/.hidden/in.txt", "D/.x", "D/plain"}));
    for (const std::string& f : List(dir / "D", ScanMode::Folders)) {
        EXPECT_NE(FileNameOf(f), ".");
        EXPECT_NE(FileNameOf(f), "..");
    }
}

TEST_F(FolderScanTest, RootGivesSingleSlashPaths) {
    WriteBytes(dir / "real.txt", "");
    g_listings["/"] = {"..", "x.txt", "."};
    // "/x.txt" need not exist on the machine, so its attributes are taken from a real file in the
    // temporary folder.
    g_statAs["/x.txt"] = dir / "real.txt";
    Strings files{"kept"};
    Strings folders;
    // ScanFolder appends to the vectors it is given, so "kept" stays in front, whereas a List that
    // finds something replaces what was there.
    ScanFolder(messages, "/", files, folders);
    EXPECT_EQ(files, (Strings{"kept", "/x.txt"}));
    EXPECT_TRUE(folders.empty());
}

TEST_F(FolderScanTest, NotAFolderBeepsAndLeavesTheResultAlone) {
    Make({"file.txt"});
    fs::create_symlink(dir / "file.txt", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // The link is followed to its file, so it is refused like the file itself. The busy pointer is
    // requested, yet no pointer event may occur, so the refusal comes before any change of
    // pointer.
    for (const std::string& path : {dir / "file.txt", dir / "link", dir / "pipe"}) {
        messages.beeps = 0;
        EXPECT_EQ(List(path, ScanMode::Files, true), Strings{"left over"}) << path;
        EXPECT_EQ(messages.beeps, 1) << path;
    }
    EXPECT_TRUE(window.events.empty());
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(FolderScanTest, MissingFolderShowsTheMessageAndGivesOneEmptyText) {
    struct Case {
        std::string folder;
        // Number 53 is for a missing folder whose parent exists, 76 for one whose parent is
        // missing too.
        int number;
    } cases[] = {
        {dir / "gone", 53},
        {dir / "gone/deeper", 76},
    };
    for (const Case& c : cases) {
        messages.shown.clear();
        window.events.clear();
        EXPECT_EQ(List(c.folder, ScanMode::Files, true), Strings{""}) << c.folder;
        ASSERT_EQ(messages.shown.size(), 1u) << c.folder;
        EXPECT_EQ(messages.shown[0].text,
                  Message(c.number, Error(c.number).description(), c.folder));
        // The busy pointer was asked for but "pointer=11" is absent: the failure is met before it
        // is set, and only the reset happens.
        EXPECT_EQ(window.events, Strings{"pointer=0"}) << c.folder;
    }
}

TEST_F(FolderScanTest, VanishedEntryEndsItsFolderOnlyWithOneMessage) {
    Make({"X/a/a1.txt", "X/a/a2.txt", "X/a/inner/i.txt", "X/b.txt", "X/c/c1.txt"});
    g_listings[dir / "X/"] = {"a", "b.txt", "c"};
    // Sorted, this is a1.txt, a2.txt, gone.txt, inner. The files before the failure are kept,
    // "inner" is not reached, and the walk goes on with b.txt in the parent.
    g_listings[dir / "X/a/"] = {"inner", "a1.txt", "gone.txt", "a2.txt"};
    g_vanished.insert(dir / "X/a/gone.txt");

    // In name order a2.txt comes before gone.txt, inner after it.
    EXPECT_EQ(List(dir / "X"), Under({"X/a/a1.txt", "X/a/a2.txt", "X/b.txt", "X/c/c1.txt"}));
    ASSERT_EQ(messages.shown.size(), 1u);
    const test::ShownMessage& m = messages.shown[0];
    EXPECT_EQ(m.text,
              "エラーっス\r\n[53]\r\nファイルが見つかりません。\r\n" + (dir / "X/a/gone.txt"));
    EXPECT_EQ(m.title, "Harvelin");
    EXPECT_EQ(m.icon, MsgIcon::None);
    EXPECT_EQ(m.buttons, MsgButtons::Ok);
    // X/a itself stays in the folder list because it is added before its contents are read, while
    // X/a/inner is lost with the rest of that folder.
    EXPECT_EQ(List(dir / "X", ScanMode::Folders), Under({"X/a", "X/c"}));
}

TEST_F(FolderScanTest, UnstorableNamesFailTheirFolder) {
    Make({"X/bad1/before.txt", "X/bad1/later.txt", "X/ok.txt", "X/表.txt", "X/ﾌｧｲﾙ.txt", "X/bad2/",
          "X/bad3/", "X/bad4/"});
    g_listings[dir / "X/"] = {"bad1", "ok.txt", "bad2", "表.txt", "bad3", "ﾌｧｲﾙ.txt", "bad4"};
    // café.txt is scripted and not on disk. The expected message is 52 and not 53, so the name is
    // refused before its attributes are read. In name order before.txt precedes it and is kept,
    // and later.txt follows it and is lost.
    g_listings[dir / "X/bad1/"] = {"later.txt", "café.txt", "before.txt"};
    g_listings[dir / "X/bad2/"] = {"back\\slash.txt"};
    g_listings[dir / "X/bad3/"] = {"yen¥.txt"};
    g_listings[dir / "X/bad4/"] = {"\xff\xfe"};  // not even UTF-8

    EXPECT_EQ(List(dir / "X"), Under({"X/bad1/before.txt", "X/ok.txt", "X/表.txt", "X/ﾌｧｲﾙ.txt"}));
    // One message for each folder, naming the first name it could not store.
    ASSERT_EQ(messages.shown.size(), 4u);
    const Strings refused =
        Under({"X/bad1/café.txt", "X/bad2/back\\slash.txt", "X/bad3/yen¥.txt", "X/bad4/\xff\xfe"});
    for (size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(messages.shown[i].text, Message(52, Error(52).description(), refused[i]));
}

TEST_F(FolderScanTest, FolderThatCannotBeOpenedAddsNothingButIsReported) {
    Make({"X/locked/secret.txt", "X/open/o.txt", "X/f.txt"});
    // The table key needs the slash that opendir receives, while the message below names the
    // folder without it.
    g_refusedFolders.insert(dir / "X/locked/");
    Strings files = List(dir / "X");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, Under({"X/f.txt", "X/open/o.txt"}));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, Message(75, Error(75).description(), dir / "X/locked"));
}

// Links are followed, but each folder is entered once per scan, by the first
// path the walk meets it on: a loop, or a second link to a folder, adds nothing.
TEST_F(FolderScanTest, LinksAreFollowedButEachFolderIsEnteredOnce) {
    Make({"X/sub/s.txt", "X/other/o.txt", "X/top.txt"});
    fs::create_directory_symlink(dir / "X", dir / "X/sub/back");
    // The link "." leads to the folder that holds it, the shortest possible loop.
    fs::create_directory_symlink(".", dir / "X/sub/self");
    fs::create_directory_symlink(dir / "X/other", dir / "X/again");
    fs::create_symlink(dir / "X/top.txt", dir / "X/top-link.txt");

    Strings files = List(dir / "X");
    std::sort(files.begin(), files.end());
    // "again" sorts before "other" and leads to the same folder, so o.txt is listed under X/again
    // and X/other is then dropped, from the folder list as well.
    EXPECT_EQ(files, Under({"X/again/o.txt", "X/sub/s.txt", "X/top-link.txt", "X/top.txt"}));
    Strings folders = List(dir / "X", ScanMode::Folders);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, Under({"X/again", "X/sub"}));
    EXPECT_TRUE(messages.shown.empty());

    // The dropped folder itself reached through a link is a loop too.
    fs::create_directory_symlink(dir / "X", dir / "via");
    // The start folder counts as entered under its real identity, not its path. X/sub/back leads
    // to the same folder as "via" and adds nothing, leaving the same four files.
    files = List(dir / "via");
    EXPECT_EQ(files.size(), 4u);
}

// A chain of folders, each holding a file and two links to the next, has 2^N
// paths; the scan enters each of its N folders once.
TEST_F(FolderScanTest, ALinkFanIsScannedInTheSizeOfItsTree) {
    // The last level can be reached by 2^17 = 131072 paths, so a scan that entered a folder once
    // per path would return far more than the 18 files expected.
    constexpr int kLevels = 18;
    for (int level = 0; level < kLevels; ++level) {
        const std::string folder = dir / ("F/c" + std::to_string(level));
        Make({"F/c" + std::to_string(level) + "/data.txt"});
        if (level + 1 < kLevels) {
            for (const char* link : {"n1", "n2"})
                fs::create_directory_symlink("../c" + std::to_string(level + 1),
                                             folder + "/" + link);
        }
    }
    Strings files = List(dir / "F/c0");
    ASSERT_EQ(files.size(), static_cast<size_t>(kLevels));
    // "data.txt" sorts before "n1", so each level's file comes before the deeper ones. "n1" is met
    // before "n2", which makes the path of level 2 "F/c0/n1/n1/data.txt".
    std::string expected = dir / "F/c0/";
    for (int level = 0; level < kLevels; ++level) {
        EXPECT_EQ(files[static_cast<size_t>(level)], expected + "data.txt");
        expected += "n1/";
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(FolderScanTest, DanglingLinkIsAVanishedEntry) {
    Make({"X/d/", "X/keep.txt"});
    fs::create_symlink(dir / "nowhere", dir / "X/d/dangling");
    // A link without a target is not skipped quietly: it fails with 53 and ends its own folder,
    // while the parent's keep.txt is still listed.
    EXPECT_EQ(List(dir / "X"), Under({"X/keep.txt"}));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, Message(53, Error(53).description(), dir / "X/d/dangling"));
}

TEST_F(FolderScanTest, PipesAndDevicesAreNotListed) {
    Make({"X/f.txt"});
    ASSERT_EQ(::mkfifo((dir / "X/pipe").c_str(), 0600), 0);
    // The link is followed to a device, so it is left out for its target's kind and not for being
    // a link.
    fs::create_symlink("/dev/null", dir / "X/null");
    EXPECT_EQ(List(dir / "X"), Under({"X/f.txt"}));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(FolderScanTest, MoreThan65536FilesAreAllListed) {
    // Creating 70,000 real files takes seconds on a disk, so the listing is
    // scripted and every listed name stands for one real empty file.
    constexpr int kFiles = 70000;
    Make({"many/sub/", "stand-in"});
    Strings top{".", ".."};
    Strings sub;
    Strings expected;
    for (int i = 0; i < kFiles / 2; ++i)
        top.push_back("f" + std::to_string(i));
    // "sub" sorts after the names that begin with "f", so its files are expected after all of the
    // top folder's files.
    top.push_back("sub");
    for (int i = kFiles / 2; i < kFiles; ++i)
        sub.push_back("f" + std::to_string(i));
    // Lower-case letters and digits only: name order is byte order here.
    Strings topFiles(top.begin() + 2, top.end() - 1);
    // The names were made in number order, but by bytes "f10" comes before "f2", so the expected
    // lists need sorting too.
    std::sort(topFiles.begin(), topFiles.end());
    Strings subFiles = sub;
    std::sort(subFiles.begin(), subFiles.end());
    for (const std::string& name : topFiles)
        expected.push_back(dir / ("many/" + name));
    for (const std::string& name : subFiles)
        expected.push_back(dir / ("many/sub/" + name));
    g_listings[dir / "many/"] = top;
    g_listings[dir / "many/sub/"] = sub;
    // Only names that begin with "f" are redirected, so "sub" is still read as the real folder
    // made above.
    g_fileStandInPrefix = dir / "many/";
    g_fileStandIn = dir / "stand-in";

    EXPECT_EQ(List(dir / "many"), expected);
    EXPECT_TRUE(messages.shown.empty());
}

// Folders are listed ahead on worker threads, but the walk decides all: on 1,
// 2 and 8 threads each tree gives the same files, folders, boxes and pointer.
struct ThreadCase {
    const char* name;
    // Runs after the tables are cleared, since it may fill them as well as build the tree.
    std::function<void()> make;
    size_t boxes;  // the boxes the scan shows, whatever the threads
};

// The count given is the threads that list, the walking thread among them,
// whatever HARVELIN_THREADS says.
TEST_F(FolderScanTest, TheCountIsTheThreadsThatListTheWalkIncluded) {
    for (int a = 0; a < 40; ++a)
        for (int b = 0; b < 4; ++b)
            Make({"X/a" + std::to_string(a) + "/b" + std::to_string(b) + "/f.txt"});
    // The environment asks for 5 threads while the scans ask for 1, 2 and 8. The upper bound below
    // would catch the 1 and 2 thread scans using 5.
    test::ScopedThreads environment(5);
    Strings one;
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        g_listingThreads.clear();
        const Strings files =
            List(dir / "X", ScanMode::Files, false, RunOptions{.threads = threads});
        EXPECT_EQ(files.size(), 160u);
        if (threads == 1)
            one = files;
        EXPECT_EQ(files, one);
        // The number of threads seen is bounded and not exact, since a worker may get no folder to
        // open. The calling thread must be among them, so on one thread it is the only one.
        EXPECT_GE(g_listingThreads.size(), 1u);
        EXPECT_LE(g_listingThreads.size(), static_cast<size_t>(threads));
        EXPECT_EQ(g_listingThreads.count(std::this_thread::get_id()), 1u);
    }
}

TEST_F(FolderScanTest, EveryThreadCountGivesTheOneThreadWalk) {
    const std::string d = dir.path();
    const std::vector<ThreadCase> cases = {
        {"nested folders",
         [this] {
             for (int a = 0; a < 6; ++a)
                 for (int b = 0; b < 6; ++b)
                     for (int c = 0; c < 6; ++c)
                         Make({"X/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" +
                                   std::to_string(c) + "/f.txt",
                               "X/a" + std::to_string(a) + "/b" + std::to_string(b) + "/g" +
                                   std::to_string(c)});
         },
         0},
        {"a loop and a fan",
         [this, d] {
             Make({"X/a/in-a.txt", "X/m/in-m.txt", "X/z/deep/in-deep.txt", "X/z/in-z.txt"});
             // Reached first through a/: the walk enters z's folder there.
             fs::create_directory_symlink(d + "/X/z", d + "/X/a/to-z");
             fs::create_directory_symlink(d + "/X", d + "/X/m/back");
             // The link target is resolved from inside "deep", so it leads back to "deep" itself.
             fs::create_directory_symlink("../deep", d + "/X/z/deep/self-ish");
             for (int level = 0; level < 8; ++level) {
                 const std::string c = "X/m/c" + std::to_string(level);
                 Make({c + "/data.txt"});
                 if (level + 1 < 8) {
                     for (const char* link : {"n1", "n2"})
                         fs::create_directory_symlink("../c" + std::to_string(level + 1),
                                                      d + "/" + c + "/" + link);
                 }
             }
         },
         0},
        {"an unstorable name deep inside",
         [this] {
             // "z" sorts after café.txt, so lost.txt must not appear even if a worker has already
             // listed that folder. The sibling folder d is unaffected, so one box is expected.
             Make({"X/a/b/c/1.txt", "X/a/b/c/café.txt", "X/a/b/c/z/lost.txt", "X/a/b/d/kept.txt",
                   "X/a/b/e.txt", "X/b/also.txt"});
         },
         1},
        {"folders that cannot be opened or are gone",
         [this, d] {
             Make({"X/a/one.txt", "X/b/locked/secret.txt", "X/b/open/o.txt", "X/c/gone/g.txt",
                   "X/c/later/l.txt", "X/d/vanishing.txt", "X/d/after.txt", "X/e.txt"});
             // The three boxes are one each for the refused folder, the missing folder and the
             // vanished file. In X/d the vanished after.txt sorts first, so it ends that folder
             // before vanishing.txt.
             g_refusedFolders.insert(d + "/X/b/locked/");
             g_goneFolders.insert(d + "/X/c/gone/");
             g_vanished.insert(d + "/X/d/after.txt");
         },
         3},
        {"an empty folder", [this] { Make({"X/"}); }, 0},
        {"empty folders only",
         [this] {
             Make({"X/a/b/", "X/c/"});
         },
         0},
        {"more entries than are held ahead",
         [this, d] {
             // Each listed "f" name stands for one real empty file.
             Make({"stand-in"});
             // This gives 300 folders of 100 names, 30000 entries in total. Counting from 1000
             // keeps each number at four digits, so byte order and number order agree.
             for (int i = 0; i < 300; ++i) {
                 const std::string folder = "X/d" + std::to_string(1000 + i) + "/";
                 Make({folder});
                 Strings names;
                 for (int f = 0; f < 100; ++f)
                     names.push_back("f" + std::to_string(1000 + f));
                 g_listings[d + "/" + folder] = names;
             }
             g_fileStandInPrefix = d + "/X/";
             g_fileStandIn = d + "/stand-in";
         },
         0},
    };
    for (const ThreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "X");
        // Must come after the old tree is removed and before make, which would otherwise have its
        // new table entries cleared.
        SetUp();
        c.make();
        struct Outcome {
            Strings files, folders, boxes, pointer;
        };
        // Scans the same tree in both modes and keeps all that a user could notice: both lists,
        // the box texts in order and the pointer changes.
        auto scan = [&](int threads) {
            const RunOptions run{.threads = threads};
            Outcome o;
            messages.shown.clear();
            window.events.clear();
            o.files = List(dir / "X", ScanMode::Files, true, run);
            o.folders = List(dir / "X", ScanMode::Folders, true, run);
            for (const test::ShownMessage& m : messages.shown)
                o.boxes.push_back(m.text);
            o.pointer = window.events;
            return o;
        };
        const Outcome one = scan(1);
        // Each case's count is for one scan, and the two modes each report the same failures.
        EXPECT_EQ(one.boxes.size(), 2 * c.boxes);
        for (int n : {2, 8, MachineThreads()}) {
            SCOPED_TRACE(std::to_string(n) + " threads");
            // Thread timing varies from run to run, so each count is tried three times against the
            // one-thread outcome.
            for (int round = 0; round < 3; ++round) {
                Outcome got = scan(n);
                EXPECT_EQ(got.files, one.files);
                EXPECT_EQ(got.folders, one.folders);
                EXPECT_EQ(got.boxes, one.boxes);
                EXPECT_EQ(got.pointer, one.pointer);
            }
        }
    }
}

}  // namespace
}  // namespace harvelin
