// harvelin-cli run as a user runs it: the built executable on real files in a
// temporary folder, its exit status, standard output and standard error checked,
// and the archives it writes compared byte for byte with the engine's own.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "errors.h"
#include "fakes.h"
#include "folder_scan.h"
#include "harvelin_version.h"
#include "run/run_options.h"
#include "writer.h"

namespace harvelin::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(HARVELIN_BIN_DIR) + "/harvelin-cli";

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::vector<char*> Argv(std::vector<std::string>& args,
                        std::vector<std::string>* launcher = nullptr) {
    std::vector<char*> argv;
    if (launcher != nullptr) {
        for (std::string& a : *launcher)
            argv.push_back(a.data());
    }
    argv.push_back(const_cast<char*>(kCli.c_str()));
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The launcher that runs the program as an unprivileged user when the tests
// run as root, so that file permissions hold.
std::vector<std::string> AsNobody() {
    if (::geteuid() != 0)
        return {};
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// Runs the program with `input` on a pipe as standard input (so it is not a
// terminal), in the folder `cwd`, started by `launcher` when one is given.
RunResult RunCli(std::vector<std::string> args, const std::string& input = "",
                 const std::string& cwd = "", std::vector<std::string> launcher = {}) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    std::vector<char*> argv = Argv(args, launcher.empty() ? nullptr : &launcher);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (!input.empty()) {
        ssize_t ignored = ::write(in[1], input.data(), input.size());
        (void)ignored;
    }
    ::close(in[1]);
    RunResult result;
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The program on a pseudo-terminal, as a user at a terminal runs it.
class PtySession {
  public:
    PtySession(std::vector<std::string> args, const std::string& cwd) {
        std::vector<char*> argv = Argv(args);
        m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            if (::chdir(cwd.c_str()) != 0)
                ::_exit(127);
            ::execv(kCli.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~PtySession() {
        if (m_master >= 0)
            ::close(m_master);
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Reads until `marker` has appeared `count` times in all output so far
    // (false when the program ends first, or after a generous guard time).
    bool WaitFor(const std::string& marker, size_t count = 1) {
        while (Occurrences(marker) < count) {
            if (!ReadSome())
                return false;
        }
        return true;
    }
    void Send(const std::string& text) {
        ssize_t ignored = ::write(m_master, text.data(), text.size());
        (void)ignored;
    }
    int Finish() {
        while (ReadSome()) {
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t pid() const { return m_pid; }
    size_t Occurrences(const std::string& marker) const {
        size_t n = 0;
        for (size_t at = output.find(marker); at != std::string::npos;
             at = output.find(marker, at + marker.size())) {
            ++n;
        }
        return n;
    }
    std::string output;

  private:
    bool ReadSome() {
        struct pollfd fd = {m_master, POLLIN, 0};
        if (::poll(&fd, 1, 20000) <= 0)
            return false;
        char buf[4096];
        ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            return false;
        output.append(buf, static_cast<size_t>(n));
        return true;
    }
    pid_t m_pid = -1;
    int m_master = -1;
    bool m_reaped = false;
};

// Little-endian pieces of hand-made archives.
std::string Le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}
std::string Header(int32_t entryCount, int32_t optionFlags = 0) {
    return "pack" + Le(0, 4) + Le(1, 1) + Le(static_cast<uint32_t>(entryCount), 4) +
           Le(static_cast<uint32_t>(optionFlags), 4) + Le(0, 4);
}
std::string Entry(const std::string& name, int32_t size, uint64_t creation = 0, uint64_t access = 0,
                  uint64_t write = 0, uint32_t attributes = 0) {
    return Le(name.size(), 2) + name + Le(static_cast<uint32_t>(size), 4) + Le(creation, 8) +
           Le(access, 8) + Le(write, 8) + Le(attributes, 4);
}

std::string TwoEntryArchive() {
    return Header(2) + Entry("a.txt", 5) + Entry("sub\\b.txt", 5) + "new-a" + "new-b";
}

void MakeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    WriteBytes(path, bytes);
}

// Every path under `root`, relative, except those under `skip`.
std::set<std::string> TreeOf(const std::string& root, const std::string& skip = "") {
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string p = it->path().string();
        if (!skip.empty() && p.rfind(skip, 0) == 0)
            continue;
        paths.insert(fs::relative(it->path(), root).string());
    }
    return paths;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The lists the window's pack list hands the writer for dropped absolute paths:
// a file by its name, a folder by ListFolderFiles with names from its parent.
void DropLists(const std::vector<std::string>& dropped, std::vector<std::string>& folders,
               std::vector<std::string>& names) {
    RecordingWindow window;
    ScriptedMessages messages;
    for (const std::string& path : dropped) {
        size_t k = path.find_last_of('/');
        std::vector<std::string> found{path};
        if (fs::is_directory(path)) {
            ListFolderFiles(window, messages, path, found, ScanMode::Files, false);
        }
        for (const std::string& full : found) {
            if (full.empty())
                continue;
            folders.push_back(path.substr(0, k + 1));
            names.push_back(full.substr(k + 1));
        }
    }
    ASSERT_TRUE(messages.shown.empty());
}

// A small tree: photos/a.jpg, photos/sub/b.jpg, photos/sub/deeper/c.bin, report.doc,
// with access times in the future so reading them twice leaves the stored times alone.
class Tree {
  public:
    Tree() {
        MakeFile(dir / "root/photos/a.jpg", "jpeg bytes");
        MakeFile(dir / "root/photos/sub/b.jpg", std::string(5000, 'b'));
        MakeFile(dir / "root/photos/sub/deeper/c.bin", std::string("\0\x01\x02", 3));
        MakeFile(dir / "root/photos/empty.txt", "");
        MakeFile(dir / "root/report.doc", "report");
        struct timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec += 3600;
        times[1] = {1700000000, 123456700};
        for (auto& e : fs::recursive_directory_iterator(dir.path())) {
            if (e.is_regular_file())
                ::utimensat(AT_FDCWD, e.path().c_str(), times, 0);
        }
    }
    TempDir dir;
};

TEST(CliUsage, BadCommandLinesExitTwoAndWriteNothingToStandardOutput) {
    struct Case {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{}, "no command"},
        {{"unpack", "a.pac"}, "unknown command"},
        {{"pack"}, "no archive"},
        {{"pack", "a.pac"}, "no path"},
        {{"pack", "--bogus", "a.pac", "x"}, "unknown option"},
        {{"pack", "--password=secret", "--cipher", "a.pac", "x"}, "password on the command line"},
        {{"pack", "--password", "a.pac", "x"}, "password without cipher"},
        {{"pack", "--overwrite=all", "a.pac", "x"}, "restore option on pack"},
        {{"list"}, "list without archive"},
        {{"list", "a.pac", "b.pac"}, "list with two archives"},
        {{"list", "--cipher", "a.pac"}, "pack option on list"},
        {{"list", "--durable", "a.pac"}, "durable on list"},
        {{"list", "--no-durable", "a.pac"}, "no-durable on list"},
        {{"restore", "a.pac"}, "restore without destination"},
        {{"restore", "a.pac", "d", "e"}, "restore with three operands"},
        {{"restore", "--overwrite=maybe", "a.pac", "d"}, "unknown overwrite mode"},
        {{"restore", "--force", "a.pac", "d"}, "pack option on restore"},
    };
    for (auto& c : cases) {
        RunResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 2) << c.why;
        EXPECT_EQ(r.out, "") << c.why;
        EXPECT_TRUE(Contains(r.err, "--help")) << c.why << ": " << r.err;
    }
}

TEST(CliUsage, VersionAndHelp) {
    RunResult version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string(kVersionText) + "\n");
    RunResult help = RunCli({"pack", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"pack", "list", "restore", "--overwrite=ask|all|none", "--password"}) {
        EXPECT_TRUE(Contains(help.out, word)) << word;
    }
}

TEST(CliList, PrintsSizeTabNameAndWithLongTheOptionWordTimesAndAttributes) {
    TempDir dir;
    const uint64_t t1 = 133486382451234567ULL;           // 2024-01-02T03:04:05.1234567Z
    const uint64_t t3 = 125963423999999999ULL;           // 2000-02-29T23:59:59.9999999Z
    const uint64_t t4 = 157520160000000000ULL;           // 2100-03-01T00:00:00.0000000Z
    std::string kanjiName = Hex("95 5C") + "\\sub.txt";  // 表\sub.txt; 表 ends in byte 5C
    WriteBytes(dir / "a.pac", Header(2, 3) + Entry("a.txt", 5, t1, 0, t3, 0x21) +
                                  Entry(kanjiName, 0, t4, t4, t4, 0x20) + "hello");
    RunResult plain = RunCli({"list", dir / "a.pac"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "5\ta.txt\n0\t表\\sub.txt\n");
    EXPECT_EQ(plain.err, "");

    RunResult lng = RunCli({"list", "--long", dir / "a.pac"});
    EXPECT_EQ(lng.status, 0);
    EXPECT_EQ(lng.out,
              "OptionFlags\t3\n"
              "5\t2024-01-02T03:04:05.1234567Z\t1601-01-01T00:00:00.0000000Z\t"
              "2000-02-29T23:59:59.9999999Z\t00000021\ta.txt\n"
              "0\t2100-03-01T00:00:00.0000000Z\t2100-03-01T00:00:00.0000000Z\t"
              "2100-03-01T00:00:00.0000000Z\t00000020\t表\\sub.txt\n");
}

// Entries are printed as they are read, so a directory that turns out not to
// be whole is refused after the entries read in full.
TEST(CliList, RefusesWhatIsNotAWholeDirectoryAfterTheEntriesReadInFull) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
        std::string out = "";
    } cases[] = {
        {"text.pac", "just some text, not an archive", "ファイル形式が違います。"},
        {"capitals.pac", "PACK" + Header(1).substr(4) + Entry("a", 0), "ファイル形式が違います。"},
        {"short-dir.pac", Header(2) + Entry("a.txt", 0), "エラー番号 "},
        {"huge-count.pac", Header(0x7FFFFFFF) + Entry("a.txt", 0), "エラー番号 "},
        {"negative-name.pac", Header(1) + Le(0xFFFF, 2) + std::string(40, 'x'), "エラー番号 "},
        {"cut-name.pac", Header(1) + Le(100, 2) + std::string(40, 'x'), "エラー番号 "},
        {"second-cut.pac", Header(2) + Entry("a.txt", 0) + Le(9, 2) + "b.t", "エラー番号 "},
        {"second-cut-late.pac", Header(2) + Entry("a.txt", 0) + Le(40, 2) + std::string(36, 'x'),
         "エラー番号 ", "0\ta.txt\n"},
        {"second-negative.pac",
         Header(3) + Entry("a.txt", 4) + Le(0x8000, 2) + std::string(80, 'x'), "エラー番号 ",
         "4\ta.txt\n"},
    };
    for (auto& c : cases) {
        WriteBytes(dir / c.name, c.bytes);
        RunResult r = RunCli({"list", dir / c.name});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.name << ": " << r.err;
    }
}

// A name stored with no bytes makes an entry of 34 bytes like any other: it
// is listed empty, as a name that is not code page 932 is, and the restore
// refuses it by its number while it writes the others.
TEST(CliList, AnEntryWithAnEmptyNameIsListedAndRefusedByTheRestore) {
    TempDir dir;
    WriteBytes(dir / "empty.pac", Header(3) + Entry("a.txt", 5) + Entry("", 2) +
                                      Entry("sub\\b.txt", 1) + "hello" + "xy" + "b");
    RunResult listed = RunCli({"list", dir / "empty.pac"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "5\ta.txt\n2\t\n1\tsub\\b.txt\n");
    EXPECT_EQ(listed.err, "");

    RunResult restored = RunCli({"restore", dir / "empty.pac", dir / "dest"});
    EXPECT_EQ(restored.status, 1);
    EXPECT_EQ(restored.err,
              "項目 2 (名前を表示できません): エラー番号 52: ファイル名または番号が不正です。\n"
              "復元 2 件、スキップ 0 件、失敗 1 件\n"
              "Harvelin: 復元が失敗しました。\n");
    EXPECT_EQ(TreeOf(dir / "dest"), (std::set<std::string>{"a.txt", "sub", "sub/b.txt"}));
    EXPECT_EQ(ReadBytes(dir / "dest/a.txt"), "hello");
    EXPECT_EQ(ReadBytes(dir / "dest/sub/b.txt"), "b");
}

// A sparse file long enough for the billion entries its header claims holds
// one whole entry and then a NameLength below 0: list says the archive is cut
// short after the entry, as the restore does, and reserves nothing for the
// count.
TEST(CliList, ASparseFileClaimingABillionEntriesIsCutShort) {
    TempDir dir;
    const int32_t count = 1000000000;
    const std::string path = dir / "sparse.pac";
    WriteBytes(path, Header(count) + Entry("a.txt", 0) + Le(0xFFFF, 2));
    ASSERT_EQ(::truncate(path.c_str(), 21 + int64_t{count} * 35), 0);
    const std::string cut = "エラー番号 62: ファイルにこれ以上データがありません。\n";
    RunResult listed = RunCli({"list", path});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.out, "0\ta.txt\n");
    EXPECT_EQ(listed.err, cut);
    RunResult restored = RunCli({"restore", path, dir / "dest"});
    EXPECT_EQ(restored.status, 1);
    EXPECT_EQ(restored.err, cut + "Harvelin: 復元が失敗しました。\n");
}

// A cut-short archive is listed, since its directory is whole, but the blocks
// it lacks make it a failure; bytes after the last block are only noted.
TEST(CliList, ComparesTheBlocksWithTheFilesLength) {
    TempDir dir;
    const std::string whole = Header(2) + Entry("a.txt", 5) + Entry("b.txt", 7) + "hello";
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::string err;
    } cases[] = {
        {"whole.pac", whole + "bbbbbbb", 0, ""},
        {"cut.pac", whole + "bb", 1,
         "Harvelin: アーカイブが途中で切れています（5 バイト足りません）\n"},
        {"blocks-missing.pac", Header(2) + Entry("a.txt", 5) + Entry("b.txt", 7), 1,
         "Harvelin: アーカイブが途中で切れています（12 バイト足りません）\n"},
        {"longer.pac", whole + "bbbbbbb" + "tail", 0,
         "Harvelin: アーカイブの後ろに余分なデータが 4 バイトあります\n"},
    };
    for (auto& c : cases) {
        WriteBytes(dir / c.name, c.bytes);
        RunResult r = RunCli({"list", dir / c.name});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, "5\ta.txt\n7\tb.txt\n") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

// An archive that cannot be opened or read is named with its failure, its
// path and the system's reason, by list and by restore alike; the format
// message stays for a file that reads but breaks the header's rules.
TEST(CliArchive, AnUnreadableArchiveIsNamedWithTheSystemsReason) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    WriteBytes(dir / "locked.pac", TwoEntryArchive());
    fs::permissions(dir / "locked.pac", fs::perms::none);
    ASSERT_EQ(::mkfifo((dir / "pipe.pac").c_str(), 0666), 0);
    fs::create_directory(dir / "folder.pac");
    struct Case {
        std::string path;
        int number;
        const char* reason;
        bool restore;  // restore refuses a folder before it is read
    } cases[] = {
        {dir / "locked.pac", 75, "Permission denied", true},
        {dir / "pipe.pac", 75, "not a regular file", true},
        {dir / "folder.pac", 75, "Is a directory", false},
        {dir / "none.pac", 53, "No such file or directory", false},
    };
    for (auto& c : cases) {
        const std::string failure = "エラー番号 " + std::to_string(c.number) + ": " +
                                    Error(c.number).description() + "\n" + c.path + ": " +
                                    c.reason + "\n";
        RunResult list = RunCli({"list", c.path}, "", "", AsNobody());
        EXPECT_EQ(list.status, 1) << c.path;
        EXPECT_EQ(list.out, "") << c.path;
        EXPECT_EQ(list.err, failure) << c.path;
        if (!c.restore)
            continue;
        RunResult restore = RunCli({"restore", c.path, dir / "out"}, "", "", AsNobody());
        EXPECT_EQ(restore.status, 1) << c.path;
        EXPECT_EQ(restore.err, failure + "Harvelin: 復元が失敗しました。\n") << c.path;
    }
}

// However a folder is spelled on the command line, it is stored as the window
// stores a dropped folder: its own name first, backslashes between parts.
TEST(CliPack, StoresNamesAsThePackListAndBytesAsTheEngineWrites) {
    Tree tree;
    std::string root = tree.dir / "root";
    std::vector<std::string> folders, names;
    DropLists({root + "/photos", root + "/report.doc"}, folders, names);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(folders[0], root + "/");
    RecordingWindow window;
    ScriptedMessages messages;
    ASSERT_TRUE(WriteArchive(window, messages, folders, names, tree.dir / "expected.pac",
                             ExistingTarget::Keep, 0, nullptr, ""));
    std::string expected = ReadBytes(tree.dir / "expected.pac");
    fs::create_directory(root + "/sub");

    std::vector<std::string> spellings[] = {
        {"photos", "report.doc"},
        {"photos/", "./report.doc"},
        {"./photos//", "../root/report.doc"},
        {root + "/photos", root + "/report.doc"},
        {"sub/../photos", "report.doc"},
    };
    int i = 0;
    for (auto& paths : spellings) {
        std::string target = tree.dir / ("out" + std::to_string(i++) + ".pac");
        std::vector<std::string> args{"pack", target};
        args.insert(args.end(), paths.begin(), paths.end());
        RunResult r = RunCli(args, "", root);
        ASSERT_EQ(r.status, 0) << paths[0] << ": " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Contains(r.err, "結合が成功しました。"));
        EXPECT_EQ(ToHex(ReadBytes(target)), ToHex(expected)) << paths[0];
    }

    RunResult listed = RunCli({"list", tree.dir / "out0.pac"});
    std::set<std::string> lines;
    for (size_t at = 0, nl; (nl = listed.out.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.insert(listed.out.substr(at, nl - at));
    }
    EXPECT_EQ(lines, (std::set<std::string>{"10\tphotos\\a.jpg", "5000\tphotos\\sub\\b.jpg",
                                            "3\tphotos\\sub\\deeper\\c.bin", "0\tphotos\\empty.txt",
                                            "6\treport.doc"}));
}

TEST(CliPack, EveryOptionWordGivesTheEngineBytesWithThePasswordFromStandardInput) {
    Tree tree;
    std::string root = tree.dir / "root";
    std::vector<std::string> folders, names;
    DropLists({root + "/photos", root + "/report.doc"}, folders, names);
    struct Case {
        std::vector<std::string> flags;
        int32_t optionFlags;
        std::string input;     // what standard input carries
        std::string password;  // what the engine must be given
    } cases[] = {
        {{}, 0, "", ""},
        {{"--times"}, 2, "", ""},
        {{"--cipher"}, 1, "", ""},
        {{"--cipher", "--password"}, 1, "s3cret pass\n", "s3cret pass"},
        {{"--cipher", "--password", "--times"}, 3, "暗号のパスワード\r\n", "暗号のパスワード"},
        {{"--cipher", "--password"}, 1, std::string(45, 'k'), std::string(45, 'k')},
    };
    int i = 0;
    for (auto& c : cases) {
        std::string label = std::to_string(i);
        std::string expected = tree.dir / ("expected" + label + ".pac");
        std::string actual = tree.dir / ("actual" + label + ".pac");
        ++i;
        RecordingWindow window;
        ScriptedMessages messages;
        ASSERT_TRUE(WriteArchive(window, messages, folders, names, expected, ExistingTarget::Keep,
                                 c.optionFlags, nullptr, c.password));
        std::vector<std::string> args{"pack"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.insert(args.end(), {actual, root + "/photos", root + "/report.doc"});
        RunResult r = RunCli(args, c.input);
        ASSERT_EQ(r.status, 0) << label << ": " << r.err;
        EXPECT_EQ(ToHex(ReadBytes(actual)), ToHex(ReadBytes(expected))) << "case " << label;
    }
}

TEST(CliPack, ChecksInTheOrderOfThePackCommand) {
    Tree tree;
    std::string root = tree.dir / "root";
    fs::create_directories(root + "/empty/inner");
    WriteBytes(tree.dir / "old.pac", "old archive");
    WriteBytes(root + "/inside.pac", "old archive");
    MakeFile(root + "/odd/back\\slash.txt", "x");
    MakeFile(root + "/odd2/caf\xC3\xA9.txt", "x");
    fs::create_directories(root + "/fifo");
    ASSERT_EQ(::mkfifo((root + "/fifo/pipe").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
        const char* why;
    } cases[] = {
        {{"pack", tree.dir / "x.pac", root + "/empty"},
         "ファイルが登録されていません。",
         "empty folder"},
        {{"pack", tree.dir / "old.pac", root + "/empty"},
         "ファイルが登録されていません。",
         "empty list before the existing target"},
        {{"pack", tree.dir / "old.pac", root + "/report.doc"},
         tree.dir / "old.pac" + " は既に存在しています。\n置き換えますか？",
         "existing target"},
        {{"pack", "   ", root + "/report.doc"},
         "保存先ファイル名が指定されていません。",
         "blank target"},
        {{"pack", tree.dir / "no/such/x.pac", root + "/report.doc"},
         "[76]: ",
         "target folder missing"},
        {{"pack", root, root + "/report.doc"}, "[75]: ", "target is a folder"},
        {{"pack", "--force", root + "/inside.pac", root + "/report.doc", root + "/inside.pac"},
         "下記ファイルが存在しません\n" + root + "/inside.pac",
         "target among the sources"},
        {{"pack", tree.dir / "x.pac", root + "/missing.txt"},
         "ドロップできないファイルが含まれています。\n" + root + "/missing.txt",
         "missing path"},
        {{"pack", tree.dir / "x.pac", root + "/odd"},
         "ドロップできないファイルが含まれています。",
         "backslash in a name"},
        {{"pack", tree.dir / "x.pac", root + "/odd2"},
         "ドロップできないファイルが含まれています。",
         "name outside code page 932"},
        {{"pack", tree.dir / "x.pac", root + "/fifo/pipe"},
         "ドロップできないファイルが含まれています。",
         "a pipe is not a file"},
    };
    for (auto& c : cases) {
        RunResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 1) << c.why;
        EXPECT_EQ(r.out, "") << c.why;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.why << ": " << r.err;
        EXPECT_FALSE(fs::exists(tree.dir / "x.pac")) << c.why;
    }
    EXPECT_EQ(ReadBytes(tree.dir / "old.pac"), "old archive");
    EXPECT_EQ(ReadBytes(root + "/inside.pac"), "old archive");
    // No probe file or half-written archive is left beside the targets.
    EXPECT_EQ(TreeOf(tree.dir.path(), root + "/"), (std::set<std::string>{"old.pac", "root"}));

    RunResult forced = RunCli({"pack", "--force", tree.dir / "old.pac", root + "/report.doc"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(RunCli({"list", tree.dir / "old.pac"}).out, "6\treport.doc\n");
}

// A small tmpfs mounted for one test (as root), unmounted afterwards; not
// mounted() where the machine refuses.
class ScopedTmpfs {
  public:
    ScopedTmpfs(const std::string& at, const std::string& options) : m_at(at) {
        fs::create_directories(at);
        m_mounted =
            ::geteuid() == 0 &&
            std::system(("mount -t tmpfs -o " + options + " none '" + at + "'").c_str()) == 0;
    }
    ~ScopedTmpfs() {
        if (m_mounted)
            (void)std::system(("umount '" + m_at + "'").c_str());
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    bool mounted() const { return m_mounted; }

  private:
    std::string m_at;
    bool m_mounted = false;
};

// A target that cannot be made or named is refused by the pack command's
// checks, before anything is written, in the design's "[n]" box, and named
// with the system's reason: a folder the user may not write to, one with no
// inode left, a missing one, a folder at the target, a name too long, a
// read-only file to be replaced.
TEST(CliPack, ATargetThatCannotBeMadeIsRefusedByTheChecksWithItsPathAndReason) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    MakeFile(dir / "src/a.txt", "alpha");
    fs::permissions(dir / "src", fs::perms::all);
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    fs::create_directories(dir / "folder.pac");
    WriteBytes(dir / "ro.pac", "old");
    fs::permissions(dir / "ro.pac",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ScopedTmpfs full(dir / "full", "size=1m,nr_inodes=3,mode=0777");
    if (full.mounted()) {
        // The root folder takes one inode; two files take the rest.
        WriteBytes(dir / "full/1", "");
        WriteBytes(dir / "full/2", "");
    }
    const std::string longName = dir / (std::string(300, 'x') + ".pac");
    struct Case {
        std::string target;
        bool force;
        int number;
        std::string named;
        const char* reason;
    } cases[] = {
        {dir / "locked/x.pac", false, 75, dir / "locked", "Permission denied"},
        {dir / "full/x.pac", false, 61, dir / "full", "No space left on device"},
        {dir / "no/such/x.pac", false, 76, dir / "no/such", "No such file or directory"},
        {dir / "folder.pac", true, 75, dir / "folder.pac", "Is a directory"},
        {longName, false, 52, longName, "File name too long"},
        {dir / "ro.pac", true, 75, dir / "ro.pac", "read-only file"},
    };
    for (const Case& c : cases) {
        if (c.number == 61 && !full.mounted())
            continue;
        std::vector<std::string> args = {"pack"};
        if (c.force)
            args.push_back("--force");
        args.push_back(c.target);
        args.push_back(dir / "src/a.txt");
        RunResult r = RunCli(args, "", "", AsNobody());
        EXPECT_EQ(r.status, 1) << c.target;
        EXPECT_EQ(r.err, "[" + std::to_string(c.number) + "]: " + Error(c.number).description() +
                             "\n" + c.named + ": " + c.reason + "\n")
            << c.target;
    }
    EXPECT_EQ(ReadBytes(dir / "ro.pac"), "old");
    EXPECT_EQ(TreeOf(dir.path(), dir / "src/"),
              (std::set<std::string>{"folder.pac", "full", "full/1", "full/2", "locked", "ro.pac",
                                     "src"}));
}

// The target is a source only when it is the same folder entry, whatever
// path leads to its folder; a link to a source, or another name of its data,
// is a name of its own, and replacing that name never touches the source.
TEST(CliPack, TheTargetIsASourceOnlyWhenItIsTheSameFolderEntry) {
    struct Case {
        const char* why;
        std::string target;  // relative to the temporary folder
        bool refused;
    } cases[] = {
        {"a symbolic link to the source", "link.doc", false},
        {"a hard link to the source", "hard.doc", false},
        {"the source through a link to its folder", "rootlink/a.doc", true},
        {"the source itself", "root/a.doc", true},
    };
    for (auto& c : cases) {
        TempDir dir;
        MakeFile(dir / "root/a.doc", "source");
        fs::create_symlink(dir / "root/a.doc", dir / "link.doc");
        fs::create_hard_link(dir / "root/a.doc", dir / "hard.doc");
        fs::create_directory_symlink(dir / "root", dir / "rootlink");
        RunResult r = RunCli({"pack", "--force", dir / c.target, dir / "root/a.doc"});
        EXPECT_EQ(ReadBytes(dir / "root/a.doc"), "source") << c.why;
        if (c.refused) {
            EXPECT_EQ(r.status, 1) << c.why;
            EXPECT_TRUE(Contains(r.err, "下記ファイルが存在しません\n" + dir / "root/a.doc"))
                << c.why << ": " << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << c.why << ": " << r.err;
            EXPECT_FALSE(fs::is_symlink(dir / c.target)) << c.why;
            EXPECT_EQ(RunCli({"list", dir / c.target}).out, "6\ta.doc\n") << c.why;
        }
    }
}

// A source rewritten as it is read is named, with exit status 1; the archive
// is written whole, each entry of the size first seen, on one thread or eight.
TEST(CliPack, ASourceRewrittenWhileItIsPackedIsNamedWithExitStatusOne) {
    struct Case {
        std::string victim;  // "" rewrites nothing the pack reads
        std::vector<std::string> flags;
    };
    const Case cases[] = {
        {"", {}},
        {"a.txt", {}},
        {"big.bin", {}},
        {"big.bin", {"--cipher"}},
    };
    const std::string changedLine = "Harvelin: 結合中にファイルが変更されました: ";
    for (const Case& c : cases) {
        for (const char* threads : {"1", "8"}) {
            SCOPED_TRACE(c.victim + (c.flags.empty() ? "" : " " + c.flags[0]) + ", " + threads +
                         " threads");
            TempDir dir;
            MakeFile(dir / "src/a.txt", "alpha");
            MakeFile(dir / "src/big.bin", std::string(size_t{3} << 20, 'o'));
            MakeFile(dir / "src/z.txt", "zulu");
            // An old write time, so the rewrite shows whatever the clock's grain.
            const struct timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
            for (const char* name : {"a.txt", "big.bin", "z.txt"})
                ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src/" + name).c_str(), old, 0), 0);
            std::vector<std::string> args = {"pack"};
            args.insert(args.end(), c.flags.begin(), c.flags.end());
            args.push_back(dir / "out.pac");
            args.push_back(dir / "src");
            const std::string victim =
                c.victim.empty() ? dir / "elsewhere" : dir / "src/" + c.victim;
            RunResult r = RunCli(args, "", "",
                                 {"env", "REWRITE_ON_READ=" + victim,
                                  std::string("LD_PRELOAD=") + REWRITE_ON_READ_LIBRARY,
                                  std::string("HARVELIN_THREADS=") + threads});
            if (c.victim.empty()) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_FALSE(Contains(r.err, changedLine)) << r.err;
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_TRUE(Contains(r.err, changedLine + victim + "\n")) << r.err;
                EXPECT_EQ(ReadBytes(victim), std::string(ReadBytes(victim).size(), 'N'));
            }
            EXPECT_TRUE(Contains(r.err, "Harvelin: 結合が成功しました。\n")) << r.err;
            EXPECT_EQ(RunCli({"list", dir / "out.pac"}).out,
                      "5\tsrc\\a.txt\n3145728\tsrc\\big.bin\n4\tsrc\\z.txt\n");
        }
    }
}

// The program reads HARVELIN_THREADS and every part of a run keeps to it: one
// thread starts no thread at all, from the folder scan to the last file
// restored, and the machine's count, left alone, starts workers.
TEST(CliThreads, TheEnvironmentsCountReachesEveryPartOfARun) {
    TempDir dir;
    for (int folder = 0; folder < 40; ++folder)
        for (int file = 0; file < 20; ++file)
            MakeFile(dir / ("src/d" + std::to_string(folder) + "/f" + std::to_string(file)),
                     std::string(static_cast<size_t>(file * 37), 'x'));
    auto started = [&](const std::vector<std::string>& args, const char* threads) {
        const std::string count = dir / "count";
        std::vector<std::string> launcher = {"env", "-u", "HARVELIN_THREADS",
                                             std::string("LD_PRELOAD=") + COUNT_THREADS_LIBRARY,
                                             "COUNT_THREADS_TO=" + count};
        if (threads != nullptr)
            launcher.push_back(std::string("HARVELIN_THREADS=") + threads);
        const RunResult r = RunCli(args, "", "", launcher);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string text = ReadBytes(count);
        fs::remove(count);
        return text.empty() ? -1 : std::stoi(text);
    };
    const std::vector<std::string> pack = {"pack", "--quiet", "--force", dir / "out.pac",
                                           dir / "src"};
    const std::vector<std::string> restore = {"restore",      "--quiet",       "--overwrite=all",
                                              "--no-durable", dir / "out.pac", dir / "dest"};
    EXPECT_EQ(started(pack, "1"), 0);
    EXPECT_EQ(started(restore, "1"), 0);
    const std::string oneThread = ReadBytes(dir / "out.pac");
    if (MachineThreads() > 1) {
        EXPECT_GT(started(pack, nullptr), 0);
        EXPECT_GT(started(restore, nullptr), 0);
        EXPECT_EQ(ReadBytes(dir / "out.pac"), oneThread);
    }
}

TEST(CliRestore, ChecksAndRelativeDestination) {
    TempDir dir;
    WriteBytes(dir / "two.pac", TwoEntryArchive());
    WriteBytes(dir / "text.pac", "not an archive at all");
    struct Case {
        std::vector<std::string> args;
        const char* message;
        int status;
    } cases[] = {
        {{"restore", "", dir / "d1"}, "Packファイルが指定されていません。", 1},
        {{"restore", dir / "none.pac", dir / "d2"}, "指定されたPackファイルが存在しません", 1},
        {{"restore", dir / "two.pac", ""}, "有効なドライブが指定されていません。", 1},
        {{"restore", dir / "text.pac", dir / "d3"}, "ファイル形式が違います。", 1},
    };
    for (auto& c : cases) {
        RunResult r = RunCli(c.args, "", dir.path());
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "d1"));
    EXPECT_FALSE(fs::exists(dir / "d2"));

    RunResult r = RunCli({"restore", "two.pac", "out/deep"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "復元が成功しました。"));
    EXPECT_EQ(ReadBytes(dir / "out/deep/a.txt"), "new-a");
    EXPECT_EQ(ReadBytes(dir / "out/deep/sub/b.txt"), "new-b");
    RunResult quiet =
        RunCli({"restore", "--quiet", "--overwrite=all", "two.pac", "out/deep"}, "", dir.path());
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// Stored names and lengths are outside input: nothing may land outside DEST,
// and a broken archive is a failure, with the good entries still aligned.
TEST(CliRestore, CraftedArchivesFailAndWriteNothingOutsideTheDestination) {
    std::string rootName = "harvelin-cli-abs-" + std::to_string(::getpid());
    struct Case {
        const char* why;
        std::string bytes;
        bool okWritten;  // the good entry after the bad one is restored
    } cases[] = {
        {"parent", Header(2) + Entry("..\\evil", 4) + Entry("ok.txt", 2) + "EVIL" + "ok", true},
        {"parent deep",
         Header(2) + Entry("a\\..\\..\\evil", 4) + Entry("ok.txt", 2) + "EVIL" + "ok", true},
        {"absolute", Header(2) + Entry("\\" + rootName, 4) + Entry("ok.txt", 2) + "EVIL" + "ok",
         true},
        {"slash", Header(2) + Entry("/" + rootName, 4) + Entry("ok.txt", 2) + "EVIL" + "ok", true},
        {"drive", Header(2) + Entry("C:x", 4) + Entry("ok.txt", 2) + "EVIL" + "ok", true},
        {"short directory", Header(3) + Entry("ok.txt", 2) + Entry("b.txt", 0), false},
        {"short block",
         Header(2) + Entry("ok.txt", 2) + Entry("big.bin", 100) + "ok" + "0123456789", true},
        {"huge count", Header(0x7FFFFFFF) + Entry("ok.txt", 2) + "ok", false},
        {"negative name length", Header(1) + Le(0xFFFF, 2) + std::string(40, 'x'), false},
    };
    for (auto& c : cases) {
        TempDir dir;
        fs::create_directories(dir / "outside");
        WriteBytes(dir / "crafted.pac", c.bytes);
        std::set<std::string> before = TreeOf(dir.path());
        std::string dest = dir / "outside/dest";
        RunResult r = RunCli({"restore", dir / "crafted.pac", dest});
        EXPECT_EQ(r.status, 1) << c.why;
        EXPECT_TRUE(Contains(r.err, "復元が失敗しました。")) << c.why << ": " << r.err;
        std::set<std::string> after = TreeOf(dir.path(), dest + "/");
        after.erase("outside/dest");
        EXPECT_EQ(after, before) << c.why;
        EXPECT_FALSE(fs::exists("/" + rootName)) << c.why;
        if (c.okWritten) {
            EXPECT_EQ(ReadBytes(dest + "/ok.txt"), "ok") << c.why;
        } else {
            EXPECT_TRUE(!fs::exists(dest) || fs::is_empty(dest)) << c.why;
        }
        EXPECT_FALSE(fs::exists(dest + "/big.bin")) << c.why;
    }
}

// DEST/sub is a link to a folder elsewhere: nothing is written through it,
// whatever the overwrite mode, the other entries are restored, and the run fails.
TEST(CliRestore, AFolderLinkInTheDestinationIsNeverFollowed) {
    for (const char* mode : {"--overwrite=all", "--overwrite=none"}) {
        TempDir dir;
        MakeFile(dir / "elsewhere/x.txt", "outside");
        fs::create_directories(dir / "dest");
        fs::create_directory_symlink(dir / "elsewhere", dir / "dest/sub");
        WriteBytes(dir / "l.pac", Header(3) + Entry("sub\\x.txt", 4) +
                                      Entry("sub\\deep\\y.txt", 4) + Entry("top.txt", 3) + "EVIL" +
                                      "EVIL" + "top");
        RunResult r = RunCli({"restore", mode, dir / "l.pac", dir / "dest"});
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_TRUE(Contains(r.err, "復元が失敗しました。")) << mode << ": " << r.err;
        EXPECT_EQ(TreeOf(dir / "elsewhere"), (std::set<std::string>{"x.txt"})) << mode;
        EXPECT_EQ(ReadBytes(dir / "elsewhere/x.txt"), "outside") << mode;
        EXPECT_EQ(ReadBytes(dir / "dest/top.txt"), "top") << mode;
    }
}

// A file the user may write, in a folder the user may not: no file can be made
// beside it, so it is emptied and written in place, as the design always did.
// As root, the run drops to an unprivileged user, who may not write the folder.
// A folder the restore cannot reach or make is named with the system's
// reason, not as a bare number or a missing file: a file where a folder
// belongs, a folder link (never followed), a new destination on a read-only
// mount.
TEST(CliRestore, AFolderThatCannotBeReachedIsNamedWithItsPathAndReason) {
    TempDir dir;
    WriteBytes(dir / "x.pac", Header(3) + Entry("x\\y\\2.txt", 1) + Entry("x\\z.txt", 1) +
                                  Entry("top.txt", 1) + "2zt");
    MakeFile(dir / "file/x", "a file where a folder belongs");
    fs::create_directories(dir / "link");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "link/x");
    ScopedTmpfs ro(dir / "ro", "size=1m");
    const bool readOnly =
        ro.mounted() && std::system(("mount -o remount,ro '" + dir / "ro" + "'").c_str()) == 0;
    struct Case {
        std::string dest;
        std::string named;  // the path and reason the output must hold
    } cases[] = {
        {dir / "file", dir / "file/x/: Not a directory"},
        {dir / "link", dir / "link/x/: a symbolic link, not followed"},
        {dir / "ro/new/dest", dir / "ro/new/dest/: Read-only file system: " + dir / "ro"},
    };
    for (const Case& c : cases) {
        if (c.dest == dir / "ro/new/dest" && !readOnly)
            continue;
        RunResult r = RunCli({"restore", dir / "x.pac", c.dest});
        EXPECT_EQ(r.status, 1) << c.dest;
        EXPECT_TRUE(Contains(r.err, c.named)) << r.err;
        EXPECT_FALSE(Contains(r.err, "No such file or directory")) << r.err;
        EXPECT_TRUE(Contains(r.err, "Harvelin: 復元が失敗しました。\n")) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST(CliRestore, AWritableFileInAFolderThatIsNotIsWrittenInPlace) {
    const bool root = ::geteuid() == 0;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    WriteBytes(dir / "a.pac", Header(2) + Entry("a.txt", 5) + Entry("ro.txt", 3) + "new-a" + "new");
    ::chmod((dir / "a.pac").c_str(), 0644);
    MakeFile(dir / "dest/a.txt", "old contents, longer than the new");
    MakeFile(dir / "dest/ro.txt", "old");
    ::chmod((dir / "dest/ro.txt").c_str(), 0444);
    if (root) {
        ASSERT_EQ(::chown((dir / "dest/a.txt").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown((dir / "dest/ro.txt").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod((dir / "dest").c_str(), 0555), 0);
    std::vector<std::string> launcher;
    if (root)
        launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    RunResult r =
        RunCli({"restore", "--overwrite=all", dir / "a.pac", dir / "dest"}, "", "", launcher);
    EXPECT_EQ(r.status, 1) << r.err << " (the read-only file is still refused)";
    EXPECT_EQ(ReadBytes(dir / "dest/a.txt"), "new-a");
    EXPECT_EQ(ReadBytes(dir / "dest/ro.txt"), "old");
    EXPECT_EQ(TreeOf(dir / "dest"), (std::set<std::string>{"a.txt", "ro.txt"}));
    ::chmod((dir / "dest").c_str(), 0755);
}

TEST(CliRestore, OverwriteModesWithoutATerminal) {
    struct Case {
        std::vector<std::string> flags;
        std::string input;
        std::string a;        // a.txt afterwards (it existed, holding "old")
        std::string renamed;  // renamed.txt afterwards, "" when absent
    } cases[] = {
        {{}, "", "old", ""},  // no terminal: none
        {{"--overwrite=none"}, "", "old", ""},
        {{"--overwrite=all"}, "", "new-a", ""},
        {{"--overwrite=ask"}, "y\n", "new-a", ""},
        {{"--overwrite=ask"}, "n\n", "old", ""},
        {{"--overwrite=ask"}, "r\nrenamed.txt\n", "old", "new-a"},
        {{"--overwrite=ask"}, "", "old", ""},  // nobody answers: nothing overwritten
    };
    for (auto& c : cases) {
        TempDir dir;
        WriteBytes(dir / "two.pac", TwoEntryArchive());
        MakeFile(dir / "dest/a.txt", "old");
        std::vector<std::string> args{"restore"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.insert(args.end(), {dir / "two.pac", dir / "dest"});
        RunResult r = RunCli(args, c.input);
        std::string label = (c.flags.empty() ? "default" : c.flags[0]) + " " + c.input;
        EXPECT_EQ(r.status, 0) << label << r.err;
        EXPECT_EQ(ReadBytes(dir / "dest/a.txt"), c.a) << label;
        EXPECT_EQ(ReadBytes(dir / "dest/sub/b.txt"), "new-b") << label;
        EXPECT_EQ(fs::exists(dir / "dest/renamed.txt") ? ReadBytes(dir / "dest/renamed.txt") : "",
                  c.renamed)
            << label;
    }
}

TEST(CliRestore, AsksOnATerminalWithTheDialogsFiveAnswers) {
    TempDir dir;
    std::string archive = Header(5);
    std::string data;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
        archive += Entry(name, 5);
        data += std::string("new-") + name[0];
    }
    WriteBytes(dir / "five.pac", archive + data);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
        MakeFile(dir / (std::string("dest/") + name), "old");
    }
    const std::string prompt = "[r]別名で保存 > ";
    PtySession session({"restore", "five.pac", "dest"}, dir.path());
    ASSERT_TRUE(session.WaitFor(prompt, 1)) << session.output;
    EXPECT_TRUE(Contains(session.output, dir / "dest/a.txt"));
    session.Send("x\n");  // not an answer: asked again
    ASSERT_TRUE(session.WaitFor(prompt, 2)) << session.output;
    session.Send("n\n");
    ASSERT_TRUE(session.WaitFor(prompt, 3)) << session.output;
    session.Send("r\n");
    ASSERT_TRUE(session.WaitFor("別名で保存 [b.txt] > ")) << session.output;
    session.Send("renamed.txt\n");
    ASSERT_TRUE(session.WaitFor(prompt, 4)) << session.output;
    session.Send("y\n");
    ASSERT_TRUE(session.WaitFor(prompt, 5)) << session.output;
    session.Send("a\n");
    EXPECT_EQ(session.Finish(), 0) << session.output;
    EXPECT_EQ(session.Occurrences(prompt), 5u);  // e.txt was replaced without a question
    EXPECT_EQ(ReadBytes(dir / "dest/a.txt"), "old");
    EXPECT_EQ(ReadBytes(dir / "dest/b.txt"), "old");
    EXPECT_EQ(ReadBytes(dir / "dest/renamed.txt"), "new-b");
    EXPECT_EQ(ReadBytes(dir / "dest/c.txt"), "new-c");
    EXPECT_EQ(ReadBytes(dir / "dest/d.txt"), "new-d");
    EXPECT_EQ(ReadBytes(dir / "dest/e.txt"), "new-e");
}

TEST(CliRestore, NoToAllOnATerminalWritesNoLaterEntry) {
    TempDir dir;
    WriteBytes(dir / "two.pac", TwoEntryArchive());
    MakeFile(dir / "dest/a.txt", "old");
    PtySession session({"restore", "two.pac", "dest"}, dir.path());
    ASSERT_TRUE(session.WaitFor("[r]別名で保存 > ")) << session.output;
    session.Send("N\n");
    EXPECT_EQ(session.Finish(), 0) << session.output;
    EXPECT_EQ(ReadBytes(dir / "dest/a.txt"), "old");
    EXPECT_FALSE(fs::exists(dir / "dest/sub/b.txt"));
}

// The question comes after the progress line has been ended, as a failure line does.
TEST(CliRestore, TheQuestionOnATerminalStartsALineOfItsOwn) {
    TempDir dir;
    WriteBytes(dir / "two.pac", TwoEntryArchive());
    MakeFile(dir / "dest/a.txt", "old");
    PtySession session({"restore", "two.pac", "dest"}, dir.path());
    ASSERT_TRUE(session.WaitFor("[r]別名で保存 > ")) << session.output;
    session.Send("n\n");
    EXPECT_EQ(session.Finish(), 0) << session.output;
    const std::string question = "下記のファイルが既に存在しています。";
    const size_t at = session.output.find(question);
    ASSERT_NE(at, std::string::npos) << session.output;
    ASSERT_TRUE(Contains(session.output.substr(0, at), "復元")) << session.output;
    const std::string ended = "\r\033[K";
    EXPECT_EQ(session.output.substr(at - ended.size(), ended.size()), ended) << session.output;
}

TEST(CliPassword, ReadFromTheTerminalWithoutEcho) {
    Tree tree;
    PtySession session({"pack", "--cipher", "--password", "secret.pac", "root/report.doc"},
                       tree.dir.path());
    ASSERT_TRUE(session.WaitFor("パスワード: ")) << session.output;
    session.Send("hunter2 pass\n");
    EXPECT_EQ(session.Finish(), 0) << session.output;
    EXPECT_FALSE(Contains(session.output, "hunter2")) << session.output;
    EXPECT_TRUE(Contains(session.output, "結合が成功しました。"));

    RunResult right = RunCli({"restore", "--password", tree.dir / "secret.pac", tree.dir / "ok"},
                             "hunter2 pass\n");
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_EQ(ReadBytes(tree.dir / "ok/report.doc"), "report");
    // The archive's key check value refuses a wrong key, the default key
    // included, before the destination is made.
    struct Wrong {
        std::vector<std::string> flags;
        const char* input;
    } wrongs[] = {{{"--password"}, "hunter3 pass\n"}, {{}, ""}, {{"--overwrite=all"}, ""}};
    WriteBytes(tree.dir / "ok/keep.txt", "good copy");
    for (auto& w : wrongs) {
        for (const char* dest : {"bad", "ok"}) {
            std::vector<std::string> args{"restore"};
            args.insert(args.end(), w.flags.begin(), w.flags.end());
            args.insert(args.end(), {tree.dir / "secret.pac", tree.dir / dest});
            RunResult wrong = RunCli(args, w.input);
            EXPECT_EQ(wrong.status, 1) << w.input << wrong.err;
            EXPECT_EQ(wrong.out, "");
            EXPECT_EQ(wrong.err, "Harvelin: パスワードが違います。\n") << w.input;
        }
    }
    EXPECT_FALSE(fs::exists(tree.dir / "bad"));
    EXPECT_EQ(TreeOf(tree.dir / "ok"), (std::set<std::string>{"keep.txt", "report.doc"}));
    EXPECT_EQ(ReadBytes(tree.dir / "ok/report.doc"), "report");
}

// The end of the input before any line is no password at all; an empty line
// is the empty password, the default key, and the command line says so.
TEST(CliPassword, EndOfInputIsRefusedAndAnEmptyLineIsTheDefaultKey) {
    Tree tree;
    const std::string report = tree.dir / "root/report.doc";
    RunResult none = RunCli({"pack", "--cipher", "--password", tree.dir / "none.pac", report}, "");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "Harvelin: パスワードが入力されていません。\n");
    EXPECT_FALSE(fs::exists(tree.dir / "none.pac"));

    const std::string defaultKeyNote =
        "Harvelin: パスワードが空のため、デフォルトのパスワードを使用します。\n";
    RunResult empty =
        RunCli({"pack", "--cipher", "--password", tree.dir / "empty.pac", report}, "\n");
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_TRUE(Contains(empty.err, defaultKeyNote)) << empty.err;
    RunResult byDefault = RunCli({"pack", "--cipher", tree.dir / "default.pac", report});
    EXPECT_EQ(byDefault.status, 0) << byDefault.err;
    EXPECT_FALSE(Contains(byDefault.err, defaultKeyNote)) << "no password was asked for";
    EXPECT_EQ(ToHex(ReadBytes(tree.dir / "empty.pac")), ToHex(ReadBytes(tree.dir / "default.pac")));

    RunResult noInput =
        RunCli({"restore", "--password", tree.dir / "empty.pac", tree.dir / "out1"}, "");
    EXPECT_EQ(noInput.status, 1);
    EXPECT_EQ(noInput.err, "Harvelin: パスワードが入力されていません。\n");
    EXPECT_FALSE(fs::exists(tree.dir / "out1"));
    RunResult emptyLine =
        RunCli({"restore", "--password", tree.dir / "empty.pac", tree.dir / "out2"}, "\n");
    EXPECT_EQ(emptyLine.status, 0) << emptyLine.err;
    EXPECT_TRUE(Contains(emptyLine.err, defaultKeyNote)) << emptyLine.err;
    EXPECT_EQ(ReadBytes(tree.dir / "out2/report.doc"), "report");
}

// Pack and restore refuse a password that code page 932 cannot hold with the
// same words, and restore makes nothing.
TEST(CliPassword, AnUnusablePasswordIsRefusedAlikeByPackAndRestore) {
    Tree tree;
    const std::string report = tree.dir / "root/report.doc";
    const std::string refusal = "エラー番号 52: パスワードに使用できない文字が含まれています。\n";
    RunResult pack =
        RunCli({"pack", "--cipher", "--password", tree.dir / "x.pac", report}, "caf\xC3\xA9\n");
    EXPECT_EQ(pack.status, 1);
    EXPECT_TRUE(Contains(pack.err, refusal)) << pack.err;
    EXPECT_FALSE(fs::exists(tree.dir / "x.pac"));

    ASSERT_EQ(
        RunCli({"pack", "--cipher", "--password", tree.dir / "pw.pac", report}, "pw\n").status, 0);
    RunResult restore =
        RunCli({"restore", "--password", tree.dir / "pw.pac", tree.dir / "out"}, "caf\xC3\xA9\n");
    EXPECT_EQ(restore.status, 1);
    EXPECT_EQ(restore.err, refusal);
    EXPECT_FALSE(fs::exists(tree.dir / "out"));
}

// Each entry that is not restored is named as it happens, with the failure's
// number, description and the system's reason, and a count line comes before
// the final message.
TEST(CliRestore, NamesEveryFailedEntryAndCountsTheOutcomes) {
    TempDir dir;
    MakeFile(dir / "dest/file", "a file where a folder is wanted");
    MakeFile(dir / "dest/ro.txt", "old");
    fs::permissions(dir / "dest/ro.txt", fs::perms::owner_write, fs::perm_options::remove);
    const std::string longName(300, 'n');
    WriteBytes(dir / "mixed.pac", Header(6) + Entry("a.txt", 2) + Entry("..\\evil", 1) +
                                      Entry("file\\in.txt", 1) + Entry("ro.txt", 1) +
                                      Entry(longName, 1) + Entry("cut.bin", 100) + "ok" + "xxxx");
    RunResult r = RunCli({"restore", "--overwrite=all", dir / "mixed.pac", dir / "dest"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "..\\evil: エラー番号 52: ファイル名または番号が不正です。\n"
              "file\\in.txt: エラー番号 76: パスが見つかりません。 (" +
                  dir / "dest/file/" +
                  ": Not a directory)\n"
                  "ro.txt: エラー番号 75: パス名が無効です。 (the existing file is read-only)\n" +
                  longName +
                  ": エラー番号 52: ファイル名または番号が不正です。 (File name too long)\n"
                  "cut.bin: エラー番号 62: ファイルにこれ以上データがありません。\n"
                  "復元 1 件、スキップ 0 件、失敗 5 件\n"
                  "Harvelin: 復元が失敗しました。\n");
    EXPECT_EQ(ReadBytes(dir / "dest/a.txt"), "ok");

    // Files kept by --overwrite=none are counted as skipped, and the run succeeds.
    WriteBytes(dir / "two.pac", TwoEntryArchive());
    MakeFile(dir / "kept/a.txt", "old");
    RunResult kept = RunCli({"restore", "--overwrite=none", dir / "two.pac", dir / "kept"});
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.err, "復元 1 件、スキップ 1 件、失敗 0 件\nHarvelin: 復元が成功しました。\n");

    // A destination that is a file stops the run before the first entry.
    RunResult onFile = RunCli({"restore", dir / "two.pac", dir / "dest/file"});
    EXPECT_EQ(onFile.status, 1);
    EXPECT_EQ(onFile.err, "エラー番号 76: パスが見つかりません。\n" + dir / "dest/file/" +
                              ": Not a directory\nHarvelin: 復元が失敗しました。\n");

    // So does a folder that cannot be made, named by its path.
    WriteBytes(dir / "deep.pac", Header(1) + Entry(longName + "\\x.txt", 1) + "x");
    RunResult noFolder = RunCli({"restore", dir / "deep.pac", dir / "deep"});
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(noFolder.err, "エラー番号 52: ファイル名または番号が不正です。\n" + dir / "deep/" +
                                longName +
                                "/: File name too long\nHarvelin: 復元が失敗しました。\n");

    // A folder that an unprivileged user may not write to: sub cannot be made
    // in it either, so sub\\b.txt finds its folder missing.
    fs::permissions(dir.path(), fs::perms::all);
    fs::create_directory(dir / "closed");
    fs::permissions(dir / "closed", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "two.pac", fs::perms::others_read, fs::perm_options::add);
    RunResult refused = RunCli({"restore", dir / "two.pac", dir / "closed"}, "", "", AsNobody());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "a.txt: エラー番号 75: パス名が無効です。 (Permission denied)\n"
              "sub\\b.txt: エラー番号 76: パスが見つかりません。 (" +
                  dir / "closed/sub/" +
                  ": No such file or directory)\n"
                  "復元 0 件、スキップ 0 件、失敗 2 件\n"
                  "Harvelin: 復元が失敗しました。\n");
}

// Pack of a source that cannot be read names it, with the system's reason.
TEST(CliPack, AnUnreadableSourceIsNamedWithTheSystemsReason) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    MakeFile(dir / "in/secret.txt", "secret");
    fs::permissions(dir / "in", fs::perms::all);
    fs::permissions(dir / "in/secret.txt", fs::perms::none);
    RunResult r = RunCli({"pack", dir / "x.pac", dir / "in/secret.txt"}, "", "", AsNobody());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "エラー番号 75: パス名が無効です。\n" + dir / "in/secret.txt" +
                         ": Permission denied\nHarvelin: 結合が失敗しました。\n");
}

// Two sources of one stored name are kept, as the format allows, but said
// once per name, since a restore writes only one file for them.
TEST(CliPack, WarnsOncePerStoredNameThatEntriesShare) {
    Tree tree;
    std::string root = tree.dir / "root";
    for (const char* folder : {"x", "y", "z"})
        MakeFile(root + "/" + folder + "/report.txt", folder);
    MakeFile(root + "/x/sub/c.bin", "1");
    MakeFile(root + "/y/sub/c.bin", "2");
    RunResult r =
        RunCli({"pack", tree.dir / "dup.pac", root + "/x/report.txt", root + "/y/report.txt",
                root + "/z/report.txt", root + "/x/sub", root + "/y/sub", root + "/report.doc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "Harvelin: 同じ名前で格納されるファイルが複数あります: report.txt\n"
              "Harvelin: 同じ名前で格納されるファイルが複数あります: sub\\c.bin\n"
              "Harvelin: 結合が成功しました。\n");
    EXPECT_EQ(RunCli({"list", tree.dir / "dup.pac"}).out,
              "1\treport.txt\n1\treport.txt\n1\treport.txt\n1\tsub\\c.bin\n1\tsub\\c.bin\n"
              "6\treport.doc\n");
}

// A stored name reaches the terminal only as printable text: control bytes as
// C escapes, a backslash doubled only where it would read as one.
TEST(CliNames, ControlCharactersAreShownAsEscapesEverywhere) {
    TempDir dir;
    struct Case {
        std::string stored;
        std::string shown;
    } cases[] = {
        {"two\nlines.txt", "two\\nlines.txt"},    {"\033]0;title\a.txt", "\\033]0;title\\007.txt"},
        {"tab\there\r.txt", "tab\\there\\r.txt"}, {"del\x7F.txt", "del\\177.txt"},
        {"photos\\a.jpg", "photos\\a.jpg"},       {"sub\\new.txt", "sub\\\\new.txt"},
        {"y\\2024.txt", "y\\\\2024.txt"},         {"end\\\n.txt", "end\\\\\\n.txt"},
    };
    std::string archive = Header(static_cast<int32_t>(std::size(cases)));
    std::string expected;
    for (auto& c : cases) {
        archive += Entry(c.stored, 0);
        expected += "0\t" + c.shown + "\n";
    }
    WriteBytes(dir / "names.pac", archive);
    RunResult listed = RunCli({"list", dir / "names.pac"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, expected);

    // In a usage error, a failure line, and the overwrite question on a terminal.
    RunResult usage = RunCli({"pack", "--x\033[2J", "a.pac", "b"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(Contains(usage.err, "--x\\033[2J")) << usage.err;
    EXPECT_FALSE(Contains(usage.err, "\033")) << usage.err;

    WriteBytes(dir / "bad.pac", Header(1) + Entry("..\\\033[2J", 0));
    RunResult failed = RunCli({"restore", dir / "bad.pac", dir / "out"});
    EXPECT_TRUE(Contains(failed.err, "..\\\\\\033[2J: エラー番号 52: ")) << failed.err;
    EXPECT_FALSE(Contains(failed.err, "\033")) << failed.err;

    WriteBytes(dir / "bell.pac", Header(1) + Entry("ring\a", 1) + "x");
    MakeFile(dir / "dest/ring\a", "old");
    PtySession session({"restore", "bell.pac", "dest"}, dir.path());
    ASSERT_TRUE(session.WaitFor("[r]別名で保存 > ")) << session.output;
    EXPECT_TRUE(Contains(session.output, dir / "dest/ring\\007\r\n")) << session.output;
    EXPECT_FALSE(Contains(session.output, "\a")) << session.output;
    session.Send("r\n");
    ASSERT_TRUE(session.WaitFor("別名で保存 [ring\\007] > ")) << session.output;
    session.Send("other\n");
    EXPECT_EQ(session.Finish(), 0) << session.output;
    EXPECT_EQ(ReadBytes(dir / "dest/other"), "x");
}

TEST(CliRoundTrip, PackThenRestoreGivesBackTheTree) {
    Tree tree;
    std::string root = tree.dir / "root";
    RunResult packed = RunCli({"pack", "--cipher", "--password", "--times", tree.dir / "t.pac",
                               root + "/photos", root + "/report.doc"},
                              "pw\n");
    ASSERT_EQ(packed.status, 0) << packed.err;
    RunResult restored =
        RunCli({"restore", "--password", tree.dir / "t.pac", tree.dir / "back"}, "pw\n");
    ASSERT_EQ(restored.status, 0) << restored.err;
    for (const char* rel : {"photos/a.jpg", "photos/sub/b.jpg", "photos/sub/deeper/c.bin",
                            "photos/empty.txt", "report.doc"}) {
        EXPECT_EQ(ReadBytes(tree.dir / (std::string("back/") + rel)), ReadBytes(root + "/" + rel))
            << rel;
        EXPECT_EQ(fs::last_write_time(tree.dir / (std::string("back/") + rel)),
                  fs::last_write_time(root + "/" + rel))
            << rel;
    }
}

// Waiting for the disk or not changes no byte of the archive and no file restored.
TEST(CliRoundTrip, DurableOrNotTheSameArchiveAndTheSameTree) {
    Tree tree;
    const std::string root = tree.dir / "root";
    RunResult plain = RunCli({"pack", "--no-durable", tree.dir / "plain.pac", root + "/photos"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const char* option : {"--durable", "--no-durable"}) {
        SCOPED_TRACE(option);
        const std::string archive = tree.dir / (std::string("t") + option + ".pac");
        RunResult packed = RunCli({"pack", option, archive, root + "/photos"});
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(ReadBytes(archive), ReadBytes(tree.dir / "plain.pac"));
        const std::string back = tree.dir / (std::string("back") + option);
        RunResult restored = RunCli({"restore", option, archive, back});
        ASSERT_EQ(restored.status, 0) << restored.err;
        for (const char* rel :
             {"photos/a.jpg", "photos/sub/b.jpg", "photos/sub/deeper/c.bin", "photos/empty.txt"}) {
            EXPECT_EQ(ReadBytes(back + "/" + rel), ReadBytes(root + "/" + rel)) << rel;
        }
    }
}

// ---- Ctrl+C during a run ----

// Ctrl+C at an overwrite question ends the question and the run: what was
// restored before stays, the old file asked about and every later entry are
// left alone, and the status is 130.
TEST(CliInterrupt, CtrlCAtAQuestionStopsTheRestore) {
    TempDir dir;
    WriteBytes(dir / "three.pac", Header(3) + Entry("a.txt", 5) + Entry("b.txt", 5) +
                                      Entry("c.txt", 5) + "new-anew-bnew-c");
    MakeFile(dir / "dest/b.txt", "old");
    PtySession session({"restore", "three.pac", "dest"}, dir.path());
    ASSERT_TRUE(session.WaitFor("[r]別名で保存 > ")) << session.output;
    session.Send("\x03");
    EXPECT_EQ(session.Finish(), 130) << session.output;
    EXPECT_TRUE(Contains(session.output, "Harvelin: 処理を中止しました。")) << session.output;
    EXPECT_FALSE(Contains(session.output, "復元が")) << session.output;
    EXPECT_EQ(TreeOf(dir / "dest"), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(ReadBytes(dir / "dest/a.txt"), "new-a");
    EXPECT_EQ(ReadBytes(dir / "dest/b.txt"), "old");
}

// The size of the file `pid` holds open in `folder`, or -1 when it holds none.
int64_t OpenFileSizeIn(pid_t pid, const std::string& folder) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(fd.path(), linkError).string();
        struct stat info;
        if (!linkError && target.rfind(folder + "/", 0) == 0 &&
            ::stat(fd.path().c_str(), &info) == 0)
            return info.st_size;
    }
    return -1;
}

// Ctrl+C while a large file is being packed: the old archive stays byte for
// byte, nothing else is left beside it, and the status is 130. The program is
// held (SIGSTOP) while its archive-to-be is at least 2 MiB short of complete,
// so the interrupt surely comes before its last check.
TEST(CliInterrupt, CtrlCDuringAPackKeepsTheOldArchive) {
    TempDir dir;
    const int64_t size = int64_t{256} << 20;
    fs::create_directories(dir / "src");
    {
        const int fd = ::open((dir / "src/big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    MakeFile(dir / "out/arc.pac", "the old archive");
    PtySession session({"pack", "--force", "out/arc.pac", "src/big.bin"}, dir.path());
    bool interrupted = false;
    while (!interrupted && session.WaitFor("%")) {
        const int64_t written = OpenFileSizeIn(session.pid(), dir / "out");
        if (written < (int64_t{1} << 20) || written > size - (int64_t{2} << 20))
            continue;
        ::kill(session.pid(), SIGSTOP);
        const int64_t held = OpenFileSizeIn(session.pid(), dir / "out");
        if (held >= (int64_t{1} << 20) && held <= size - (int64_t{2} << 20)) {
            session.Send("\x03");
            interrupted = true;
        }
        ::kill(session.pid(), SIGCONT);
    }
    ASSERT_TRUE(interrupted) << "the pack ended before it could be interrupted\n" << session.output;
    EXPECT_EQ(session.Finish(), 130) << session.output;
    EXPECT_TRUE(Contains(session.output, "Harvelin: 処理を中止しました。")) << session.output;
    EXPECT_FALSE(Contains(session.output, "結合が")) << session.output;
    EXPECT_EQ(ReadBytes(dir / "out/arc.pac"), "the old archive");
    EXPECT_EQ(TreeOf(dir / "out"), (std::set<std::string>{"arc.pac"}));
}

}  // namespace
}  // namespace harvelin::test
