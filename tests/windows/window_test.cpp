// Harvelin.exe's window driven through its controls' messages under Wine on
// a virtual screen: drops with real DROPFILES blocks, clicks, keys, the
// context menu, the overwrite question's answers, the boxes and the stop
// question; every archive the window writes is compared byte for byte with
// harvelin-cli.exe's of the same files.
#include "frm_main_win32.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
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

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        m_dir = std::wstring(temp) + L"harvelin-window-" + std::to_wstring(GetCurrentProcessId()) +
                L"-" + std::to_wstring(++s_count);
        CreateDirectoryW(m_dir.c_str(), nullptr);
        // Every test starts from a first start's options.
        std::wstring settings = HARVELIN_WINDOW_DIR L"/Setting.ini";
        for (wchar_t& c : settings) {
            if (c == L'/')
                c = L'\\';
        }
        DeleteFileW(settings.c_str());
    }
    void TearDown() override {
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

        // No answer carries over: the next run asks again, and No to all
        // keeps every file.
        spoil();
        restore();
        question = d.WaitQuestion();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(d.Text(control(kIdTxtName)), dest(L"a.txt"));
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

}  // namespace

}  // namespace harvelin::win32ui::test
