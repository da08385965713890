// Harvelin.exe's window driven through its controls' messages under Wine on
// a virtual screen: drops with real DROPFILES blocks, clicks, keys, the
// context menu, the overwrite question's answers, the boxes and the stop
// question; every archive the window writes is compared byte for byte with
// harvelin-cli.exe's of the same files.
#include "frm_main_win32.h"

#include <commctrl.h>
#include <dlgs.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frm_msg_win32.h"
#include "text_win32.h"
#include "window_driver.h"

namespace harvelin::win32ui::test {

namespace {

using namespace std::chrono_literals;

std::string ReadAll(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint64_t WriteTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
           data.ftLastWriteTime.dwLowDateTime;
}

// Runs harvelin-cli.exe (beside the test's program folder) with `args`; its exit status.
int Cli(const std::wstring& args) {
    std::wstring program = HARVELIN_CLI_EXE;
    for (wchar_t& c : program) {
        if (c == L'/')
            c = L'\\';
    }
    std::wstring line = L"\"" + program + L"\" " + args;
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &start, &process))
        return -1;
    WaitForSingleObject(process.hProcess, 120000);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

// Reading a file moves its last-access time on: every file beneath `path`
// gets one known time before each pack, so both packs store the same.
void KnownAccessTimes(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                KnownAccessTimes(path + L"\\" + name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return;
    }
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    HANDLE file =
        CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const FILETIME known{0x2A69C000u, 0x01C0E4A3u};
    SetFileTime(file, nullptr, &known, nullptr);
    CloseHandle(file);
    SetFileAttributesW(path.c_str(), attributes);
}

// Both archives the same bytes, said without printing them.
void ExpectSameArchive(const std::wstring& window, const std::wstring& cli) {
    const std::string a = ReadAll(window);
    const std::string b = ReadAll(cli);
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "the window's archive (" << a.size()
                        << " bytes) is not the command line's (" << b.size() << " bytes)";
}

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

// A file beside the window test's program, in the form the system reads.
std::wstring WindowFile(const std::wstring& name) {
    std::wstring path = HARVELIN_WINDOW_DIR L"/" + name;
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        m_dir = std::wstring(temp) + L"harvelin-window-" + std::to_wstring(GetCurrentProcessId()) +
                L"-" + std::to_wstring(++s_count);
        CreateDirectoryW(m_dir.c_str(), nullptr);
        // Every test starts from a first start's options.
        DeleteFileW(WindowFile(L"Setting.ini").c_str());
    }
    void TearDown() override {
        DeleteFileW(WindowFile(L"Setting.ini").c_str());
        std::wstring from = m_dir + L'\0';
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        op.pFrom = from.c_str();
        op.fFlags = FOF_NO_UI;
        SHFileOperationW(&op);
    }
    std::wstring Path(const std::wstring& name) const { return m_dir + L"\\" + name; }
    void Folder(const std::wstring& name) const { CreateDirectoryW(Path(name).c_str(), nullptr); }
    void File(const std::wstring& name, const std::string& bytes) const {
        WriteAll(Path(name), bytes);
    }

    // A window of its own for `steps`, started as `Harvelin.exe paths...`.
    void Run(const std::function<void(Driver&)>& steps, std::vector<std::wstring> paths = {}) {
        FrmMain form;
        form.SetRunOptions(RunOptions{.threads = 2});
        ASSERT_TRUE(form.Main(SW_SHOWNORMAL, std::move(paths)));
        Drive(
            form.hwnd(), [&](MSG& msg) { return form.hwnd() != nullptr && form.PreTranslate(msg); },
            steps);
    }

    std::wstring m_dir;
    static inline int s_count = 0;
};

// The pack tab: a drop of a folder and a file, the options, the pack, and
// the archive is harvelin-cli's of the same paths with the same options.
TEST_F(WindowTest, DropAndPackGiveTheCommandLinesArchive) {
    Folder(L"表示");
    Folder(L"表示\\ｶﾀｶﾅ");
    File(L"表示\\漢字.txt", "kanji\r\n");
    File(L"表示\\ｶﾀｶﾅ\\ﾃｽﾄ.txt", std::string(300000, 'x'));
    File(L"表.txt", "0x5C");
    Run([&](Driver& d) {
        HWND list = d.Control(kIdLvwPack);
        d.Drop(list, {Path(L"表示"), Path(L"表.txt")});
        ASSERT_TRUE(d.WaitFor([&] { return d.Rows(list) == 3; }));
        // A folder's files named from its parent with "\" between the
        // parts, each with its size and base folder.
        EXPECT_EQ(d.Cell(list, 0, 0), L"表示\\漢字.txt");
        EXPECT_EQ(d.Cell(list, 0, 1), L"7");
        EXPECT_EQ(d.Cell(list, 1, 0), L"表示\\ｶﾀｶﾅ\\ﾃｽﾄ.txt");
        EXPECT_EQ(d.Cell(list, 1, 1), L"300000");
        EXPECT_EQ(d.Cell(list, 1, 2), m_dir + L"\\");
        EXPECT_EQ(d.Cell(list, 2, 0), L"表.txt");
        EXPECT_EQ(d.StatusText(0), L"ﾌｧｲﾙ数:3");
        EXPECT_EQ(d.StatusText(1), L"合計ｻｲｽﾞ:300,011");
        // The two files of one base folder suggest the first dropped name.
        EXPECT_EQ(d.Text(d.Control(kIdTxtPackSave)), Path(L"表示.pac"));

        HWND cipher = d.Control(kIdChkCipher);
        EXPECT_FALSE(IsWindowVisible(d.Control(kIdTxtCipherPass)));
        SendMessageW(cipher, BM_CLICK, 0, 0);
        EXPECT_TRUE(IsWindowVisible(d.Control(kIdTxtCipherPass)));
        SendMessageW(d.Control(kIdChkTime), BM_CLICK, 0, 0);
        d.SetText(d.Control(kIdTxtPackSave), Path(L"window.pac"));
        KnownAccessTimes(m_dir);
        d.Click(d.Control(kIdCmdPack));
        Box done = d.WaitBox();
        ASSERT_TRUE(done);
        EXPECT_EQ(done.title, L"Harvelin");
        EXPECT_EQ(done.text, L"結合が成功しました。");
        EXPECT_FALSE(done.hasIcon);
        d.Answer(done, IDOK);

        // Again onto the archive now there: asked, and No keeps it.
        const uint64_t written = WriteTime(Path(L"window.pac"));
        d.Click(d.Control(kIdCmdPack));
        Box replace = d.WaitBox();
        ASSERT_TRUE(replace);
        EXPECT_EQ(replace.text,
                  Path(L"window.pac") + L" は既に存在しています。\r\n置き換えますか？");
        d.Answer(replace, IDNO);
        EXPECT_FALSE(d.WaitBox(1s));
        EXPECT_EQ(WriteTime(Path(L"window.pac")), written);
    });
    KnownAccessTimes(m_dir);
    ASSERT_EQ(Cli(L"pack --quiet --cipher --times " + Quoted(Path(L"cli.pac")) + L" " +
                  Quoted(Path(L"表示")) + L" " + Quoted(Path(L"表.txt"))),
              0);
    ExpectSameArchive(Path(L"window.pac"), Path(L"cli.pac"));
}

// The restore tab: an archive dropped, restored, and restored again onto
// the files now there, with each of the overwrite question's five answers.
TEST_F(WindowTest, RestoreAsksAboutEveryExistingFile) {
    Folder(L"src");
    const std::vector<std::wstring> names = {L"a.txt", L"b.txt", L"c.txt", L"d.txt", L"e.txt"};
    for (const std::wstring& name : names)
        File(L"src\\" + name, "new " + U(name));
    ASSERT_EQ(Cli(L"pack --quiet " + Quoted(Path(L"five.pac")) + L" " + Quoted(Path(L"src"))), 0);
    const auto dest = [&](const std::wstring& name) { return Path(L"dest\\src\\" + name); };
    const auto spoil = [&] {
        for (const std::wstring& name : names)
            WriteAll(dest(name), "old");
    };
    Run([&](Driver& d) {
        d.SelectTab(1);
        HWND list = d.Control(kIdLvwUnPack);
        d.Drop(list, {Path(L"five.pac")});
        ASSERT_TRUE(d.WaitFor([&] { return d.Rows(list) == 5; }));
        EXPECT_EQ(d.Cell(list, 0, 0), L"src\\a.txt");
        EXPECT_EQ(d.StatusText(0), L"ﾌｧｲﾙ数:5");
        EXPECT_EQ(d.StatusText(1), L"合計ｻｲｽﾞ:45");
        // A plain archive: no password asked for.
        EXPECT_FALSE(IsWindowVisible(d.Control(kIdTxtUnCipherPass)));
        d.SetText(d.Control(kIdTxtUnPack), Path(L"dest"));
        const auto restore = [&] { d.Click(d.Control(kIdCmdUnPack)); };
        const auto expectDone = [&] {
            Box done = d.WaitBox();
            ASSERT_TRUE(done);
            EXPECT_EQ(done.text, L"復元が成功しました。");
            EXPECT_FALSE(done.hasIcon);
            d.Answer(done, IDOK);
        };
        // The first run makes every file: nothing to ask.
        restore();
        expectDone();
        ASSERT_EQ(ReadAll(dest(L"e.txt")), "new e.txt");

        spoil();
        restore();
        HWND question = d.WaitQuestion();
        ASSERT_NE(question, nullptr);
        const auto control = [&](int id) { return GetDlgItem(question, id); };
        EXPECT_EQ(d.Text(question), L"Harvelin");
        EXPECT_EQ(d.Text(control(kIdTxtName)), dest(L"a.txt"));
        EXPECT_EQ(d.Text(control(kIdTxtNewName)), L"a.txt");
        EXPECT_FALSE(IsWindowEnabled(d.main())) << "the question is modal";
        d.Click(control(kIdCmdYes));
        // The next question of the run, afresh.
        ASSERT_TRUE(d.WaitFor([&] { return d.Text(control(kIdTxtName)) == dest(L"b.txt"); }));
        d.Click(control(kIdCmdNo));
        ASSERT_TRUE(d.WaitFor([&] { return d.Text(control(kIdTxtName)) == dest(L"c.txt"); }));
        EXPECT_TRUE(IsWindowEnabled(control(kIdCmdYesAll)));
        SendMessageW(control(kIdChkNewName), BM_CLICK, 0, 0);
        EXPECT_FALSE(IsWindowEnabled(control(kIdCmdYesAll))) << "no Yes to all with a new name";
        d.SetText(control(kIdTxtNewName), L"c2.txt");
        d.Click(control(kIdCmdYes));
        ASSERT_TRUE(d.WaitFor([&] { return d.Text(control(kIdTxtName)) == dest(L"d.txt"); }));
        EXPECT_EQ(SendMessageW(control(kIdChkNewName), BM_GETCHECK, 0, 0), BST_UNCHECKED);
        EXPECT_TRUE(IsWindowEnabled(control(kIdCmdYesAll)));
        d.Click(control(kIdCmdYesAll));
        expectDone();
        EXPECT_EQ(ReadAll(dest(L"a.txt")), "new a.txt");
        EXPECT_EQ(ReadAll(dest(L"b.txt")), "old");
        EXPECT_EQ(ReadAll(dest(L"c.txt")), "old");
        // The typed name replaces the whole stored name.
        EXPECT_EQ(ReadAll(Path(L"dest\\c2.txt")), "new c.txt");
        EXPECT_EQ(ReadAll(dest(L"d.txt")), "new d.txt");
        EXPECT_EQ(ReadAll(dest(L"e.txt")), "new e.txt") << "Yes to all asks no more";

        // No answer carries over: the next run asks again; Escape is No,
        // and No to all keeps every later file.
        spoil();
        restore();
        question = d.WaitQuestion();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(d.Text(control(kIdTxtName)), dest(L"a.txt"));
        d.Key(control(kIdTxtName), VK_ESCAPE);
        ASSERT_TRUE(d.WaitFor([&] { return d.Text(control(kIdTxtName)) == dest(L"b.txt"); }));
        d.Click(control(kIdCmdNoAll));
        expectDone();
        for (const std::wstring& name : names)
            EXPECT_EQ(ReadAll(dest(name)), "old");
    });
}

// An enciphered archive asks for its password; a wrong one is refused by
// the key check before anything is made, and the right one restores.
TEST_F(WindowTest, WrongPasswordIsRefusedBeforeAnythingIsMade) {
    File(L"秘密.txt", "secret bytes");
    File(L"plain.txt", "plain");
    ASSERT_EQ(
        Cli(L"pack --quiet " + Quoted(Path(L"plain.pac")) + L" " + Quoted(Path(L"plain.txt"))), 0);
    Run([&](Driver& d) {
        d.Drop(d.Control(kIdLvwPack), {Path(L"秘密.txt")});
        ASSERT_TRUE(d.WaitFor([&] { return d.Rows(d.Control(kIdLvwPack)) == 1; }));
        SendMessageW(d.Control(kIdChkCipher), BM_CLICK, 0, 0);
        d.SetText(d.Control(kIdTxtCipherPass), L"正しい");
        d.SetText(d.Control(kIdTxtPackSave), Path(L"secret.pac"));
        d.Click(d.Control(kIdCmdPack));
        Box packed = d.WaitBox();
        ASSERT_TRUE(packed);
        EXPECT_EQ(packed.text, L"結合が成功しました。");
        d.Answer(packed, IDOK);

        d.SelectTab(1);
        HWND password = d.Control(kIdTxtUnCipherPass);
        d.Drop(d.Control(kIdLvwUnPack), {Path(L"secret.pac")});
        ASSERT_TRUE(d.WaitFor([&] { return IsWindowVisible(password) != FALSE; }));
        EXPECT_TRUE(IsWindowVisible(d.Control(kIdLblUnCipherPass)));
        d.SetText(password, L"違う");
        d.SetText(d.Control(kIdTxtUnPack), Path(L"out"));
        d.Click(d.Control(kIdCmdUnPack));
        Box refused = d.WaitBox();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused.text, L"パスワードが違います。");
        EXPECT_TRUE(refused.hasIcon);
        d.Answer(refused, IDOK);
        EXPECT_FALSE(Exists(Path(L"out"))) << "refused before the folder is made";
        const auto focus = [&] {
            GUITHREADINFO gui{};
            gui.cbSize = sizeof gui;
            GetGUIThreadInfo(GetWindowThreadProcessId(d.main(), nullptr), &gui);
            return gui.hwndFocus;
        };
        EXPECT_TRUE(d.WaitFor([&] { return focus() == password; }, 5s))
            << "the password is there to be corrected";

        d.SetText(password, L"正しい");
        d.Click(d.Control(kIdCmdUnPack));
        Box done = d.WaitBox();
        ASSERT_TRUE(done);
        EXPECT_EQ(done.text, L"復元が成功しました。");
        d.Answer(done, IDOK);
        EXPECT_EQ(ReadAll(Path(L"out\\秘密.txt")), "secret bytes");

        // A plain archive after it hides the password again, keeping its text.
        d.Drop(d.Control(kIdLvwUnPack), {Path(L"plain.pac")});
        ASSERT_TRUE(d.WaitFor([&] { return IsWindowVisible(password) == FALSE; }));
        EXPECT_EQ(d.Text(password), L"正しい");
    });
}

// A run goes on a thread of its own with the window alive: the bar moves
// within one large file, Escape asks whether to stop (No goes on), and the
// close box asks again; Yes stops, keeps no archive and then closes.
TEST_F(WindowTest, EscapeAndTheCloseBoxAskWhetherToStop) {
    {
        // A gigabyte of zeros the file system need not hold.
        HANDLE file = CreateFileW(Path(L"big.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  0, nullptr);
        LARGE_INTEGER size{};
        size.QuadPart = int64_t{1} << 30;
        SetFilePointerEx(file, size, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        CloseHandle(file);
    }
    Run([&](Driver& d) {
        d.Drop(d.Control(kIdLvwPack), {Path(L"big.bin")});
        ASSERT_TRUE(d.WaitFor([&] { return d.Rows(d.Control(kIdLvwPack)) == 1; }));
        d.SetText(d.Control(kIdTxtPackSave), Path(L"big.pac"));
        HWND bar = d.Control(kIdPrgProgress);
        d.Click(d.Control(kIdCmdPack));
        ASSERT_TRUE(d.WaitFor([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) > 0; }))
            << "the bar moves within the one file";
        EXPECT_FALSE(IsWindowEnabled(d.Control(kIdSSTab1))) << "the contents wait for the run";
        d.Key(d.main(), VK_ESCAPE);
        Box ask = d.WaitBox();
        ASSERT_TRUE(ask);
        EXPECT_EQ(ask.text, L"処理を中止しますか？");
        EXPECT_TRUE(ask.hasIcon);
        const LRESULT held = SendMessageW(bar, PBM_GETPOS, 0, 0);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), held) << "the run waits for the answer";
        d.Answer(ask, IDNO);
        EXPECT_TRUE(d.WaitFor([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) > held; }, 30s))
            << "No goes on";

        PostMessageW(d.main(), WM_CLOSE, 0, 0);
        ask = d.WaitBox();
        ASSERT_TRUE(ask);
        EXPECT_EQ(ask.text, L"処理を中止しますか？");
        d.Answer(ask, IDYES);
        Box stopped = d.WaitBox();
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped.text, L"処理を中止しました。");
        HWND main = d.main();
        d.Answer(stopped, IDOK);
        EXPECT_TRUE(d.WaitFor([&] { return !IsWindow(main); }, 10s)) << "closed once the run ended";
    });
    EXPECT_FALSE(Exists(Path(L"big.pac")));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Path(L"*").c_str(), &found);
    int entries = 0;
    do {
        entries += found.cFileName[0] != L'.' || found.cFileName[1] > L'.';
    } while (FindNextFileW(search, &found));
    FindClose(search);
    EXPECT_EQ(entries, 1) << "no temporary file is left beside big.bin";
}

// The keyboard and the context menu: the menu key opens the menu at the
// list, its items select and remove rows, Ctrl+A selects all, Delete asks
// before it unregisters, and Enter presses the focused button.
TEST_F(WindowTest, KeysAndTheContextMenu) {
    File(L"a.txt", "a");
    File(L"b.txt", "bb");
    Run([&](Driver& d) {
        HWND list = d.Control(kIdLvwPack);
        d.Drop(list, {Path(L"a.txt"), Path(L"a.txt"), Path(L"b.txt")});
        ASSERT_TRUE(d.WaitFor([&] { return d.Rows(list) == 3; }));
        SetFocus(list);
        // The menu key: the hidden menu "編集" at the list.
        PostMessageW(list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), -1);
        HWND menu = d.WaitMenu();
        ASSERT_NE(menu, nullptr);
        auto* items = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
        ASSERT_NE(items, nullptr);
        std::vector<std::wstring> captions;
        for (int i = 0; i < GetMenuItemCount(items); ++i) {
            wchar_t caption[64] = {};
            GetMenuStringW(items, static_cast<UINT>(i), caption, 64, MF_BYPOSITION);
            captions.push_back(caption);
        }
        EXPECT_EQ(captions, (std::vector<std::wstring>{L"全て選択(&A)", L"選択の反転(&I)", L"",
                                                       L"登録解除(&D)", L"", L"重複削除"}));
        // The menu key itself opens it as well.
        PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        ASSERT_TRUE(d.WaitFor([&] { return !IsWindowVisible(menu); }, 10s));
        d.Key(list, VK_APPS);
        menu = d.WaitMenu();
        ASSERT_NE(menu, nullptr) << "the menu key";
        // Up from nothing chosen is the last item: the duplicates go.
        PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
        ASSERT_TRUE(d.WaitFor([&] { return d.Rows(list) == 2; }, 10s));
        EXPECT_EQ(d.StatusText(0), L"ﾌｧｲﾙ数:2");
        EXPECT_EQ(d.StatusText(1), L"合計ｻｲｽﾞ:3");

        d.Key(list, 'A', true);
        EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 2) << "Ctrl+A selects all";
        d.Key(list, VK_DELETE);
        Box ask = d.WaitBox();
        ASSERT_TRUE(ask);
        EXPECT_EQ(
            ask.text,
            L"現在 2個のファイルが選択されています。\r\n選択されたファイルの登録を解除しますか？");
        d.Answer(ask, IDNO);
        EXPECT_EQ(d.Rows(list), 2) << "No keeps them";
        d.Key(list, VK_DELETE);
        ask = d.WaitBox();
        ASSERT_TRUE(ask);
        d.Answer(ask, IDYES);
        ASSERT_TRUE(d.WaitFor([&] { return d.Rows(list) == 0; }, 10s));
        EXPECT_EQ(d.StatusText(0), L"ﾌｧｲﾙ数:0");

        // Enter on the focused pack button packs (and finds nothing to pack).
        HWND pack = d.Control(kIdCmdPack);
        d.Key(pack, VK_RETURN);
        Box empty = d.WaitBox();
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty.text, L"ファイルが登録されていません。");
        d.Answer(empty, IDOK);
    });
}

// Harvelin.exe PATH...: one archive opens the restore tab with its
// contents; anything else goes to the pack list.
TEST_F(WindowTest, PathsGivenToTheProgram) {
    File(L"a.txt", "a");
    Folder(L"dir");
    File(L"dir\\b.txt", "bb");
    ASSERT_EQ(Cli(L"pack --quiet " + Quoted(Path(L"one.pac")) + L" " + Quoted(Path(L"a.txt"))), 0);
    Run(
        [&](Driver& d) {
            HWND list = d.Control(kIdLvwUnPack);
            ASSERT_TRUE(d.WaitFor([&] { return d.Rows(list) == 1; }, 10s));
            EXPECT_EQ(SendMessageW(d.Control(kIdSSTab1), TCM_GETCURSEL, 0, 0), 1);
            EXPECT_TRUE(IsWindowVisible(d.Control(kIdCmdUnPack)));
            EXPECT_FALSE(IsWindowVisible(d.Control(kIdCmdPack)));
            EXPECT_EQ(d.Cell(list, 0, 0), L"a.txt");
            EXPECT_EQ(d.Text(d.Control(kIdTxtUnPack)), m_dir) << "restored beside the archive";
        },
        {Path(L"one.pac")});
    Run(
        [&](Driver& d) {
            HWND list = d.Control(kIdLvwPack);
            ASSERT_TRUE(d.WaitFor([&] { return d.Rows(list) == 3; }, 10s));
            EXPECT_EQ(SendMessageW(d.Control(kIdSSTab1), TCM_GETCURSEL, 0, 0), 0);
            EXPECT_EQ(d.Cell(list, 0, 0), L"one.pac");
            EXPECT_EQ(d.Cell(list, 2, 0), L"dir\\b.txt");
        },
        {Path(L"one.pac"), Path(L"a.txt"), Path(L"dir")});
}

// Every refusal names what it refuses, before anything changes.
TEST_F(WindowTest, RefusalsNameThePath) {
    File(L"café.txt", "not in code page 932");
    File(L"a.txt", "a");
    File(L"notes.pac", "not an archive at all, though long enough to be read");
    struct Case {
        const char* what;
        std::function<void(Driver&)> act;
        std::wstring text;
    };
    const std::vector<Case> cases = {
        {"a name code page 932 cannot hold",
         [&](Driver& d) {
             d.Drop(d.Control(kIdLvwPack), {Path(L"a.txt"), Path(L"café.txt")});
         },
         L"ドロップできないファイルが含まれています。\r\n" + Path(L"café.txt")},
        {"two archives at once",
         [&](Driver& d) {
             d.Drop(d.Control(kIdLvwUnPack), {Path(L"a.txt"), Path(L"notes.pac")});
         },
         L"ドロップする数は 1つにしてください。"},
        {"no archive", [&](Driver& d) { d.Drop(d.Control(kIdLvwUnPack), {Path(L"notes.pac")}); },
         L"ファイル形式が違います。"},
        {"restore before any archive", [&](Driver& d) { d.Click(d.Control(kIdCmdUnPack)); },
         L"Packファイルが指定されていません。"},
    };
    Run([&](Driver& d) {
        for (const Case& c : cases) {
            c.act(d);
            Box box = d.WaitBox(20s);
            ASSERT_TRUE(box) << c.what;
            EXPECT_EQ(box.text, c.text) << c.what;
            EXPECT_TRUE(box.hasIcon) << c.what;
            d.Answer(box, IDOK);
        }
        // What was taken before the refused name stays; nothing else came in.
        EXPECT_EQ(d.Rows(d.Control(kIdLvwPack)), 1);
        EXPECT_EQ(d.Rows(d.Control(kIdLvwUnPack)), 0);
    });
}

// The stored options apply at the start and are written at the close; the
// tabs put their list's totals in the status bar, the third tab none.
TEST_F(WindowTest, OptionsAndTabs) {
    const std::wstring settings = WindowFile(L"Setting.ini");
    WriteAll(settings, "[Option]\r\nTopMost=1\r\n[Pack]\r\nCrypt=1\r\nTime & Attr=1\r\n");
    File(L"a.txt", "abc");
    Run([&](Driver& d) {
        const auto checked = [&](int id) {
            return SendMessageW(d.Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
        };
        EXPECT_TRUE(checked(kIdChkTopMost));
        EXPECT_TRUE(checked(kIdChkCipher));
        EXPECT_TRUE(IsWindowVisible(d.Control(kIdTxtCipherPass)));
        EXPECT_TRUE(checked(kIdChkTime));

        d.Drop(d.Control(kIdLvwPack), {Path(L"a.txt")});
        ASSERT_TRUE(d.WaitFor([&] { return d.StatusText(0) == L"ﾌｧｲﾙ数:1"; }));
        d.SelectTab(2);
        EXPECT_EQ(d.StatusText(0), L"");
        EXPECT_EQ(d.StatusText(1), L"");
        EXPECT_FALSE(IsWindowVisible(d.Control(kIdLvwPack)));
        EXPECT_TRUE(IsWindowVisible(d.Control(kIdChkTopMost)));
        SendMessageW(d.Control(kIdChkTopMost), BM_CLICK, 0, 0);
        d.SelectTab(1);
        EXPECT_EQ(d.StatusText(0), L"ﾌｧｲﾙ数:0");
        d.SelectTab(0);
        EXPECT_EQ(d.StatusText(0), L"ﾌｧｲﾙ数:1");
        EXPECT_EQ(d.StatusText(1), L"合計ｻｲｽﾞ:3");

        // Hiding the password keeps what was typed.
        d.SetText(d.Control(kIdTxtCipherPass), L"kept");
        SendMessageW(d.Control(kIdChkCipher), BM_CLICK, 0, 0);
        EXPECT_FALSE(IsWindowVisible(d.Control(kIdTxtCipherPass)));
        SendMessageW(d.Control(kIdChkCipher), BM_CLICK, 0, 0);
        EXPECT_TRUE(IsWindowVisible(d.Control(kIdTxtCipherPass)));
        EXPECT_EQ(d.Text(d.Control(kIdTxtCipherPass)), L"kept");
        SendMessageW(d.Control(kIdChkCipher), BM_CLICK, 0, 0);

        HWND main = d.main();
        PostMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_TRUE(d.WaitFor([&] { return !IsWindow(main); }, 10s));
    });
    const auto value = [&](const wchar_t* section, const wchar_t* key) {
        wchar_t text[16] = {};
        GetPrivateProfileStringW(section, key, L"?", text, 16, settings.c_str());
        return std::wstring(text);
    };
    EXPECT_EQ(value(L"Option", L"TopMost"), L"0");
    EXPECT_EQ(value(L"Pack", L"Crypt"), L"0");
    EXPECT_EQ(value(L"Pack", L"Time & Attr"), L"1");
}

// The save-file dialog with the design's two filters, and the folder
// picker titled "フォルダの選択"; a cancel leaves the box as it was.
TEST_F(WindowTest, SaveDialogAndFolderPicker) {
    Folder(L"into");
    Run([&](Driver& d) {
        HWND target = d.Control(kIdTxtPackSave);
        d.Click(d.Control(kIdCmdPackSave));
        Box dialog = d.WaitBox();
        ASSERT_TRUE(dialog);
        HWND types = GetDlgItem(dialog.hwnd, cmb1);
        ASSERT_NE(types, nullptr);
        std::vector<std::wstring> filters;
        for (LRESULT i = 0; i < SendMessageW(types, CB_GETCOUNT, 0, 0); ++i) {
            wchar_t text[128] = {};
            SendMessageW(types, CB_GETLBTEXT, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(text));
            filters.push_back(text);
        }
        EXPECT_EQ(filters,
                  (std::vector<std::wstring>{L"*.pacファイル(*.pac)", L"すべてのファイル(*.*)"}));
        HWND name = GetDlgItem(dialog.hwnd, edt1);
        if (name == nullptr)
            name = GetDlgItem(dialog.hwnd, cmb13);
        ASSERT_NE(name, nullptr);
        d.SetText(name, Path(L"chosen.pac"));
        d.Answer(dialog, IDOK);
        ASSERT_TRUE(d.WaitFor([&] { return d.Text(target) == Path(L"chosen.pac"); }, 10s))
            << U(d.Text(target));
        d.Click(d.Control(kIdCmdPackSave));
        dialog = d.WaitBox();
        ASSERT_TRUE(dialog);
        d.Answer(dialog, IDCANCEL);
        EXPECT_FALSE(d.WaitBox(1s));
        EXPECT_EQ(d.Text(target), Path(L"chosen.pac")) << "the last chosen name stays";

        d.SelectTab(1);
        HWND folder = d.Control(kIdTxtUnPack);
        d.SetText(folder, Path(L"into"));
        d.Click(d.Control(kIdCmdUnPackSave));
        Box picker = d.WaitBox();
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker.title, L"フォルダの選択");
        d.Answer(picker, IDCANCEL);
        EXPECT_FALSE(d.WaitBox(1s));
        EXPECT_EQ(d.Text(folder), Path(L"into"));
        // OK takes the folder it opened at.
        d.SetText(folder, L"");
        d.Click(d.Control(kIdCmdUnPackSave));
        picker = d.WaitBox();
        ASSERT_TRUE(picker);
        d.Answer(picker, IDOK);
        EXPECT_TRUE(d.WaitFor([&] { return !d.Text(folder).empty(); }, 10s));
    });
}

// Every place comes from the design's twips at the screen's dpi, again when
// the window moves to a screen of another dpi; Ctrl+O and Ctrl+Shift+O open
// the dialogs that stand in for a drop.
TEST_F(WindowTest, TwipsAtTheScreensDpiAndTheOpenKeys) {
    Run([&](Driver& d) {
        const auto size = [&](int id) {
            RECT r{};
            GetWindowRect(d.Control(id), &r);
            return std::pair<LONG, LONG>(r.right - r.left, r.bottom - r.top);
        };
        const auto client = [&] {
            RECT r{};
            GetClientRect(d.main(), &r);
            return std::pair<LONG, LONG>(r.right, r.bottom);
        };
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        const auto px = [](int twips, int at) {
            return static_cast<LONG>(MulDiv(twips, at, 1440));
        };
        EXPECT_EQ(client(), std::make_pair(px(5655, dpi), px(5820, dpi)));
        EXPECT_EQ(size(kIdCmdPack), std::make_pair(px(975, dpi), px(375, dpi)));
        EXPECT_EQ(size(kIdLvwPack), std::make_pair(px(5415, dpi), px(3135, dpi)));
        EXPECT_EQ(SendMessageW(d.Control(kIdLvwPack), LVM_GETCOLUMNWIDTH, 0, 0), px(3500, dpi));

        RECT suggested{};
        GetWindowRect(d.main(), &suggested);
        SendMessageW(d.main(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                     reinterpret_cast<LPARAM>(&suggested));
        EXPECT_EQ(size(kIdCmdPack), std::make_pair(px(975, 144), px(375, 144)));
        EXPECT_EQ(SendMessageW(d.Control(kIdLvwPack), LVM_GETCOLUMNWIDTH, 0, 0), px(3500, 144));
        // The bar stays over the third panel.
        RECT bar{};
        RECT status{};
        GetWindowRect(d.Control(kIdPrgProgress), &bar);
        GetWindowRect(d.Control(kIdStaStatus), &status);
        EXPECT_EQ(bar.top, status.top + 3);
        EXPECT_EQ(bar.bottom, status.bottom - 1);

        struct Key {
            int tab;
            bool shift;
            const wchar_t* title;
        };
        for (const Key& key :
             {Key{0, false, L"結合するファイルの追加"}, Key{0, true, L"結合するフォルダの追加"},
              Key{1, false, L"復元するPackファイルの選択"}}) {
            d.SelectTab(key.tab);
            d.Key(d.main(), 'O', true, key.shift);
            Box dialog = d.WaitBox(20s);
            ASSERT_TRUE(dialog) << U(key.title);
            EXPECT_EQ(dialog.title, key.title);
            d.Answer(dialog, IDCANCEL);
            EXPECT_FALSE(d.WaitBox(1s)) << "a cancel adds nothing";
        }
        EXPECT_EQ(d.Rows(d.Control(kIdLvwPack)), 0);
    });
}

// Harvelin.exe itself, as a file type starts it: "Harvelin.exe PATH" opens
// the archive on the restore tab, and the version box shows the program's
// own icon.
TEST_F(WindowTest, TheProgramOpensTheArchiveItIsGiven) {
    File(L"a.txt", "a");
    File(L"b.txt", "b");
    ASSERT_EQ(Cli(L"pack --quiet " + Quoted(Path(L"two.pac")) + L" " + Quoted(Path(L"a.txt")) +
                  L" " + Quoted(Path(L"b.txt"))),
              0);
    std::wstring program = HARVELIN_EXE;
    for (wchar_t& c : program) {
        if (c == L'/')
            c = L'\\';
    }
    std::wstring line = Quoted(program) + L" " + Quoted(Path(L"two.pac"));
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &start, &process));
    Driver none(nullptr);
    HWND window = nullptr;
    EXPECT_TRUE(none.WaitFor(
        [&] {
            window = FindWindowW(kFrmMainClass, L"Harvelin");
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            return window != nullptr && pid == process.dwProcessId;
        },
        30s));
    if (window != nullptr) {
        // Found as soon as it is made: its controls come a moment later.
        HWND tabs = nullptr;
        EXPECT_TRUE(none.WaitFor(
            [&] {
                tabs = GetDlgItem(window, kIdSSTab1);
                return tabs != nullptr &&
                       SendMessageW(GetDlgItem(tabs, kIdLvwUnPack), LVM_GETITEMCOUNT, 0, 0) == 2;
            },
            10s));
        EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1);
        EXPECT_NE(SendMessageW(GetDlgItem(tabs, kIdPicIcon), STM_GETICON, 0, 0), 0);
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    EXPECT_EQ(status, 0u);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The settings it wrote beside itself go with the case.
    DeleteFileW((program.substr(0, program.find_last_of(L'\\') + 1) + L"Setting.ini").c_str());
}

// The window's part of the comparison with the other system's command line
// (cli_wine_test.sh): HARVELIN_GIVEN_PATHS (";" between them) packed with
// both options into HARVELIN_GIVEN_ARCHIVE, and HARVELIN_GIVEN_ARCHIVE
// restored into HARVELIN_GIVEN_DEST.
std::wstring Given(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? value : L"";
}

void Press(Driver& d, HWND button, const std::wstring& expected) {
    d.Click(button);
    Box done = d.WaitBox(120s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done.text, expected);
    d.Answer(done, IDOK);
}

// From a first start's options, and leaving none behind.
class WindowGiven : public ::testing::Test {
  protected:
    void SetUp() override { DeleteFileW(WindowFile(L"Setting.ini").c_str()); }
    void TearDown() override { DeleteFileW(WindowFile(L"Setting.ini").c_str()); }
};

TEST_F(WindowGiven, PacksTheGivenPaths) {
    const std::wstring given = Given(L"HARVELIN_GIVEN_PATHS");
    const std::wstring archive = Given(L"HARVELIN_GIVEN_ARCHIVE");
    if (given.empty() || archive.empty())
        GTEST_SKIP() << "run by cli_wine_test.sh";
    std::vector<std::wstring> paths;
    for (size_t at = 0; at <= given.size();) {
        const size_t end = std::min(given.find(L';', at), given.size());
        paths.push_back(given.substr(at, end - at));
        at = end + 1;
    }
    FrmMain form;
    ASSERT_TRUE(form.Main(SW_SHOWNORMAL, {}));
    Drive(
        form.hwnd(), [&](MSG& msg) { return form.PreTranslate(msg); },
        [&](Driver& d) {
            d.Drop(d.Control(kIdLvwPack), paths);
            ASSERT_TRUE(d.WaitFor([&] { return d.Rows(d.Control(kIdLvwPack)) > 0; }));
            SendMessageW(d.Control(kIdChkCipher), BM_CLICK, 0, 0);
            SendMessageW(d.Control(kIdChkTime), BM_CLICK, 0, 0);
            d.SetText(d.Control(kIdTxtPackSave), archive);
            Press(d, d.Control(kIdCmdPack), L"結合が成功しました。");
        });
}

TEST_F(WindowGiven, RestoresTheGivenArchive) {
    const std::wstring archive = Given(L"HARVELIN_GIVEN_ARCHIVE");
    const std::wstring dest = Given(L"HARVELIN_GIVEN_DEST");
    if (archive.empty() || dest.empty())
        GTEST_SKIP() << "run by cli_wine_test.sh";
    FrmMain form;
    ASSERT_TRUE(form.Main(SW_SHOWNORMAL, {archive}));
    Drive(
        form.hwnd(), [&](MSG& msg) { return form.PreTranslate(msg); },
        [&](Driver& d) {
            ASSERT_TRUE(d.WaitFor([&] { return d.Rows(d.Control(kIdLvwUnPack)) > 0; }));
            d.SetText(d.Control(kIdTxtUnPack), dest);
            Press(d, d.Control(kIdCmdUnPack), L"復元が成功しました。");
        });
}

// The README's pictures of the window (scripts/screenshot_windows.sh): each
// view is shown, its place written to HARVELIN_SHOTS\\<view>.ready, and the
// case goes on once the script has made <view>.taken.
void Pose(Driver& d, HWND window, const std::wstring& view) {
    const std::wstring dir = Given(L"HARVELIN_SHOTS");
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    std::this_thread::sleep_for(1s);
    RECT r{};
    GetWindowRect(window, &r);
    WriteAll(dir + L"\\" + view + L".ready",
             std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" +
                 std::to_string(r.left) + "+" + std::to_string(r.top) + "\n");
    EXPECT_TRUE(d.WaitFor([&] { return Exists(dir + L"\\" + view + L".taken"); }, 60s)) << U(view);
}

TEST(WindowShots, ShowsEachView) {
    const std::wstring dir = Given(L"HARVELIN_SHOTS");
    if (dir.empty())
        GTEST_SKIP() << "run by scripts/screenshot_windows.sh";
    const auto sample = [&](const wchar_t* name) { return dir + L"\\samples\\" + name; };
    FrmMain form;
    ASSERT_TRUE(form.Main(SW_SHOWNORMAL, {}));
    Drive(
        form.hwnd(), [&](MSG& msg) { return form.PreTranslate(msg); },
        [&](Driver& d) {
            HWND list = d.Control(kIdLvwPack);
            d.Drop(list, {sample(L"報告書.txt"), sample(L"写真"), sample(L"data.csv")});
            ASSERT_TRUE(d.WaitFor([&] { return d.Rows(list) == 5; }));
            SendMessageW(d.Control(kIdChkTime), BM_CLICK, 0, 0);
            Pose(d, d.main(), L"pack");

            // A box: the question before the rows are unregistered.
            SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), [] {
                static LVITEMW all{};
                all.stateMask = LVIS_SELECTED;
                all.state = LVIS_SELECTED;
                return reinterpret_cast<LPARAM>(&all);
            }());
            d.Key(list, VK_DELETE);
            Box box = d.WaitBox();
            ASSERT_TRUE(box);
            Pose(d, box.hwnd, L"box");
            d.Answer(box, IDNO);

            d.SelectTab(1);
            d.Drop(d.Control(kIdLvwUnPack), {sample(L"写真.pac")});
            ASSERT_TRUE(d.WaitFor([&] { return d.Rows(d.Control(kIdLvwUnPack)) == 3; }));
            d.SetText(d.Control(kIdTxtUnPack), sample(L""));
            d.SetText(d.Control(kIdTxtUnCipherPass), L"secret");
            Pose(d, d.main(), L"restore");

            // The overwrite question: the archive restored over its own files.
            d.SetText(d.Control(kIdTxtUnCipherPass), L"");
            d.Click(d.Control(kIdCmdUnPack));
            HWND question = d.WaitQuestion();
            ASSERT_NE(question, nullptr);
            Pose(d, question, L"question");
            d.Click(GetDlgItem(question, kIdCmdNoAll));
            Box done = d.WaitBox();
            ASSERT_TRUE(done);
            d.Answer(done, IDOK);
        });
}

}  // namespace

}  // namespace harvelin::win32ui::test
