/*
 * Works a real window from a second thread while the thread that owns it keeps handling messages.
 * Drive starts the steps and pumps until they end, so it must be called on the window's own
 * thread. Input that may open a modal box is posted, because a sent message would not return until
 * the box closed; reading is done with sent messages. Boxes, questions and menus are found by
 * polling for a visible window of their class in this process. Leftover ones are dismissed before
 * Drive is told to stop, so that nested modal loops can unwind.
 */
#include "window_driver.h"

#include "frm_main_win32.h"

#include <commctrl.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "frm_msg_win32.h"

namespace harvelin::win32ui::test {

namespace {

using Clock = std::chrono::steady_clock;

void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

// A window that does not answer within 5 seconds gives an empty text, and longer texts are cut at
// 4095 characters.
std::wstring WindowText(HWND hwnd) {
    // Asked with a timeout: the window's thread may be busy.
    wchar_t text[4096] = {};
    DWORD_PTR n = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000,
                        &n);
    return text;
}

struct Search {
    const wchar_t* cls;
    HWND found;
};

BOOL CALLBACK Look(HWND hwnd, LPARAM data) {
    auto* s = reinterpret_cast<Search*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // The process check keeps out boxes of other programs, whose dialogs share the same system
    // class. Returning FALSE ends the enumeration at the first match.
    if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd) && ClassOf(hwnd) == s->cls) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// A visible top-level window of this process of the class `cls`.
HWND FindOwn(const wchar_t* cls) {
    Search search{cls, nullptr};
    EnumWindows(Look, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

HWND Driver::Control(int id) const {
    if (HWND direct = GetDlgItem(m_main, id))
        return direct;
    // Controls on the tab's pages are children of the tab control, not of the main window. The
    // result is null when neither has the id.
    return GetDlgItem(GetDlgItem(m_main, kIdSSTab1), id);
}

void Driver::Drop(HWND list, const std::vector<std::wstring>& paths) const {
    // Starts at 1 for the extra NUL that ends the list. Paths of 3 and 5 characters need 1 + 4 + 6
    // = 11.
    size_t chars = 1;
    for (const std::wstring& path : paths)
        chars += path.size() + 1;
    // GHND makes the block movable and zeroed, so the fields not set below, the drop point among
    // them, are 0.
    HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(block));
    // The names' offset from the start of the block, which is right behind the header.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto* names = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES));
    for (const std::wstring& path : paths) {
        std::memcpy(names, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        names += path.size() + 1;
    }
    *names = L'\0';
    GlobalUnlock(block);
    // The window frees the block with DragFinish.
    PostMessageW(list, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);
}

void Driver::Click(HWND button) const {
    // Posted, so the driver can go on to find and answer a box that the click opens.
    PostMessageW(button, BM_CLICK, 0, 0);
}

void Driver::SetText(HWND control, const std::wstring& text) const {
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::wstring Driver::Text(HWND control) const {
    return WindowText(control);
}

void Driver::Key(HWND target, WPARAM key, bool ctrl, bool shift) const {
    // The window reads Ctrl and Shift from its thread's key state: the
    // driver shares that state while the key is pressed.
    const DWORD window = GetWindowThreadProcessId(m_main, nullptr);
    AttachThreadInput(GetCurrentThreadId(), window, TRUE);
    BYTE keys[256] = {};
    // The other keys keep their state; only Ctrl and Shift are overwritten.
    GetKeyboardState(keys);
    keys[VK_CONTROL] = ctrl ? 0x80 : 0;
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    // An empty round trip: the key is posted once the window's thread has answered, or after 5
    // seconds.
    SendMessageTimeoutW(m_main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, nullptr);
    PostMessageW(target, WM_KEYDOWN, key, 1);
    // Bits 30 and 31 say that the key was down and is now going up; the low 1 is the repeat count.
    PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    // Until the window has taken the key (a box it opens takes the thread).
    WaitFor(
        [&] {
            MSG msg;
            return PeekMessageW(&msg, target, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE) == 0;
        },
        std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Released while the threads still share their state. After the detach this would reach only
    // the driver's own keys.
    keys[VK_CONTROL] = 0;
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    AttachThreadInput(GetCurrentThreadId(), window, FALSE);
}

void Driver::SelectTab(int index) const {
    // As a click on the tab does: the selection, then its notice.
    HWND tabs = Control(kIdSSTab1);
    SendMessageW(tabs, TCM_SETCURFOCUS, static_cast<WPARAM>(index), 0);
    // Setting the focus normally selects the tab and sends the notice by itself. If it did not,
    // both are done by hand, because TCM_SETCURSEL sends no notice and the page would not change.
    if (SendMessageW(tabs, TCM_GETCURSEL, 0, 0) != index) {
        SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
        NMHDR notice{tabs, static_cast<UINT_PTR>(kIdSSTab1), static_cast<UINT>(TCN_SELCHANGE)};
        SendMessageW(m_main, WM_NOTIFY, kIdSSTab1, reinterpret_cast<LPARAM>(&notice));
    }
}

Box Driver::WaitBox(std::chrono::milliseconds wait) const {
    Box box;
    // This is the system's dialog class, used by message boxes as well. On a timeout the handle
    // stays null and the other fields are left as they were made.
    WaitFor([&] { return (box.hwnd = FindOwn(L"#32770")) != nullptr; }, wait);
    if (box.hwnd != nullptr) {
        // Once it has its text.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        box.title = WindowText(box.hwnd);
        box.text = WindowText(GetDlgItem(box.hwnd, 0xFFFF));
        // The icon is a static control of its own beside the text.
        for (HWND child = GetWindow(box.hwnd, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            // The style alone is not enough: the control must also hold an icon.
            if (ClassOf(child) == L"Static" &&
                (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                SendMessageW(child, STM_GETICON, 0, 0) != 0)
                box.hasIcon = true;
        }
    }
    return box;
}

void Driver::Answer(const Box& box, int button) const {
    HWND hwnd = GetDlgItem(box.hwnd, button);
    PostMessageW(hwnd, BM_CLICK, 0, 0);
    // A box that is hidden counts as closed, even if its window is destroyed later. The wait ends
    // after 10 seconds without reporting whether it closed.
    WaitFor([&] { return !IsWindow(box.hwnd) || !IsWindowVisible(box.hwnd); },
            std::chrono::seconds(10));
}

HWND Driver::WaitQuestion(std::chrono::milliseconds wait) const {
    HWND found = nullptr;
    WaitFor([&] { return (found = FindOwn(kFrmMsgClass)) != nullptr; }, wait);
    return found;
}

HWND Driver::WaitMenu(std::chrono::milliseconds wait) const {
    HWND found = nullptr;
    // The system's window class for popup menus.
    WaitFor([&] { return (found = FindOwn(L"#32768")) != nullptr; }, wait);
    return found;
}

bool Driver::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds wait) const {
    const auto end = Clock::now() + wait;
    // The condition is tried before the clock is read, so it runs at least once even with a wait
    // of 0.
    while (!done()) {
        if (Clock::now() > end)
            return false;
        Pause();
    }
    return true;
}

int Driver::Rows(HWND list) const {
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

std::wstring Driver::Cell(HWND list, int row, int column) const {
    // The text comes back through memory of this process: the same process.
    wchar_t text[2048] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 2048;
    // The row travels in the message's own parameter, so the item holds only the column and the
    // buffer. Texts are cut at 2047 characters.
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text;
}

std::wstring Driver::StatusText(int panel) const {
    // The message carries no buffer size, so a panel's text has to fit 255 characters.
    wchar_t text[256] = {};
    SendMessageW(Control(kIdStaStatus), SB_GETTEXTW, static_cast<WPARAM>(panel),
                 reinterpret_cast<LPARAM>(text));
    return text;
}

void Driver::DismissAll() const {
    // Ends after ten empty looks in a row, about a second. Each window found starts the count
    // again, as closing one may bring up the next.
    for (int quiet = 0; quiet < 10;) {
        if (HWND box = FindOwn(L"#32770")) {
            // Both answers are posted because a box may offer only one of them; a Yes/No box has
            // no Cancel.
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
            PostMessageW(box, WM_COMMAND, IDNO, 0);
            quiet = 0;
        } else if (HWND question = FindOwn(kFrmMsgClass)) {
            PostMessageW(GetDlgItem(question, kIdCmdNoAll), BM_CLICK, 0, 0);
            quiet = 0;
        } else if (HWND menu = FindOwn(L"#32768")) {
            PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
            quiet = 0;
        } else {
            ++quiet;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void Drive(HWND main, const std::function<bool(MSG&)>& preTranslate,
           const std::function<void(Driver&)>& steps) {
    std::atomic<bool> done{false};
    std::thread driver([&] {
        Driver d(main);
        steps(d);
        d.DismissAll();
        done = true;
        // Wakes the pump, which would otherwise notice the end only when its 100 ms wait runs out.
        PostMessageW(main, WM_NULL, 0, 0);
    });
    MSG msg;
    while (!done) {
        // A timeout only leads back to the check of done.
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0)
            continue;
        // The queue is emptied completely, because the wait above reports only input that is new
        // since the last look.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (preTranslate && preTranslate(msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The thread uses done, main and steps by reference, so it must have ended before this
    // function returns.
    driver.join();
}

}  // namespace harvelin::win32ui::test
