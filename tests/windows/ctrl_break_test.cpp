// Ctrl+Break stops a harvelin-cli run as Ctrl+C does: the console's control
// handler asks the run to stop, the command ends with status 130 and leaves
// no archive and no temporary file. Wine hands a SIGINT to the handler as
// Ctrl+C (the WineCli interrupted case), but its GenerateConsoleCtrlEvent
// delivers no Ctrl+Break, neither on the console a test starts with nor on
// one of its own; so the handler is called here as the system calls it, on a
// thread of its own while the command runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "commands.h"
#include "console_win32.h"
#include "fakes.h"
#include "platform/win32/win32.h"

namespace harvelin::cli {
namespace {

std::wstring Wide(const std::string& path) {
    std::wstring wide;
    EXPECT_TRUE(platform::win32::SystemPath(path, wide)) << path;
    return wide;
}

// The names in `folder` and the size of the largest that matches `pattern`.
size_t CountEntries(const std::string& folder, const wchar_t* pattern, int64_t& largest) {
    size_t count = 0;
    largest = -1;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(platform::win32::Join(Wide(folder), pattern).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        ++count;
        const int64_t size = (static_cast<int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        largest = std::max(largest, size);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return count;
}

std::atomic<int> g_interrupts{0};
void CountInterrupt(int signal) {
    if (signal == SIGINT)
        ++g_interrupts;
}

TEST(Win32CtrlBreak, TheControlHandlerTakesCtrlCAndCtrlBreakAlone) {
    struct sigaction counting {};
    counting.sa_handler = CountInterrupt;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGINT, &counting, &previous), 0);
    const struct {
        DWORD event;
        bool taken;
    } cases[] = {{CTRL_C_EVENT, true},
                 {CTRL_BREAK_EVENT, true},
                 {CTRL_CLOSE_EVENT, false},
                 {CTRL_LOGOFF_EVENT, false},
                 {CTRL_SHUTDOWN_EVENT, false}};
    for (const auto& c : cases) {
        g_interrupts = 0;
        EXPECT_EQ(TakeControlEvent(c.event), c.taken) << "event " << c.event;
        EXPECT_EQ(g_interrupts, c.taken ? 1 : 0) << "event " << c.event;
    }
    // Without a handler of the program's the system's own ends it.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ASSERT_EQ(sigaction(SIGINT, &plain, nullptr), 0);
    g_interrupts = 0;
    EXPECT_FALSE(TakeControlEvent(CTRL_BREAK_EVENT));
    EXPECT_EQ(g_interrupts, 0);
    sigaction(SIGINT, &previous, nullptr);
}

TEST(Win32CtrlBreak, StopsAPackWithStatus130AndLeavesNothing) {
    test::TempDir dir;
    CreateDirectoryW(Wide(dir / "src").c_str(), nullptr);
    CreateDirectoryW(Wide(dir / "out").c_str(), nullptr);
    for (int i = 0; i < 100; ++i)
        test::WriteBytes(dir / ("src/" + std::to_string(i) + ".bin"), std::string(2 << 20, '\0'));
    PackRequest request;
    request.quiet = true;
    request.archive = test::EngineFolder(dir / "out/a.pac");
    request.paths = {test::EngineFolder(dir / "src")};

    // Sent once the hidden temporary holds a few files' bytes, long before the end.
    std::atomic<bool> ended{false};
    std::atomic<bool> sent{false};
    std::thread console([&] {
        int64_t largest = -1;
        while (!ended) {
            CountEntries(dir / "out", L".hv*.tmp", largest);
            if (largest > (16 << 20)) {
                sent = TakeControlEvent(CTRL_BREAK_EVENT);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int status = Pack(request);
    ended = true;
    console.join();
    ASSERT_TRUE(sent) << "the pack never got under way, or nothing took the Ctrl+Break";
    EXPECT_EQ(status, 130);
    int64_t largest = -1;
    EXPECT_EQ(CountEntries(dir / "out", L"*", largest), 0u) << "no archive and no temporary file";
}

}  // namespace
}  // namespace harvelin::cli
