#include "extractor.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace harvelin {
namespace {

using test::Answer;
using test::CancellingProgress;
using test::ExpectAdvancesInOrder;
using test::ExpectBarNeverGoesBack;
using test::Hex;
using test::OpenatFn;
using test::OpenatWithoutTmpfile;
using test::ReadBytes;
using test::RecordingProgress;
using test::RecordingWindow;
using test::ScopedSysCall;
using test::ScriptedMessages;
using test::ScriptedQuestion;
using test::StartHeldMidFile;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// ---- archive fixtures, byte by byte ----

void PutLE(std::string& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The key bytes for an ASCII password: reversed, then 40 spaces below 40 bytes.
std::string KeyFor(const std::string& password) {
    std::string text = password.empty() ? DefaultKey() : password;
    std::reverse(text.begin(), text.end());
    if (password.size() < 40)
        text += std::string(40, ' ');
    return text;
}

// The extractor deciphers larger blocks in pieces of whole multiples of 256
// key lengths, about 1 MiB, or one period when that is longer.
size_t PieceLength(size_t keyLength) {
    const size_t period = 256 * keyLength;
    return std::max<size_t>(1, (size_t{1} << 20) / period) * period;
}

std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

struct Entry {
    Entry(std::string storedName, std::string contents)
        : name(std::move(storedName)), data(std::move(contents)) {}
    Entry& WithSize(int32_t value) {
        size = value;
        return *this;
    }
    Entry& WithTimes(uint64_t c, uint64_t a, uint64_t w, uint32_t attr) {
        creation = c;
        access = a;
        write = w;
        attributes = attr;
        return *this;
    }

    std::string name;  // code page 932 bytes, "\" between parts
    std::string data;
    std::optional<int32_t> size;        // Size field when it should differ from data
    std::optional<int16_t> nameLength;  // NameLength field when it should differ from name
    uint64_t creation = 0;
    uint64_t access = 0;
    uint64_t write = 0;
    uint32_t attributes = 0;
};

struct Archive {
    std::string magic = "pack";
    int32_t reserved1 = 0;
    uint8_t version = 1;
    std::optional<int32_t> entryCount;
    int32_t flags = 0;
    int32_t reserved2 = 0;
    std::string key;  // enciphers every block when flags has bit 0
    std::vector<Entry> entries;

    std::string Bytes() const {
        std::string out = magic;
        PutLE(out, static_cast<uint32_t>(reserved1), 4);
        out.push_back(static_cast<char>(version));
        PutLE(out, static_cast<uint32_t>(entryCount.value_or(static_cast<int32_t>(entries.size()))),
              4);
        PutLE(out, static_cast<uint32_t>(flags), 4);
        PutLE(out, static_cast<uint32_t>(reserved2), 4);
        for (const Entry& e : entries) {
            PutLE(out,
                  static_cast<uint16_t>(e.nameLength.value_or(static_cast<int16_t>(e.name.size()))),
                  2);
            out += e.name;
            PutLE(out, static_cast<uint32_t>(e.size.value_or(static_cast<int32_t>(e.data.size()))),
                  4);
            PutLE(out, e.creation, 8);
            PutLE(out, e.access, 8);
            PutLE(out, e.write, 8);
            PutLE(out, e.attributes, 4);
        }
        for (const Entry& e : entries)
            out += (flags & 1) && !e.data.empty() ? test::ReferenceEncipher(e.data, key) : e.data;
        return out;
    }
};

// ---- one restore into a fresh folder ----

// The destination sits one level inside the temporary folder, so anything a
// stored name writes above it shows up in the temporary folder's listing.
struct Restore {
    TempDir tmp;
    std::string archive = tmp / "archive.pac";
    std::string dest = tmp / "outer/dest";
    RecordingWindow window;
    ScriptedMessages messages;
    ScriptedQuestion question;
    AnswerVariables answers;
    RecordingProgress progress;
    RunOptions run;

    Restore() { fs::create_directories(dest); }

    int32_t Run(const std::string& bytes, const std::string& password = "",
                bool withProgress = true) {
        WriteBytes(archive, bytes);
        return RunOnFile(password, withProgress);
    }
    int32_t RunOnFile(const std::string& password = "", bool withProgress = true) {
        std::string destination = dest;
        return ExtractArchive(window, messages, question, answers, archive, destination,
                              withProgress ? &progress : nullptr, password, nullptr, nullptr,
                              nullptr, run);
    }
    std::string At(const std::string& relative) const { return dest + "/" + relative; }

    // Every path below `root`, folders with a trailing "/", sorted.
    static std::vector<std::string> Tree(const std::string& root) {
        std::vector<std::string> out;
        for (auto it = fs::recursive_directory_iterator(root);
             it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = fs::relative(it->path(), root).string();
            out.push_back(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> DestTree() const { return Tree(dest); }
    // The temporary folder outside the destination must never gain anything.
    void ExpectNothingOutsideDest() const {
        std::vector<std::string> outside;
        for (const std::string& rel : Tree(tmp.path())) {
            if (rel.rfind("outer/dest/", 0) != 0 || rel == "outer/dest/")
                outside.push_back(rel);
        }
        EXPECT_EQ(outside, (std::vector<std::string>{"archive.pac", "outer/", "outer/dest/"}))
            << "outside the destination";
    }
    // The protocol of every exit: enabled again with the default pointer.
    void ExpectWindowRestored() const {
        ASSERT_GE(window.events.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(window.events.begin(), window.events.begin() + 3),
                  (std::vector<std::string>{"enabled=0", "pointer=11", "repaint"}));
        EXPECT_EQ(std::vector<std::string>(window.events.end() - 2, window.events.end()),
                  (std::vector<std::string>{"pointer=0", "enabled=1"}));
        EXPECT_TRUE(window.enabled);
        EXPECT_EQ(window.pointer, BusyWindow::Pointer::Default);
    }
};

bool Exists(const std::string& path) {
    return fs::exists(fs::symlink_status(path));
}

// ---- header refusals and acceptance ----

TEST(ExtractorHeader, RefusedHeadersShowOneBoxAndCreateNothing) {
    struct Case {
        const char* what;
        Archive archive;
        bool refused;
    };
    Entry one{"a.txt", "abc"};
    auto with = [&](auto change) {
        Archive a;
        a.entries = {one};
        change(a);
        return a;
    };
    const Case cases[] = {
        {"Magic Pack", with([](Archive& a) { a.magic = "Pack"; }), true},
        {"Magic PACK", with([](Archive& a) { a.magic = "PACK"; }), true},
        {"Reserved1 1", with([](Archive& a) { a.reserved1 = 1; }), true},
        {"FormatVersion 0", with([](Archive& a) { a.version = 0; }), true},
        {"EntryCount 0", with([](Archive& a) { a.entryCount = 0; }), true},
        {"EntryCount -1", with([](Archive& a) { a.entryCount = -1; }), true},
        {"FormatVersion 7", with([](Archive& a) { a.version = 7; }), false},
        {"Reserved2 and high option bits", with([](Archive& a) {
             a.reserved2 = 0x12345678;
             a.flags = 0x7FFFFFFC;
         }),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        int32_t result = r.Run(c.archive.Bytes());
        r.ExpectWindowRestored();
        if (!c.refused) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(ReadBytes(r.At("a.txt")), "abc");
            EXPECT_TRUE(r.messages.shown.empty());
            continue;
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(r.messages.shown.size(), 1u);
        EXPECT_EQ(r.messages.shown[0].text, "ファイル形式が違います。");
        EXPECT_EQ(r.messages.shown[0].title, "Harvelin");
        EXPECT_EQ(r.messages.shown[0].icon, MsgIcon::Exclamation);
        EXPECT_EQ(r.messages.shown[0].buttons, MsgButtons::Ok);
        EXPECT_TRUE(r.DestTree().empty());
        EXPECT_TRUE(r.progress.events.empty()) << "the bar is untouched by a format error";
        EXPECT_EQ(r.window.events.size(), 5u);
    }
}

int RefusingOpen(const char*, int, mode_t) {
    errno = EACCES;
    return -1;
}
ssize_t FailingRead(int, void*, size_t) {
    errno = EIO;
    return -1;
}

// A file too short for a header reads, so it is of the wrong format; one that
// cannot be opened or read is named with its own failure instead.
TEST(ExtractorHeader, ShortFilesAreFormatErrorsAndUnreadableOnesTheirOwnFailure) {
    for (const std::string& bytes : {std::string(), Hex("70 61 63 6B 00 00 00 00 01 01")}) {
        SCOPED_TRACE(bytes.size());
        Restore r;
        WriteBytes(r.archive, bytes);
        EXPECT_EQ(r.RunOnFile(), 0);
        ASSERT_EQ(r.messages.shown.size(), 1u);
        EXPECT_EQ(r.messages.shown[0].text, "ファイル形式が違います。");
        EXPECT_TRUE(r.DestTree().empty());
        r.ExpectWindowRestored();
    }

    enum class Make { Nothing, Folder, Fifo, Refused, ReadFails };
    struct Case {
        const char* what;
        Make make;
        int number;
    } cases[] = {
        {"missing file", Make::Nothing, 53},
        {"a folder", Make::Folder, 75},
        {"a fifo", Make::Fifo, 75},
        {"no permission", Make::Refused, 75},
        {"a failing read", Make::ReadFails, 57},
    };
    Archive a;
    a.entries = {{"a.txt", "abc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        if (c.make == Make::Folder)
            fs::create_directory(r.archive);
        if (c.make == Make::Fifo) {
            ASSERT_EQ(::mkfifo(r.archive.c_str(), 0600), 0);
        }
        if (c.make == Make::Refused || c.make == Make::ReadFails)
            WriteBytes(r.archive, a.Bytes());
        int32_t result;
        {
            std::optional<ScopedSysCall<int (*)(const char*, int, mode_t)>> open;
            std::optional<ScopedSysCall<ssize_t (*)(int, void*, size_t)>> read;
            if (c.make == Make::Refused)
                open.emplace(&platform::SysCallTable::open, &RefusingOpen);
            if (c.make == Make::ReadFails)
                read.emplace(&platform::SysCallTable::read, &FailingRead);
            result = r.RunOnFile();
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(r.messages.shown.size(), 1u);
        EXPECT_EQ(r.messages.shown[0].text, Error(c.number).description() + "\r\n" + r.archive);
        EXPECT_EQ(r.messages.shown[0].title, "エラー番号 " + std::to_string(c.number));
        EXPECT_EQ(r.messages.shown[0].icon, MsgIcon::Exclamation);
        EXPECT_TRUE(r.DestTree().empty());
        r.ExpectWindowRestored();
    }
}

// What the command line hears of each entry: written, passed by, or failed
// with the failure that kept it out, in directory order as it happens.
class RecordingReport : public RestoreReport {
  public:
    void Restored(size_t i, const std::string& name) override {
        events.push_back("restored " + std::to_string(i) + " " + name);
    }
    void Skipped(size_t i, const std::string& name) override {
        events.push_back("skipped " + std::to_string(i) + " " + name);
    }
    void Failed(size_t i, const std::string& name, const Error& error) override {
        events.push_back("failed " + std::to_string(i) + " " + name + " " +
                         std::to_string(error.number()) + " " + error.reason());
    }
    void Stopped(const Error& error) override {
        events.push_back("stopped " + std::to_string(error.number()) + " " + error.path());
    }
    std::vector<std::string> events;
};

TEST(ExtractorReport, TellsEachEntrysOutcomeAndWhatStoppedARun) {
    Restore r;
    WriteBytes(r.At("kept.txt"), "old");
    WriteBytes(r.At("ro.txt"), "old");
    fs::permissions(r.At("ro.txt"), fs::perms::owner_write, fs::perm_options::remove);
    WriteBytes(r.At("file"), "a file where a folder is wanted");
    r.question.script = {
        {Answer::No, ""}, {Answer::YesWithNewName, "other.txt"}, {Answer::Yes, ""}};
    Archive a;
    a.entries = {{"a.txt", "alpha"},
                 {"..\\evil", "x"},
                 {"kept.txt", "new"},
                 {"kept.txt", "renamed"},
                 {"ro.txt", "new"},
                 {"file\\in.txt", "x"},
                 Entry("cut.bin", "").WithSize(100)};
    WriteBytes(r.archive, a.Bytes());
    RecordingReport report;
    std::string destination = r.dest;
    EXPECT_EQ(ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive, destination,
                             nullptr, "", nullptr, &report),
              0);
    // cut.bin's block lies past the archive's end.
    EXPECT_EQ(report.events, (std::vector<std::string>{
                                 "restored 0 a.txt",
                                 "failed 1 ..\\evil 52 ",
                                 "skipped 2 kept.txt",
                                 "restored 3 kept.txt",
                                 "failed 4 ro.txt 75 the existing file is read-only",
                                 "failed 5 file\\in.txt 76 Not a directory",
                                 "failed 6 cut.bin 62 ",
                             }));
    EXPECT_EQ(ReadBytes(r.At("other.txt")), "renamed");
    EXPECT_TRUE(r.messages.shown.empty()) << "the window still shows only the result box";

    // A directory cut short stops the run before the first entry.
    Restore cut;
    RecordingReport stopped;
    Archive three;
    three.entryCount = 3;
    three.entries = {{"a.txt", "alpha"}};
    WriteBytes(cut.archive, three.Bytes());
    destination = cut.dest;
    EXPECT_EQ(ExtractArchive(cut.window, cut.messages, cut.question, cut.answers, cut.archive,
                             destination, nullptr, "", nullptr, &stopped),
              0);
    EXPECT_EQ(stopped.events, (std::vector<std::string>{"stopped 62 "}));
}

// ---- the plain run ----

TEST(Extractor, DestinationWithOrWithoutTrailingSlash) {
    for (const char* suffix : {"", "/"}) {
        SCOPED_TRACE(std::string("suffix '") + suffix + "'");
        Restore r;
        Archive a;
        a.entries = {{"sub\\a.txt", "alpha"}, {"b.txt", "beta"}};
        WriteBytes(r.archive, a.Bytes());
        std::string destination = r.dest + suffix;
        EXPECT_EQ(ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive,
                                 destination, &r.progress, ""),
                  1);
        EXPECT_EQ(destination, r.dest + "/");
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"b.txt", "sub/", "sub/a.txt"}));
        EXPECT_EQ(ReadBytes(r.At("sub/a.txt")), "alpha");
        EXPECT_EQ(ReadBytes(r.At("b.txt")), "beta");
        EXPECT_TRUE(r.messages.shown.empty());
        r.ExpectWindowRestored();
    }
}

TEST(Extractor, EmptyAndNegativeSizesGiveEmptyFilesAndConsumeNothing) {
    Restore r;
    Archive a;
    a.entries = {
        {"e.txt", ""}, {"f.txt", "xyz"}, Entry("g.txt", "").WithSize(-5), {"h.txt", "tail"}};
    EXPECT_EQ(r.Run(a.Bytes()), 1);
    EXPECT_EQ(ReadBytes(r.At("e.txt")), "");
    EXPECT_EQ(ReadBytes(r.At("f.txt")), "xyz");
    EXPECT_EQ(ReadBytes(r.At("g.txt")), "");
    EXPECT_EQ(ReadBytes(r.At("h.txt")), "tail");
}

TEST(Extractor, EncipheredBlocksUseThePasswordOrTheDefaultKey) {
    struct Case {
        const char* what;
        std::string packedWith;  // password at packing ("" = default key)
        std::string restoredWith;
        bool sameBytes;
    };
    const Case cases[] = {
        {"empty password, default key", "", "", true},
        {"short password", "abc", "abc", true},
        {"password of 45 bytes, no spaces", std::string(45, 'k'), std::string(45, 'k'), true},
        {"wrong password: wrong bytes, no failure", "abc", "abd", false},
    };
    // Long enough to wrap the key; each block starts its own key stream.
    std::string first(200, '\0'), second = "second block";
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<char>(i * 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        Archive a;
        a.flags = OptionCipher;
        a.key = KeyFor(c.packedWith);
        a.entries = {{"one.bin", first}, {"empty.bin", ""}, {"two.txt", second}};
        EXPECT_EQ(r.Run(a.Bytes(), c.restoredWith), 1);
        EXPECT_EQ(ReadBytes(r.At("empty.bin")), "");
        std::string one = ReadBytes(r.At("one.bin"));
        std::string two = ReadBytes(r.At("two.txt"));
        EXPECT_EQ(one.size(), first.size());
        EXPECT_EQ(two.size(), second.size());
        EXPECT_EQ(one == first && two == second, c.sameBytes);
    }
}

// ---- folders ----

std::vector<std::string>* g_mkdirs = nullptr;
// Records the full path of every folder made, from the descriptor it is made in.
int RecordingMkdirat(int dirfd, const char* name, mode_t mode) {
    char link[64], at[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = ::readlink(link, at, sizeof at - 1);
    g_mkdirs->push_back(std::string(at, n > 0 ? static_cast<size_t>(n) : 0) + "/" + name + "/");
    return ::mkdirat(dirfd, name, mode);
}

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
        ScopedSysCall swap(&platform::SysCallTable::mkdirat, &RecordingMkdirat);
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
        ScopedSysCall swap(&platform::SysCallTable::mkdirat, &RecordingMkdirat);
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
            if (::mkdir(path.c_str(), 0777) == 0)
                continue;
            EXPECT_TRUE(errno == EEXIST || errno == ENOENT || errno == ENOTDIR) << path;
            latest = errno == EEXIST ? kErrPathFileAccess : kErrPathNotFound;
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
            std::optional<ScopedSysCall<long (*)(int, const char*, struct open_how*, size_t)>>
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

// ---- existing files and the question ----

TEST(ExtractorOverwrite, EveryRowOfTheOutcomeTable) {
    struct Case {
        const char* what;
        bool yesToAll, noToAll;  // standing before the run
        std::vector<std::pair<Answer, std::string>> script;
        std::vector<std::string> asked;  // relative to the destination
        std::map<std::string, std::string> files;
    };
    const std::string oldA = "old a", oldB = "old b, longer than what replaces it";
    const Case cases[] = {
        {"Yes to all standing",
         true,
         false,
         {},
         {},
         {{"sub/a.txt", "new a"}, {"b.txt", "nb"}, {"c.txt", "new c"}}},
        {"No to all standing", false, true, {}, {}, {{"sub/a.txt", oldA}, {"b.txt", oldB}}},
        {"Yes, Yes",
         false,
         false,
         {{Answer::Yes, ""}, {Answer::Yes, ""}},
         {"sub/a.txt", "b.txt"},
         {{"sub/a.txt", "new a"}, {"b.txt", "nb"}, {"c.txt", "new c"}}},
        {"Yes under the typed name",
         false,
         false,
         {{Answer::YesWithNewName, "new.txt"}, {Answer::Yes, ""}},
         {"sub/a.txt", "b.txt"},
         {{"sub/a.txt", oldA}, {"new.txt", "new a"}, {"b.txt", "nb"}, {"c.txt", "new c"}}},
        {"Yes under a typed name with folders",
         false,
         false,
         {{Answer::YesWithNewName, "sub/renamed.txt"}, {Answer::No, ""}},
         {"sub/a.txt", "b.txt"},
         {{"sub/a.txt", oldA}, {"sub/renamed.txt", "new a"}, {"b.txt", oldB}, {"c.txt", "new c"}}},
        {"Yes to all",
         false,
         false,
         {{Answer::YesToAll, ""}},
         {"sub/a.txt"},
         {{"sub/a.txt", "new a"}, {"b.txt", "nb"}, {"c.txt", "new c"}}},
        {"No, No",
         false,
         false,
         {{Answer::No, ""}, {Answer::No, ""}},
         {"sub/a.txt", "b.txt"},
         {{"sub/a.txt", oldA}, {"b.txt", oldB}, {"c.txt", "new c"}}},
        {"No, Yes",
         false,
         false,
         {{Answer::No, ""}, {Answer::Yes, ""}},
         {"sub/a.txt", "b.txt"},
         {{"sub/a.txt", oldA}, {"b.txt", "nb"}, {"c.txt", "new c"}}},
        {"No to all",
         false,
         false,
         {{Answer::NoToAll, ""}},
         {"sub/a.txt"},
         {{"sub/a.txt", oldA}, {"b.txt", oldB}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        fs::create_directory(r.At("sub"));
        WriteBytes(r.At("sub/a.txt"), oldA);
        WriteBytes(r.At("b.txt"), oldB);
        r.answers.YesToAll = c.yesToAll;
        r.answers.NoToAll = c.noToAll;
        for (const auto& step : c.script)
            r.question.script.push_back(step);
        Archive a;
        a.entries = {{"sub\\a.txt", "new a"}, {"b.txt", "nb"}, {"c.txt", "new c"}};
        EXPECT_EQ(r.Run(a.Bytes()), 1);

        std::vector<std::string> asked;
        for (const auto& rel : c.asked)
            asked.push_back(r.At(rel));
        EXPECT_EQ(r.question.asked, asked);
        for (bool useNewName : r.question.useNewNameAtAsk)
            EXPECT_FALSE(useNewName);
        EXPECT_TRUE(r.question.script.empty());
        std::vector<std::string> tree;
        for (const auto& [rel, contents] : c.files) {
            tree.push_back(rel);
            EXPECT_EQ(ReadBytes(r.At(rel)), contents) << rel;
        }
        tree.push_back("sub/");
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(r.DestTree(), tree) << "no temporary file is left behind";
    }
}

// A folder the run made held nothing before, but what the run itself wrote
// there is an existing file all the same: asked about, never taken over.
TEST(ExtractorOverwrite, FilesTheRunWroteInFoldersItMadeAreAskedAbout) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<std::pair<Answer, std::string>> script;
        std::vector<std::string> asked;
        std::string path, contents;
    };
    const Case cases[] = {
        {"a name stored twice",
         {{"new\\a.txt", "first"}, {"new\\a.txt", "second"}},
         {{Answer::No, ""}},
         {"new/a.txt"},
         "new/a.txt",
         "first"},
        {"a name stored twice, once with \"/\"",
         {{"new\\a.txt", "first"}, {"new/a.txt", "second"}},
         {{Answer::Yes, ""}},
         {"new/a.txt"},
         "new/a.txt",
         "second"},
        {"a name typed into a made folder",
         {{"top.txt", "typed"}, {"new\\b.txt", "stored"}},
         {{Answer::YesWithNewName, "new/b.txt"}, {Answer::No, ""}},
         {"top.txt", "new/b.txt"},
         "new/b.txt",
         "typed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        WriteBytes(r.At("top.txt"), "old top");
        for (const auto& step : c.script)
            r.question.script.push_back(step);
        Archive a;
        a.entries = c.entries;
        EXPECT_EQ(r.Run(a.Bytes()), 1);
        std::vector<std::string> asked;
        for (const auto& rel : c.asked)
            asked.push_back(r.At(rel));
        EXPECT_EQ(r.question.asked, asked);
        EXPECT_EQ(ReadBytes(r.At(c.path)), c.contents);
    }
}

TEST(ExtractorOverwrite, ReadOnlyTargetsAreKept) {
    for (bool standingYesToAll : {false, true}) {
        SCOPED_TRACE(standingYesToAll ? "Yes to all standing" : "answered Yes");
        Restore r;
        WriteBytes(r.At("ro.txt"), "old");
        ::chmod(r.At("ro.txt").c_str(), 0444);
        r.answers.YesToAll = standingYesToAll;
        if (!standingYesToAll)
            r.question.script.push_back({Answer::Yes, ""});
        Archive a;
        a.entries = {{"ro.txt", "new contents"}, {"next.txt", "next"}};
        EXPECT_EQ(r.Run(a.Bytes()), 0);
        EXPECT_EQ(ReadBytes(r.At("ro.txt")), "old");
        EXPECT_EQ(ReadBytes(r.At("next.txt")), "next") << "the later block stays aligned";
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"next.txt", "ro.txt"}));
        r.ExpectWindowRestored();
    }
}

ssize_t NoSpaceCopy(int, off_t*, int, off_t*, size_t, unsigned) {
    errno = ENOSPC;
    return -1;
}
ssize_t NoSpaceWrite(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

TEST(ExtractorOverwrite, DiskFullKeepsTheOldFileAndLeavesNoPartialFile) {
    for (bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered, through write" : "plain, through copy_file_range");
        Restore r;
        WriteBytes(r.At("keep.txt"), "the old contents");
        r.answers.YesToAll = true;
        Archive a;
        a.flags = enciphered ? OptionCipher : 0;
        a.key = KeyFor("");
        a.entries = {{"keep.txt", std::string(5000, 'n')}, {"new.txt", "fresh"}, {"e.txt", ""}};
        WriteBytes(r.archive, a.Bytes());
        RecordingReport report;
        std::string destination = r.dest;
        int32_t result;
        {
            ScopedSysCall copy(&platform::SysCallTable::copy_file_range, &NoSpaceCopy);
            ScopedSysCall write(&platform::SysCallTable::write, &NoSpaceWrite);
            result = ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive,
                                    destination, nullptr, "", nullptr, &report);
        }
        EXPECT_EQ(result, 0);
        // Each entry that could not be written is told with the system's reason.
        EXPECT_EQ(report.events, (std::vector<std::string>{
                                     "failed 0 keep.txt 61 No space left on device",
                                     "failed 1 new.txt 61 No space left on device",
                                     "restored 2 e.txt",
                                 }));
        EXPECT_EQ(ReadBytes(r.At("keep.txt")), "the old contents");
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"e.txt", "keep.txt"}))
            << "the new file's partial copy and the temporary file are removed";
    }
}

// Without stored attributes a replacement keeps the old file's permission
// bits, and its owner and group where the process may set them; with them,
// the stored attributes decide as for a new file.
TEST(ExtractorOverwrite, AReplacementKeepsTheOldModeAndOwnerWithoutStoredAttributes) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        mode_t mode;
        bool withTimes;
        bool tmpfile;
    };
    const Case cases[] = {
        {"private file", 0600, false, true},
        {"group readable, named stand-in", 0640, false, false},
        {"executable", 0755, false, true},
        {"stored attributes decide", 0600, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        WriteBytes(r.At("f.txt"), "old");
        ASSERT_EQ(::chmod(r.At("f.txt").c_str(), c.mode), 0);
        if (root) {
            ASSERT_EQ(::chown(r.At("f.txt").c_str(), 65534, 65534), 0);
        }
        r.answers.YesToAll = true;
        Archive a;
        a.flags = c.withTimes ? OptionTimes : 0;
        a.entries = {Entry("f.txt", "new").WithTimes(0, 0, 0, 0x20)};
        {
            std::optional<ScopedSysCall<OpenatFn>> named;
            if (!c.tmpfile)
                named.emplace(&platform::SysCallTable::openat, &OpenatWithoutTmpfile);
            EXPECT_EQ(r.Run(a.Bytes()), 1);
        }
        EXPECT_EQ(ReadBytes(r.At("f.txt")), "new");
        struct stat st {};
        ASSERT_EQ(::stat(r.At("f.txt").c_str(), &st), 0);
        if (c.withTimes) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
            EXPECT_EQ(st.st_uid, ::geteuid());
        } else {
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            if (root) {
                EXPECT_EQ(st.st_uid, 65534u);
                EXPECT_EQ(st.st_gid, 65534u);
            }
        }
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"f.txt"}));
    }
}

// Any name the file system takes can be written and replaced: the temporary
// name never grows with the target's.
TEST(ExtractorOverwrite, TheLongestNamesAreWrittenAndReplaced) {
    const std::string longest(251, 'n');
    const std::string name = longest + ".txt";  // 255 bytes
    for (bool tmpfile : {true, false}) {
        SCOPED_TRACE(tmpfile ? "unnamed file" : "named stand-in");
        Restore r;
        fs::create_directory(r.At("d"));
        WriteBytes(r.At("d/" + name), "old");
        r.answers.YesToAll = true;
        Archive a;
        a.entries = {{"d\\" + name, "replaced"}, {name, "new"}};
        {
            std::optional<ScopedSysCall<OpenatFn>> named;
            if (!tmpfile)
                named.emplace(&platform::SysCallTable::openat, &OpenatWithoutTmpfile);
            EXPECT_EQ(r.Run(a.Bytes()), 1);
        }
        EXPECT_EQ(ReadBytes(r.At("d/" + name)), "replaced");
        EXPECT_EQ(ReadBytes(r.At(name)), "new");
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"d/", "d/" + name, name}));
    }
}

// ---- a run that is stopped ----

// A restore stopped in the middle of a file leaves nothing under any name:
// neither a file cut short nor a temporary file; a file being replaced keeps
// its old contents. A named stand-in cannot outlive SIGKILL, but SIGINT,
// SIGTERM and SIGHUP remove it before the process ends as the signal asks.
// Named in batches, the complete file before it waits unnamed with its batch
// and goes too.
TEST(ExtractorStopped, AStoppedRunLeavesNothingUnderAnyName) {
    struct Case {
        const char* what;
        bool tmpfile;
        int signal;
        bool replacing;
        Durability durability;
    };
    const Case cases[] = {
        {"new file, killed", true, SIGKILL, false, Durability::Off},
        {"replacement, killed", true, SIGKILL, true, Durability::Off},
        {"new file, named stand-in, SIGTERM", false, SIGTERM, false, Durability::Off},
        {"replacement, named stand-in, SIGINT", false, SIGINT, true, Durability::Off},
        {"new file, named stand-in, SIGHUP", false, SIGHUP, false, Durability::Off},
        {"durable new file, killed", true, SIGKILL, false, Durability::On},
        {"durable replacement, killed", true, SIGKILL, true, Durability::On},
        {"durable new file, named stand-in, SIGTERM", false, SIGTERM, false, Durability::On},
        {"durable replacement, named stand-in, SIGINT", false, SIGINT, true, Durability::On},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        r.run.durability = c.durability;
        fs::create_directory(r.At("sub"));
        if (c.replacing)
            WriteBytes(r.At("sub/big.bin"), "old contents");
        Archive a;
        a.entries = {{"sub\\done.txt", "done"}, {"sub\\big.bin", RandomBytes(300000, 5)}};
        WriteBytes(r.archive, a.Bytes());
        const pid_t child = StartHeldMidFile(!c.tmpfile, [&] {
            r.answers.YesToAll = true;
            r.RunOnFile();
        });
        ASSERT_GT(child, 0) << "the child reached the file";
        if (!c.tmpfile) {
            bool named = false;
            for (const auto& e : fs::directory_iterator(r.At("sub")))
                named |= e.path().filename().string().rfind(".hv", 0) == 0;
            EXPECT_TRUE(named) << "the stand-in is there while the file is written";
        }
        ::kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        std::vector<std::string> tree{"sub/"};
        if (c.durability == Durability::Off)
            tree.push_back("sub/done.txt");
        if (c.replacing) {
            tree.push_back("sub/big.bin");
            EXPECT_EQ(ReadBytes(r.At("sub/big.bin")), "old contents");
        }
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(r.DestTree(), tree);
    }
}

// ---- times and attributes ----

uint64_t FileTimeOf(const struct timespec& ts) {
    return platform::TimespecToFileTime(ts);
}

// Times and attributes go to the open file, not to a path the kernel walks
// again (and that might name another file by then).
int g_pathStamps = 0;
int FailingUtimensat(int, const char*, const struct timespec*, int) {
    ++g_pathStamps;
    errno = EPERM;
    return -1;
}
int FailingChmod(const char*, mode_t) {
    ++g_pathStamps;
    errno = EPERM;
    return -1;
}

TEST(ExtractorTimes, AppliedOnlyWhenTheArchiveCarriesThem) {
    ScopedSysCall utimensat(&platform::SysCallTable::utimensat, &FailingUtimensat);
    ScopedSysCall chmod(&platform::SysCallTable::chmod, &FailingChmod);
    g_pathStamps = 0;
    const uint64_t access = platform::kTicksTo1970 + 15000000000000000ULL + 1234567;
    const uint64_t write = platform::kTicksTo1970 + 14000000000000000ULL + 7654321;
    for (bool withTimes : {false, true}) {
        SCOPED_TRACE(withTimes ? "OptionTimes set" : "OptionTimes clear");
        Restore r;
        Archive a;
        a.flags = withTimes ? OptionTimes : 0;
        // The fields hold values even with the bit clear, to show they are ignored.
        a.entries = {Entry("ro.txt", "read only").WithTimes(write, access, write, 0x21),
                     Entry("rw.txt", "writable").WithTimes(write, access, write, 0x20),
                     Entry("empty.txt", "").WithTimes(write, access, write, 0x21)};
        EXPECT_EQ(r.Run(a.Bytes()), 1);
        for (const char* name : {"ro.txt", "rw.txt", "empty.txt"}) {
            SCOPED_TRACE(name);
            struct stat st {};
            ASSERT_EQ(::stat(r.At(name).c_str(), &st), 0);
            bool readOnly = std::string(name) != "rw.txt";
            if (withTimes) {
                EXPECT_EQ(FileTimeOf(st.st_mtim), write);
                EXPECT_EQ(FileTimeOf(st.st_atim), access);
                EXPECT_EQ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0, readOnly);
            } else {
                EXPECT_NE(FileTimeOf(st.st_mtim), write);
                EXPECT_NE(st.st_mode & S_IWUSR, 0u);
            }
        }
        EXPECT_EQ(ReadBytes(r.At("ro.txt")), "read only");
    }
    EXPECT_EQ(g_pathStamps, 0);
}

// ---- progress ----

TEST(ExtractorProgress, FourEntriesAndTwoHundred) {
    {
        Restore r;
        Archive a;
        for (int i = 0; i < 4; ++i)
            a.entries.push_back({"f" + std::to_string(i), "x"});
        EXPECT_EQ(r.Run(a.Bytes()), 1);
        EXPECT_EQ(r.progress.events,
                  (std::vector<std::string>{"value=0", "max=100", "min=0", "value=25", "value=50",
                                            "value=75", "value=100", "value=0"}));
        EXPECT_EQ(r.window.repaints, 1 + 4);
    }
    {
        Restore r;
        Archive a;
        for (int i = 0; i < 200; ++i)
            a.entries.push_back({"f" + std::to_string(i), ""});
        EXPECT_EQ(r.Run(a.Bytes()), 1);
        // Entries 1, 3, ..., 199 reach k - 0.5 for k = 1..100; halves go to the even side.
        std::vector<float> expected{0};
        for (int k = 1; k <= 100; ++k)
            expected.push_back(static_cast<float>((k - 1) % 2 == 0 ? k - 1 : k));
        expected.push_back(0);
        EXPECT_EQ(r.progress.values, expected);
        EXPECT_EQ(r.window.repaints, 1 + 100);
    }
}

TEST(ExtractorProgress, MoreEntriesThanSixteenBitsRestore) {
    Restore r;
    Archive a;
    const int count = 40000;
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "d%02d\\f%05d", i / 1000, i);
        a.entries.push_back({name, i % 1000 == 0 ? "block" : ""});
    }
    EXPECT_EQ(r.Run(a.Bytes()), 1);
    // Once per whole percent: 0, 1, ..., 99 at entries 1, 401, ..., then 0 at the end.
    std::vector<float> expected{0};
    for (int k = 0; k < 100; ++k)
        expected.push_back(static_cast<float>(k));
    expected.push_back(0);
    EXPECT_EQ(r.progress.values, expected);
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(r.dest))
        files += e.is_regular_file();
    EXPECT_EQ(files, static_cast<size_t>(count));
    EXPECT_EQ(ReadBytes(r.At("d39/f39000")), "block");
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

TEST(ExtractorCrafted, CutShortArchivesAreNeverASuccess) {
    Archive two;
    two.entries = {{"a.txt", "abc"}, {"b.txt", "0123456789"}};
    const std::string whole = two.Bytes();
    const size_t dataOffset = whole.size() - 13;
    struct Case {
        const char* what;
        std::string bytes;
        std::map<std::string, std::string> mayExist;  // true contents, if written at all
    };
    auto craft = [](auto change) {
        Archive a;
        a.entries = {{"a.txt", "abc"}, {"b.txt", "0123456789"}};
        change(a);
        return a.Bytes();
    };
    const Case cases[] = {
        {"directory ends inside the second entry", whole.substr(0, 21 + 39 + 10), {}},
        {"directory ends after the header", whole.substr(0, 21), {}},
        {"last block ends early", whole.substr(0, whole.size() - 3), {{"a.txt", "abc"}}},
        {"no blocks at all", whole.substr(0, dataOffset), {}},
        {"EntryCount huge on a tiny file",
         craft([](Archive& a) { a.entryCount = 0x7FFFFFFF; }),
         {}},
        {"EntryCount one more than stored", craft([](Archive& a) { a.entryCount = 3; }), {}},
        {"negative NameLength", craft([](Archive& a) { a.entries[1].nameLength = -1; }), {}},
        {"NameLength beyond the file",
         craft([](Archive& a) { a.entries[1].nameLength = 32767; }),
         {}},
        {"Size huge", craft([](Archive& a) { a.entries[0].size = 0x7FFFFFFF; }), {}},
        {"Size one more than there is",
         craft([](Archive& a) { a.entries[1].size = 11; }),
         {{"a.txt", "abc"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        EXPECT_EQ(r.Run(c.bytes), 0);
        r.ExpectNothingOutsideDest();
        for (const std::string& rel : r.DestTree()) {
            auto it = c.mayExist.find(rel);
            ASSERT_NE(it, c.mayExist.end()) << rel << " must not be made";
            EXPECT_EQ(ReadBytes(r.At(rel)), it->second) << "no made-up bytes in " << rel;
        }
        EXPECT_TRUE(r.messages.shown.empty());
        r.ExpectWindowRestored();
    }
}

TEST(ExtractorCrafted, AnEntryTheArchiveCannotHoldIsNotAskedAbout) {
    Restore r;
    WriteBytes(r.At("b.txt"), "old b");
    Archive a;
    a.entries = {{"a.txt", "abc"}, {"b.txt", "0123456789"}};
    std::string bytes = a.Bytes();
    EXPECT_EQ(r.Run(bytes.substr(0, bytes.size() - 1)), 0);
    EXPECT_TRUE(r.question.asked.empty());
    EXPECT_EQ(ReadBytes(r.At("b.txt")), "old b");
    EXPECT_EQ(ReadBytes(r.At("a.txt")), "abc");
    EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(ExtractorCrafted, DirectoryCutShortCreatesNothing) {
    Restore r;
    Archive a;
    a.entries = {{"sub\\a.txt", "abc"}, {"b.txt", "def"}};
    std::string bytes = a.Bytes();
    EXPECT_EQ(r.Run(bytes.substr(0, 21 + 34 + 9 + 5)), 0);
    EXPECT_TRUE(r.DestTree().empty());
    EXPECT_EQ(r.progress.events, (std::vector<std::string>{"value=0", "max=100", "min=0"}));
    r.ExpectWindowRestored();
}

// Cuts the archive while the first question is open, as if the file shrank
// during the run: the length known at the start no longer holds.
class TruncatingQuestion : public OverwriteQuestion {
  public:
    TruncatingQuestion(std::string archive, uintmax_t length)
        : m_archive(std::move(archive)), m_length(length) {}
    void Ask(AnswerVariables& answers) override {
        fs::resize_file(m_archive, m_length);
        answers.AnswerYes = true;
    }

  private:
    std::string m_archive;
    uintmax_t m_length;
};

TEST(ExtractorCrafted, ABlockThatEndsEarlyDuringTheRunLeavesNoFile) {
    struct Case {
        const char* what;
        size_t blockLength;
        size_t keep;  // bytes of the block left in the archive
    };
    const size_t piece = PieceLength(KeyFor("").size());
    const Case cases[] = {
        {"within one piece", 100000, 50000},
        {"in the middle of the second piece", 3 * piece, piece + piece / 2},
        {"at a piece edge", 3 * piece, 2 * piece},
        {"one byte short", 3 * piece, 3 * piece - 1},
    };
    for (const Case& c : cases) {
        for (bool enciphered : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (enciphered ? ", enciphered" : ", plain"));
            Restore r;
            WriteBytes(r.At("x.txt"), "old x");
            Archive a;
            a.flags = enciphered ? OptionCipher : 0;
            a.key = KeyFor("");
            a.entries = {{"x.txt", "new x"},
                         {"big.bin", std::string(c.blockLength, 'b')},
                         {"after.txt", "after"}};
            std::string bytes = a.Bytes();
            WriteBytes(r.archive, bytes);
            TruncatingQuestion cut(r.archive, bytes.size() - 5 - c.blockLength + c.keep);
            std::string destination = r.dest;
            EXPECT_EQ(ExtractArchive(r.window, r.messages, cut, r.answers, r.archive, destination,
                                     &r.progress, ""),
                      0);
            EXPECT_EQ(ReadBytes(r.At("x.txt")), "new x");
            EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"x.txt"}));
        }
    }
}

// ---- the cipher library ----

void* NoLibrary(const char*, int) {
    return nullptr;
}
void* NoExport(void*, const char*) {
    return nullptr;
}

// Reserved2 carries the CRC-32 of the key an archive was enciphered with; a
// key that does not match writes nothing at all, not even a folder. Reserved2
// 0 (archives written elsewhere) is never checked.
TEST(ExtractorCipher, AKeyCheckValueThatDoesNotMatchStopsBeforeAnythingIsMade) {
    const int32_t abcCheck = static_cast<int32_t>(0x864DD856u);  // "cba" and 40 spaces
    struct Case {
        const char* what;
        int32_t reserved2;
        std::string password;
        int32_t result;
        bool wrongPassword;  // refused with its box, nothing made
        bool sameBytes;
    } cases[] = {
        {"matching check value", abcCheck, "abc", 1, false, true},
        {"wrong password", abcCheck, "abd", 0, true, false},
        {"empty password, default key", abcCheck, "", 0, true, false},
        {"no check value: the wrong key is not detected", 0, "abd", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore r;
        Archive a;
        a.flags = OptionCipher | OptionTimes;
        a.reserved2 = c.reserved2;
        a.key = KeyFor("abc");
        a.entries = {{"sub\\a.txt", "alpha"}, {"b.txt", "beta"}};
        EXPECT_EQ(r.Run(a.Bytes(), c.password), c.result);
        r.ExpectWindowRestored();
        r.ExpectNothingOutsideDest();
        if (c.wrongPassword) {
            ASSERT_EQ(r.messages.shown.size(), 1u);
            EXPECT_EQ(r.messages.shown[0].text, "パスワードが違います。");
            EXPECT_EQ(r.messages.shown[0].title, "Harvelin");
            EXPECT_EQ(r.messages.shown[0].icon, MsgIcon::Exclamation);
            EXPECT_EQ(r.messages.shown[0].buttons, MsgButtons::Ok);
            EXPECT_TRUE(r.DestTree().empty());
            continue;
        }
        EXPECT_TRUE(r.messages.shown.empty());
        EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"b.txt", "sub/", "sub/a.txt"}));
        EXPECT_EQ(ReadBytes(r.At("sub/a.txt")) == "alpha", c.sameBytes);
    }
}

TEST(ExtractorCipher, WithoutTheLibraryBlocksAreWrittenAsReadAndTheRunFails) {
    struct Case {
        const char* what;
        bool missingLibrary;
    };
    for (const Case& c : {Case{"library missing", true}, Case{"export missing", false}}) {
        SCOPED_TRACE(c.what);
        Restore r;
        TempDir emptyFolder;
        Archive a;
        a.flags = OptionCipher;
        a.key = KeyFor("");
        a.entries = {{"a.txt", "plain text"}, {"b.txt", "more"}};
        int32_t result;
        SetCipherSearchFolderForTests(emptyFolder.path());
        {
            ScopedSysCall lib(&platform::SysCallTable::dlopen,
                              c.missingLibrary ? &NoLibrary : platform::SysCalls().dlopen);
            ScopedSysCall sym(&platform::SysCallTable::dlsym,
                              c.missingLibrary ? platform::SysCalls().dlsym : &NoExport);
            result = r.Run(a.Bytes());
        }
        SetCipherSearchFolderForTests(HARVELIN_BIN_DIR);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadBytes(r.At("a.txt")), test::ReferenceEncipher("plain text", a.key));
        EXPECT_EQ(ReadBytes(r.At("b.txt")), test::ReferenceEncipher("more", a.key));
        EXPECT_TRUE(r.messages.shown.empty());
    }
    // Bound again, the same archive restores.
    Restore r;
    Archive a;
    a.flags = OptionCipher;
    a.key = KeyFor("");
    a.entries = {{"a.txt", "plain text"}};
    EXPECT_EQ(r.Run(a.Bytes()), 1);
    EXPECT_EQ(ReadBytes(r.At("a.txt")), "plain text");
}

// A bind that fails for the first piece of a block and would work again for
// the next: the whole block stays as read, never half deciphered.
bool g_libraryGone = false;
void* DlopenWhileGone(const char* file, int mode) {
    return g_libraryGone ? nullptr : ::dlopen(file, mode);
}
ssize_t WriteBringingTheLibraryBack(int fd, const void* buf, size_t count) {
    g_libraryGone = false;
    return ::write(fd, buf, count);
}

TEST(ExtractorCipher, AFailedCallLeavesItsWholeBlockAsRead) {
    const std::string key = KeyFor("");
    const std::string big = RandomBytes(3 * PieceLength(key.size()), 11);
    Restore r;
    Archive a;
    a.flags = OptionCipher;
    a.key = key;
    a.entries = {{"big.bin", big}, {"next.txt", "plain again"}};
    SetCipherSearchFolderForTests(HARVELIN_BIN_DIR);  // unbound, so the next call binds
    g_libraryGone = true;
    int32_t result;
    {
        ScopedSysCall lib(&platform::SysCallTable::dlopen, &DlopenWhileGone);
        ScopedSysCall write(&platform::SysCallTable::write, &WriteBringingTheLibraryBack);
        result = r.Run(a.Bytes());
    }
    g_libraryGone = false;
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ReadBytes(r.At("big.bin")) == test::ReferenceEncipher(big, key));
    EXPECT_EQ(ReadBytes(r.At("next.txt")), "plain again");
}

// ---- pieces and batches ----

size_t g_largestRead = 0;
ssize_t MeasuredRead(int fd, void* buf, size_t count) {
    g_largestRead = std::max(g_largestRead, count);
    return ::read(fd, buf, count);
}

// Deciphering in pieces that start at multiples of 256 key lengths gives the
// bytes of one call over the whole block: for key lengths whose period does
// not divide the piece target, one whose period exceeds it, and blocks on
// either side of a period and of a piece. No read is longer than a piece, so
// a large block is never held whole.
TEST(ExtractorPieces, DecipheringInPiecesEqualsOneCall) {
    const std::string passwords[] = {
        "abc",                         // key of 43 bytes
        "1234567",                     // 47
        "",                            // the default key, 52 with the shipped one
        std::string(510, 'x') + "y",   // 511
        std::string(512, 'x') + "y",   // 513
        std::string(599, 'p') + "q",   // 600
        std::string(4099, 'l') + "m",  // 4100: one period is longer than the target
    };
    for (const std::string& password : passwords) {
        const std::string key = KeyFor(password);
        SCOPED_TRACE("key length " + std::to_string(key.size()));
        const size_t period = 256 * key.size();
        const size_t piece = PieceLength(key.size());
        std::set<size_t> lengths = {1, period - 1, period, period + 1};
        for (size_t k : {1, 2}) {
            for (size_t d : {k * piece - 1, k * piece, k * piece + 1})
                lengths.insert(d);
        }
        Restore r;
        Archive a;
        a.flags = OptionCipher;
        a.key = key;
        for (size_t n : lengths)
            a.entries.push_back(
                {"f" + std::to_string(n), RandomBytes(n, static_cast<uint32_t>(n))});
        g_largestRead = 0;
        int32_t result;
        {
            ScopedSysCall read(&platform::SysCallTable::read, &MeasuredRead);
            result = r.Run(a.Bytes(), password);
        }
        EXPECT_EQ(result, 1);
        for (const Entry& e : a.entries)
            EXPECT_TRUE(ReadBytes(r.At(e.name)) == e.data) << e.data.size() << " bytes";
        EXPECT_LE(g_largestRead, std::max(piece, size_t{1} << 20));
    }
}

// Fails reading the archive at one offset: a read that would pass it stops
// short there, and the read at it fails, as a bad sector would.
int64_t g_failAt = -1;
size_t Clip(off_t at, size_t count) {
    if (g_failAt >= 0 && at < g_failAt && at + static_cast<off_t>(count) > g_failAt)
        return static_cast<size_t>(g_failAt - at);
    return count;
}
ssize_t ReadFailingAt(int fd, void* buf, size_t count) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at == g_failAt) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, buf, Clip(at, count));
}
ssize_t PreadFailingAt(int fd, void* buf, size_t count, off_t at) {
    if (at == g_failAt) {
        errno = EIO;
        return -1;
    }
    return ::pread(fd, buf, Clip(at, count), at);
}
ssize_t CopyFailingAt(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    off_t at = offIn != nullptr ? *offIn : ::lseek(in, 0, SEEK_CUR);
    if (at == g_failAt) {
        errno = EIO;
        return -1;
    }
    return ::copy_file_range(in, offIn, out, offOut, Clip(at, len), flags);
}

// Only the moves out of the archive into the pipe read the archive.
ssize_t SpliceFailingAt(int in, off_t* offIn, int out, off_t* offOut, size_t len, unsigned flags) {
    struct stat st;
    if (::fstat(in, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t at = offIn != nullptr ? *offIn : ::lseek(in, 0, SEEK_CUR);
        if (at == g_failAt) {
            errno = EIO;
            return -1;
        }
        len = Clip(at, len);
    }
    return ::splice(in, offIn, out, offOut, len, flags);
}

TEST(ExtractorPieces, AReadFailingInsideAPieceLeavesNoPartialFile) {
    const std::string key = KeyFor("");
    const size_t piece = PieceLength(key.size());
    const std::string big = RandomBytes(3 * piece, 5);
    for (bool enciphered : {false, true}) {
        for (bool replacing : {false, true}) {
            SCOPED_TRACE(std::string(enciphered ? "enciphered" : "plain") +
                         (replacing ? ", replacing a file" : ", new file"));
            Restore r;
            if (replacing)
                WriteBytes(r.At("big.bin"), "the old contents");
            r.answers.YesToAll = true;
            Archive a;
            a.flags = enciphered ? OptionCipher : 0;
            a.key = key;
            a.entries = {{"a.txt", "first"}, {"big.bin", big}, {"c.txt", "last"}};
            const std::string bytes = a.Bytes();
            g_failAt = static_cast<int64_t>(bytes.size() - 4 - big.size() + piece + piece / 2);
            int32_t result;
            {
                ScopedSysCall read(&platform::SysCallTable::read, &ReadFailingAt);
                ScopedSysCall pread(&platform::SysCallTable::pread, &PreadFailingAt);
                ScopedSysCall copy(&platform::SysCallTable::copy_file_range, &CopyFailingAt);
                ScopedSysCall splice(&platform::SysCallTable::splice, &SpliceFailingAt);
                result = r.Run(bytes);
            }
            g_failAt = -1;
            EXPECT_EQ(result, 0);
            EXPECT_EQ(ReadBytes(r.At("a.txt")), "first");
            EXPECT_EQ(ReadBytes(r.At("c.txt")), "last") << "the next entry finds its own block";
            if (replacing) {
                EXPECT_EQ(ReadBytes(r.At("big.bin")), "the old contents");
                EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"a.txt", "big.bin", "c.txt"}));
            } else {
                EXPECT_EQ(r.DestTree(), (std::vector<std::string>{"a.txt", "c.txt"}));
            }
        }
    }
}

// Small blocks are read together, about 1 MiB at a time. Skipped entries,
// blocks on either side of the small-block limit, a large block between small
// ones and a batch edge inside a run of small blocks all keep every entry on
// its own bytes.
TEST(ExtractorBatches, SmallBlocksReadTogetherStayAligned) {
    std::vector<size_t> sizes = {65535, 65536, 65537, 0, 1};
    for (int i = 0; i < 20; ++i)
        sizes.push_back(60000 + static_cast<size_t>(i));  // 1.2 MB: crosses a batch edge
    for (size_t n : {size_t{3}, size_t{65536}, size_t{200000}, size_t{7}, size_t{0}, size_t{9}})
        sizes.push_back(n);
    const std::set<size_t> answeredNo = {2, 12, 29};  // a large one, one in the run, the 9 bytes
    for (bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered" : "plain");
        Restore r;
        Archive a;
        a.flags = enciphered ? OptionCipher : 0;
        a.key = KeyFor("");
        for (size_t i = 0; i < sizes.size(); ++i) {
            a.entries.push_back({"d" + std::to_string(i % 3) + "\\f" + std::to_string(i),
                                 RandomBytes(sizes[i], static_cast<uint32_t>(i + 1))});
        }
        for (size_t i : answeredNo) {
            fs::create_directories(r.At("d" + std::to_string(i % 3)));
            WriteBytes(r.At("d" + std::to_string(i % 3) + "/f" + std::to_string(i)), "old");
            r.question.script.push_back({Answer::No, ""});
        }
        EXPECT_EQ(r.Run(a.Bytes()), 1);
        EXPECT_EQ(r.question.asked.size(), answeredNo.size());
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string got =
                ReadBytes(r.At("d" + std::to_string(i % 3) + "/f" + std::to_string(i)));
            EXPECT_TRUE(got == (answeredNo.count(i) ? "old" : a.entries[i].data)) << "entry " << i;
        }
    }
}

// ---- a chosen part ----

// Only the marked entries are made, with their folders; the rest are passed by
// without a question, a failure or a folder, and later blocks stay aligned.
TEST(ExtractorSelection, OnlyTheMarkedEntriesAndTheirFolders) {
    for (bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered" : "plain");
        Restore r;
        Archive a;
        a.flags = enciphered ? OptionCipher : 0;
        a.key = KeyFor("");
        a.entries = {{"top.txt", RandomBytes(10, 1)},
                     {"photos\\a.jpg", RandomBytes(70000, 2)},
                     {"photos\\sub\\b.jpg", RandomBytes(300, 3)},
                     {"..\\outside.txt", "never"},  // unsafe, but not chosen
                     {"other\\c.txt", RandomBytes(5, 4)},
                     {"last.bin", RandomBytes(200000, 5)}};
        WriteBytes(r.At("top.txt"), "old");  // not chosen, so never asked about
        WriteBytes(r.archive, a.Bytes());
        const std::vector<bool> only = {false, false, true, false, false, true};
        std::string destination = r.dest;
        EXPECT_EQ(ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive,
                                 destination, &r.progress, "", &only),
                  1);
        EXPECT_TRUE(r.question.asked.empty());
        EXPECT_EQ(Restore::Tree(r.dest),
                  (std::vector<std::string>{"last.bin", "photos/", "photos/sub/",
                                            "photos/sub/b.jpg", "top.txt"}));
        EXPECT_EQ(ReadBytes(r.At("photos/sub/b.jpg")), a.entries[2].data);
        EXPECT_EQ(ReadBytes(r.At("last.bin")), a.entries[5].data);
        EXPECT_EQ(ReadBytes(r.At("top.txt")), "old");
        EXPECT_FALSE(fs::exists(fs::path(r.dest).parent_path() / "outside.txt"));
    }
}

// ---- a stop on request, and the bar within a large entry ----

constexpr size_t kMiB = size_t{1} << 20;

// What was restored before the stop stays; the file being written is
// removed, and an old file it was to replace stays as it was, as does every
// old file after it. No box is shown: the caller says the run was stopped.
TEST(ExtractorCancel, AStopKeepsWhatWasRestoredAndRemovesTheFileBeingWritten) {
    const std::string big = RandomBytes(3 * kMiB + 5, 4);
    const auto insideBig = [](float v) { return v > 33 && v < 67; };
    struct Case {
        const char* name;
        int32_t flags;
        bool existing;                    // sub/big and c are there before the run
        std::function<bool(float)> when;  // none: asked before the run
        std::vector<std::string> tree;
    } cases[] = {
        {"before anything is made", 0, false, nullptr, {}},
        {"inside a new file", 0, false, insideBig, {"a", "sub/"}},
        {"inside a replacing file", 0, true, insideBig, {"a", "c", "sub/", "sub/big"}},
        {"inside an enciphered new file", 1, false, insideBig, {"a", "sub/"}},
        {"inside an enciphered replacing file", 1, true, insideBig, {"a", "c", "sub/", "sub/big"}},
        {"between two entries",
         0,
         true,
         [](float v) { return v == 67; },
         {"a", "c", "sub/", "sub/big"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restore r;
        Archive a;
        a.flags = c.flags;
        if (c.flags & 1)
            a.key = KeyFor("");
        a.entries = {{"a", "first"}, {"sub\\big", big}, {"c", "last"}};
        WriteBytes(r.archive, a.Bytes());
        if (c.existing) {
            fs::create_directories(r.At("sub"));
            WriteBytes(r.At("sub/big"), "old big");
            WriteBytes(r.At("c"), "old c");
            r.question.script.push_back({Answer::Yes, ""});
        }
        CancelRequest cancel;
        if (!c.when)
            cancel.Request();
        CancellingProgress progress(cancel, c.when);
        std::string destination = r.dest;
        EXPECT_EQ(ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive,
                                 destination, &progress, "", nullptr, nullptr, &cancel),
                  0);
        EXPECT_TRUE(cancel.stopped());
        EXPECT_TRUE(r.messages.shown.empty());
        EXPECT_EQ(r.DestTree(), c.tree);
        if (!c.tree.empty()) {
            EXPECT_EQ(ReadBytes(r.At("a")), "first");
        }
        if (c.existing && c.when) {
            const bool pastBig = c.name == std::string("between two entries");
            EXPECT_EQ(ReadBytes(r.At("sub/big")) == big, pastBig);
            if (!pastBig) {
                EXPECT_EQ(ReadBytes(r.At("sub/big")), "old big");
            }
            EXPECT_EQ(ReadBytes(r.At("c")), "old c");
        }
        r.ExpectWindowRestored();
        r.ExpectNothingOutsideDest();
        ExpectBarNeverGoesBack(progress.values, false);
    }
}

// Between the design's steps the bar follows the bytes of a large entry,
// never past that entry's own step and without a repaint of its own.
TEST(ExtractorProgress, TheBarMovesWithinALargeEntryUpToItsOwnStep) {
    const std::string big = RandomBytes(5 * kMiB, 5);
    struct Case {
        const char* name;
        int32_t flags;
        bool amongSmall;
        std::vector<float> values;  // empty: only the rules
    } cases[] = {
        {"one entry", 0, false, {0, 20, 40, 60, 80, 100, 0}},
        {"among small entries", 0, true, {0, 33, 40, 46, 53, 60, 67, 100, 0}},
        {"one enciphered entry", 1, false, {}},
        {"enciphered among small entries", 1, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restore r;
        Archive a;
        a.flags = c.flags;
        if (c.flags & 1)
            a.key = KeyFor("");
        if (c.amongSmall)
            a.entries = {{"s1", "12345"}, {"big", big}, {"s2", "12345"}};
        else
            a.entries = {{"big", big}};
        EXPECT_EQ(r.Run(a.Bytes()), 1);
        EXPECT_EQ(ReadBytes(r.At("big")), big);
        const std::vector<float>& values = r.progress.values;
        if (!c.values.empty()) {
            EXPECT_EQ(values, c.values);
        }
        ExpectBarNeverGoesBack(values);
        ExpectAdvancesInOrder(r.progress.advances, static_cast<int64_t>(a.entries.size()),
                              c.amongSmall ? 1 : 0);
        EXPECT_EQ(r.window.repaints, 1 + static_cast<int>(a.entries.size()));
        const float from = c.amongSmall ? 33 : 0;
        const float to = c.amongSmall ? 67 : 100;
        EXPECT_GE(std::count_if(values.begin(), values.end(),
                                [&](float v) { return v > from && v < to; }),
                  3);
    }
}

// ---- worker threads ----

// Every block begins "#" and its entry's number in three digits; the disk
// is full for the blocks of entry kFullFrom and after, whoever writes them
// and in whatever order.
constexpr int kFullFrom = 100;
ssize_t FullFromEntry(int fd, const void* buf, size_t count) {
    const char* text = static_cast<const char*>(buf);
    if (count >= 4 && text[0] == '#' && std::atoi(std::string(text + 1, 3).c_str()) >= kFullFrom) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, buf, count);
}

// Asks the run to stop once it has reported `stopAfter` entries.
class StoppingReport : public RecordingReport {
  public:
    StoppingReport(CancelRequest& cancel, size_t stopAfter)
        : m_cancel(cancel), m_stopAfter(stopAfter) {}
    void Restored(size_t i, const std::string& name) override {
        RecordingReport::Restored(i, name);
        Heard();
    }
    void Skipped(size_t i, const std::string& name) override {
        RecordingReport::Skipped(i, name);
        Heard();
    }
    void Failed(size_t i, const std::string& name, const Error& error) override {
        RecordingReport::Failed(i, name, error);
        Heard();
    }

  private:
    void Heard() {
        if (events.size() == m_stopAfter)
            m_cancel.Request();
    }
    CancelRequest& m_cancel;
    size_t m_stopAfter;
};

// All a restore shows and leaves.
struct Outcome {
    int32_t result = -1;
    bool stopped = false;
    std::vector<std::string> asked;
    std::vector<std::string> boxes;
    std::vector<float> bar;
    std::vector<std::string> report;
    std::vector<std::string> tree;  // each path with its bytes, mode and times when stored
};

TEST(ExtractorThreads, WorkersChangeNothingThatCanBeSeen) {
    // 240 entries in four folders and the top, two of them past the small
    // blocks, four names present already (one read-only in its own case).
    constexpr int kEntries = 240;
    const int conflicts[] = {30, 90, 150, 210};
    auto storedName = [](int n) {
        char name[32];
        if (n % 5 == 4)
            std::snprintf(name, sizeof name, "top%03d.txt", n);
        else
            std::snprintf(name, sizeof name, "d%d\\f%03d.txt", n % 4, n);
        return std::string(name);
    };
    auto path = [&](int n) {
        std::string name = storedName(n);
        std::replace(name.begin(), name.end(), '\\', '/');
        return name;
    };
    std::mt19937 rng(7);
    std::vector<Entry> entries;
    for (int n = 0; n < kEntries; ++n) {
        char head[8];
        std::snprintf(head, sizeof head, "#%03d", n);
        const size_t length = n == 50 || n == 170 ? 100000 : rng() % 700;
        std::string data = head + RandomBytes(length, static_cast<uint32_t>(n));
        Entry e(storedName(n), data);
        e.WithTimes(platform::kTicksTo1970 + 13000000000000000ULL + n * 10000000ULL,
                    platform::kTicksTo1970 + 14000000000000000ULL + n * 10000000ULL,
                    platform::kTicksTo1970 + 13000000000000000ULL + n * 10000000ULL,
                    n % 7 == 3 ? 0x21 : 0x20);
        entries.push_back(e);
    }

    struct Variant {
        const char* what;
        int32_t flags;
    };
    const Variant variants[] = {
        {"plain", 0}, {"enciphered", OptionCipher}, {"with times", OptionTimes}};
    // A stop comes when the report has heard 120 entries; workers may have
    // named files past that point, so the run may stop a little later, and
    // is then held to a sequential run stopped at the same entry.
    enum class Fault { None, DiskFull, ReadOnlyTarget, CutShort, Stopped };
    struct Case {
        const char* what;
        std::vector<std::pair<Answer, std::string>> script;
        Fault fault;
    };
    const Case cases[] = {
        {"yes",
         {{Answer::Yes, ""}, {Answer::Yes, ""}, {Answer::Yes, ""}, {Answer::Yes, ""}},
         Fault::None},
        {"no",
         {{Answer::No, ""}, {Answer::No, ""}, {Answer::No, ""}, {Answer::No, ""}},
         Fault::None},
        {"yes to all", {{Answer::No, ""}, {Answer::YesToAll, ""}}, Fault::None},
        {"no to all", {{Answer::Yes, ""}, {Answer::NoToAll, ""}}, Fault::None},
        {"rename",
         {{Answer::Yes, ""},
          {Answer::YesWithNewName, "renamed.txt"},
          {Answer::Yes, ""},
          {Answer::Yes, ""}},
         Fault::None},
        {"disk full part way", {{Answer::YesToAll, ""}}, Fault::DiskFull},
        {"a read-only file", {{Answer::YesToAll, ""}}, Fault::ReadOnlyTarget},
        {"a cut-short archive",
         {{Answer::Yes, ""}, {Answer::Yes, ""}, {Answer::Yes, ""}, {Answer::Yes, ""}},
         Fault::CutShort},
        {"stopped part way",
         {{Answer::Yes, ""}, {Answer::Yes, ""}, {Answer::Yes, ""}},
         Fault::Stopped},
    };

    auto restore = [&](const Variant& v, const Case& c, int threads, Durability durability,
                       size_t stopAfter = 120) {
        Restore r;
        r.run = RunOptions{.threads = threads, .durability = durability};
        for (int n : conflicts) {
            fs::create_directories(fs::path(r.At(path(n))).parent_path());
            WriteBytes(r.At(path(n)), "old " + std::to_string(n));
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ::utimensat(AT_FDCWD, r.At(path(n)).c_str(), old, 0);
        }
        if (c.fault == Fault::ReadOnlyTarget)
            ::chmod(r.At(path(conflicts[1])).c_str(), 0444);
        for (const auto& step : c.script)
            r.question.script.push_back(step);
        Archive a;
        a.flags = v.flags;
        a.key = KeyFor("");
        a.entries = entries;
        std::string bytes = a.Bytes();
        if (c.fault == Fault::CutShort)
            bytes.resize(bytes.size() - bytes.size() / 3);
        WriteBytes(r.archive, bytes);
        CancelRequest cancel;
        StoppingReport report(cancel, c.fault == Fault::Stopped ? stopAfter : SIZE_MAX);
        Outcome o;
        {
            std::optional<ScopedSysCall<ssize_t (*)(int, const void*, size_t)>> full;
            if (c.fault == Fault::DiskFull)
                full.emplace(&platform::SysCallTable::write, &FullFromEntry);
            std::string destination = r.dest;
            o.result =
                ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive, destination,
                               &r.progress, "", nullptr, &report, &cancel, r.run);
        }
        o.stopped = cancel.stopped();
        for (const std::string& asked : r.question.asked)
            o.asked.push_back(asked.substr(r.dest.size()));
        for (const test::ShownMessage& m : r.messages.shown)
            o.boxes.push_back(m.title + ": " + m.text);
        o.bar = r.progress.values;
        o.report = report.events;
        for (const std::string& rel : r.DestTree()) {
            std::string line = rel;
            if (rel.back() != '/') {
                const std::string bytes = ReadBytes(r.At(rel));
                line += " " + std::to_string(bytes.size()) + ":" +
                        std::to_string(std::hash<std::string>{}(bytes));
                struct stat st {};
                ::stat(r.At(rel).c_str(), &st);
                if (v.flags & OptionTimes)
                    line += " " + std::to_string(st.st_mode & 0777) + " " +
                            std::to_string(FileTimeOf(st.st_mtim));
            }
            o.tree.push_back(line);
        }
        return o;
    };

    // Each held to one thread without batches of names: those wait for the
    // disk, and what is seen and left must not change with them either.
    const std::pair<int, Durability> runs[] = {{1, Durability::On},
                                               {2, Durability::Off},
                                               {8, Durability::Off},
                                               {2, Durability::On},
                                               {8, Durability::On}};
    for (const Variant& v : variants) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(v.what) + ", " + c.what);
            const Outcome one = restore(v, c, 1, Durability::Off);
            ASSERT_GT(one.tree.size(), 8u);
            EXPECT_EQ(one.stopped, c.fault == Fault::Stopped);
            for (const auto& [threads, durability] : runs) {
                SCOPED_TRACE(std::to_string(threads) + " threads" +
                             (durability == Durability::On ? ", durable" : ""));
                const Outcome many = restore(v, c, threads, durability);
                if (c.fault == Fault::Stopped) {
                    // Never before the stop was asked for, and never far past it.
                    ASSERT_GE(many.report.size(), one.report.size());
                    EXPECT_LE(many.report.size(), one.report.size() + 8);
                }
                const Outcome& same = many.report.size() == one.report.size()
                                          ? one
                                          : restore(v, c, 1, Durability::Off, many.report.size());
                EXPECT_EQ(many.stopped, same.stopped);
                EXPECT_EQ(many.result, same.result);
                EXPECT_EQ(many.asked, same.asked);
                EXPECT_EQ(many.boxes, same.boxes);
                EXPECT_EQ(many.bar, same.bar);
                EXPECT_EQ(many.report, same.report);
                EXPECT_EQ(many.tree, same.tree);
                std::vector<std::string> apart;
                std::set_symmetric_difference(many.tree.begin(), many.tree.end(), same.tree.begin(),
                                              same.tree.end(), std::back_inserter(apart));
                EXPECT_EQ(apart, std::vector<std::string>{}) << "in one tree only";
            }
        }
    }
}

// Counts the files made to be named later, whoever makes them.
std::atomic<int> g_preparedFiles{0};
int CountingPrepared(int dirfd, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE)
        ++g_preparedFiles;
    return ::openat(dirfd, path, flags, mode);
}

// Restoring over files that are there already, as a second restore of an
// archive does. Whatever the thread count, the run asks the same questions
// in the same order, moves the bar the same way, and reports, leaves and
// returns what one thread does: with existing files kept or replaced
// without a question (standing, or answered at once as on the command
// line), with No to all or Yes to all answered part way, with a read-only
// file among the replacements, and stopped part way. The second archive
// stores one name two hundred times. Unless the run is stopped or a
// question waits for the user, no file is made that is not then restored.
TEST(ExtractorThreads, RestoringOverExistingFilesChangesNothingThatCanBeSeen) {
    struct Workload {
        const char* what;
        std::vector<Entry> entries;
        std::vector<std::string> existing;  // paths there before the run
    };
    std::vector<Workload> workloads(2);
    workloads[0].what = "three folders of existing names and a new one";
    for (int n = 0; n < 300; ++n) {
        char name[32];
        if (n % 10 == 9)
            std::snprintf(name, sizeof name, "top%03d.txt", n);
        else if (n >= 250)
            std::snprintf(name, sizeof name, "new\\f%03d.txt", n);
        else
            std::snprintf(name, sizeof name, "d%d\\f%03d.txt", n / 85, n);
        const size_t length = n == 60 || n == 170 ? 90000 : static_cast<size_t>(n * 37 % 500);
        workloads[0].entries.emplace_back(
            name, "#" + std::to_string(n) + RandomBytes(length, static_cast<uint32_t>(n)));
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        if (n % 3 != 2 && n < 250)
            workloads[0].existing.push_back(path);
    }
    workloads[1].what = "one name stored 200 times";
    for (int n = 0; n < 200; ++n) {
        workloads[1].entries.emplace_back(
            n % 50 == 7 ? "d0\\other" + std::to_string(n) : "same.txt", "#" + std::to_string(n));
    }
    workloads[1].existing = {"d0/other57"};
    for (Workload& w : workloads) {
        for (Entry& e : w.entries) {
            const uint64_t n =
                std::stoul(e.data.substr(1, e.data.find_first_not_of("0123456789", 1)));
            e.WithTimes(platform::kTicksTo1970 + 13000000000000000ULL + n * 10000000ULL,
                        platform::kTicksTo1970 + 14000000000000000ULL + n * 10000000ULL,
                        platform::kTicksTo1970 + 13000000000000000ULL + n * 10000000ULL, 0x20);
        }
    }

    enum class Fault { None, ReadOnlyTarget, Stopped };
    struct Case {
        const char* what;
        bool yesToAll;                 // standing before the run
        std::optional<Answer> atOnce;  // the same answer to every question, at once
        std::vector<Answer> script;    // else asked one by one
        Fault fault;
    };
    const Case cases[] = {
        {"kept without a question", false, Answer::No, {}, Fault::None},
        {"replaced, Yes to all standing", true, std::nullopt, {}, Fault::None},
        {"replaced, Yes to all at once", false, Answer::YesToAll, {}, Fault::None},
        {"No to all part way",
         false,
         std::nullopt,
         {Answer::No, Answer::Yes, Answer::No, Answer::No, Answer::NoToAll},
         Fault::None},
        {"Yes to all part way",
         false,
         std::nullopt,
         {Answer::No, Answer::No, Answer::Yes, Answer::YesToAll},
         Fault::None},
        {"a read-only file among the replacements", true, std::nullopt, {}, Fault::ReadOnlyTarget},
        {"stopped part way, replacing", true, std::nullopt, {}, Fault::Stopped},
        {"stopped part way, keeping", false, Answer::No, {}, Fault::Stopped},
    };

    auto restore = [&](const Workload& w, int32_t flags, const Case& c, int threads,
                       size_t stopAfter = 100) {
        Restore r;
        r.run.threads = threads;
        for (const std::string& path : w.existing) {
            fs::create_directories(fs::path(r.At(path)).parent_path());
            WriteBytes(r.At(path), "old " + path);
            ::chmod(r.At(path).c_str(), 0640);
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ::utimensat(AT_FDCWD, r.At(path).c_str(), old, 0);
        }
        if (c.fault == Fault::ReadOnlyTarget)
            ::chmod(r.At(w.existing[w.existing.size() / 2]).c_str(), 0444);
        r.answers.YesToAll = c.yesToAll;
        for (Answer answer : c.script)
            r.question.script.emplace_back(answer, "");
        std::optional<test::StandingQuestion> standing;
        if (c.atOnce)
            standing.emplace(*c.atOnce);
        OverwriteQuestion& question =
            standing ? static_cast<OverwriteQuestion&>(*standing) : r.question;
        Archive a;
        a.flags = flags;
        a.entries = w.entries;
        WriteBytes(r.archive, a.Bytes());
        CancelRequest cancel;
        StoppingReport report(cancel, c.fault == Fault::Stopped ? stopAfter : SIZE_MAX);
        Outcome o;
        std::string destination = r.dest;
        g_preparedFiles = 0;
        {
            ScopedSysCall<OpenatFn> counting(&platform::SysCallTable::openat, &CountingPrepared);
            o.result =
                ExtractArchive(r.window, r.messages, question, r.answers, r.archive, destination,
                               &r.progress, "", nullptr, &report, &cancel, r.run);
        }
        o.stopped = cancel.stopped();
        for (const std::string& asked : standing ? standing->asked : r.question.asked)
            o.asked.push_back(asked.substr(r.dest.size()));
        for (const test::ShownMessage& m : r.messages.shown)
            o.boxes.push_back(m.title + ": " + m.text);
        o.bar = r.progress.values;
        o.report = report.events;
        auto restored = [](const std::string& event) { return event.rfind("restored ", 0) == 0; };
        if (c.script.empty() && c.fault != Fault::Stopped) {
            EXPECT_EQ(g_preparedFiles, std::count_if(o.report.begin(), o.report.end(), restored))
                << "files made and dropped";
        }
        for (const std::string& rel : r.DestTree()) {
            std::string line = rel;
            if (rel.back() != '/') {
                const std::string bytes = ReadBytes(r.At(rel));
                struct stat st {};
                ::stat(r.At(rel).c_str(), &st);
                line += " " + std::to_string(bytes.size()) + ":" +
                        std::to_string(std::hash<std::string>{}(bytes)) + " " +
                        std::to_string(st.st_mode & 0777);
                if (flags & OptionTimes)
                    line += " " + std::to_string(FileTimeOf(st.st_mtim));
            }
            o.tree.push_back(line);
        }
        return o;
    };

    for (const Workload& w : workloads) {
        for (int32_t flags : {0, OptionTimes}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(w.what) + (flags ? ", with times, " : ", ") + c.what);
                const Outcome one = restore(w, flags, c, 1);
                EXPECT_EQ(one.stopped, c.fault == Fault::Stopped);
                EXPECT_EQ(one.result, c.fault == Fault::None ? 1 : 0);
                for (int threads : {2, 8, 0}) {
                    SCOPED_TRACE(threads == 0 ? std::string("the default threads")
                                              : std::to_string(threads) + " threads");
                    const Outcome many = restore(w, flags, c, threads);
                    // Files named ahead by workers are kept: the run stops
                    // after them, after the last entry when they reached it.
                    ASSERT_GE(many.report.size(), one.report.size());
                    const bool toTheEnd = many.stopped && many.report.size() == w.entries.size();
                    const Outcome& same =
                        many.report.size() == one.report.size() && !toTheEnd
                            ? one
                            : restore(w, flags, c, 1, toTheEnd ? SIZE_MAX : many.report.size());
                    EXPECT_EQ(many.stopped, same.stopped || toTheEnd);
                    EXPECT_EQ(many.result, toTheEnd ? 0 : same.result);
                    EXPECT_EQ(many.asked, same.asked);
                    EXPECT_EQ(many.boxes, same.boxes);
                    std::vector<float> bar = same.bar;
                    if (toTheEnd && !bar.empty())
                        bar.pop_back();  // a stopped run keeps the bar where it was
                    EXPECT_EQ(many.bar, bar);
                    EXPECT_EQ(many.report, same.report);
                    std::vector<std::string> apart;
                    std::set_symmetric_difference(many.tree.begin(), many.tree.end(),
                                                  same.tree.begin(), same.tree.end(),
                                                  std::back_inserter(apart));
                    EXPECT_EQ(apart, std::vector<std::string>{}) << "in one tree only";
                }
            }
        }
    }
}

// Asks the run to stop at the first write of a large piece.
CancelRequest* g_stopAtLargeWrite = nullptr;
ssize_t StopAtLargeWrite(int fd, const void* buf, size_t count) {
    if (count > 100000 && g_stopAtLargeWrite != nullptr)
        g_stopAtLargeWrite->Request();
    return ::write(fd, buf, count);
}

// Workers name files of later entries while this thread is still at an
// earlier one. A stop keeps them: the run restores the entries up to the
// last of them, a large one it was in included, and stops after it, so what
// stays is the first entries, each whole, as a sequential run stopped at
// that entry leaves, with the same report and bar.
TEST(ExtractorThreads, AStopLeavesTheFirstEntriesWholeAndNothingAfter) {
    constexpr size_t kEntries = 6000;
    constexpr size_t kLarge = 700;
    std::vector<Entry> entries;
    for (size_t n = 0; n < kEntries; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "d%zu\\f%04zu.txt", n / 500, n);
        entries.emplace_back(name,
                             n == kLarge ? RandomBytes(3 * kMiB, 9) : "#" + std::to_string(n));
    }
    Archive a;
    a.flags = OptionCipher;
    a.key = KeyFor("");
    a.entries = entries;
    const std::string bytes = a.Bytes();

    auto restore = [&](int threads, size_t stopAfter, bool inLarge, Durability durability) {
        Restore r;
        r.run = RunOptions{.threads = threads, .durability = durability};
        WriteBytes(r.archive, bytes);
        CancelRequest cancel;
        StoppingReport report(cancel, stopAfter);
        g_stopAtLargeWrite = inLarge ? &cancel : nullptr;
        Outcome o;
        {
            ScopedSysCall<ssize_t (*)(int, const void*, size_t)> hook(
                &platform::SysCallTable::write, &StopAtLargeWrite);
            std::string destination = r.dest;
            o.result =
                ExtractArchive(r.window, r.messages, r.question, r.answers, r.archive, destination,
                               &r.progress, "", nullptr, &report, &cancel, r.run);
        }
        g_stopAtLargeWrite = nullptr;
        o.stopped = cancel.stopped();
        o.bar = r.progress.values;
        o.report = report.events;
        for (const std::string& rel : r.DestTree()) {
            o.tree.push_back(rel);
            if (rel.back() != '/')
                o.tree.back() +=
                    " " + std::to_string(std::hash<std::string>{}(ReadBytes(r.At(rel))));
        }
        return o;
    };

    struct Case {
        const char* what;
        size_t stopAfter;
        bool inLarge;
    } cases[] = {
        {"between two entries", 300, false},
        {"inside the large entry", SIZE_MAX, true},
    };
    const std::pair<int, Durability> runs[] = {
        {2, Durability::Off}, {8, Durability::Off}, {1, Durability::On}, {8, Durability::On}};
    for (const Case& c : cases) {
        for (const auto& [threads, durability] : runs) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads" +
                         (durability == Durability::On ? ", durable" : ""));
            const Outcome many = restore(threads, c.stopAfter, c.inLarge, durability);
            EXPECT_EQ(many.result, 0);
            EXPECT_TRUE(many.stopped);
            const size_t reached = many.report.size();
            ASSERT_GE(reached, c.inLarge ? kLarge : c.stopAfter);
            ASSERT_LT(reached, kEntries) << "the window reaches no further";
            for (size_t n = 0; n < reached; ++n) {
                EXPECT_EQ(many.report[n], "restored " + std::to_string(n) + " " + entries[n].name);
            }
            const Outcome one = restore(1, reached, false, Durability::Off);
            EXPECT_EQ(one.result, 0);
            EXPECT_TRUE(one.stopped);
            EXPECT_EQ(many.report, one.report);
            EXPECT_EQ(many.bar, one.bar);
            EXPECT_EQ(many.tree, one.tree);
        }
    }
}

}  // namespace
}  // namespace harvelin
