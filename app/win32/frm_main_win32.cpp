// frmMain: the form and its tabs, the status bar and its progress bar, the
// option boxes, Setting.ini, the keys and the paths given to the program.
#include "frm_main_win32.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <memory>
#include <utility>

#include "file_utils.h"
#include "harvelin_version.h"
#include "ini.h"
#include "keys_win32.h"
#include "number_text.h"
#include "platform/platform.h"
#include "settings_file.h"
#include "text_win32.h"

namespace harvelin::win32ui {

// The window that is busy while the engine works: its contents are
// disabled (not the window, so its close box and keys still reach it).
class MainBusy : public BusyWindow {
  public:
    explicit MainBusy(FrmMain& form) : m_form(form) {}
    void SetEnabled(bool enabled) override {
        // Focus left on a control about to be disabled would strand the keyboard. Moved to the
        // form, it still lets Escape reach PreTranslate, which asks whether to stop the run.
        if (!enabled && IsChild(m_form.m_hwnd, GetFocus()))
            SetFocus(m_form.m_hwnd);
        // Disabling the tab control is enough for the controls on it, since they are its children
        // and get no mouse input through a disabled parent.
        EnableWindow(m_form.SSTab1, enabled ? TRUE : FALSE);
        EnableWindow(m_form.staStatus, enabled ? TRUE : FALSE);
    }
    void SetPointer(Pointer pointer) override {
        // SetCursor lasts only until the next mouse move. The flag lets Handle answer WM_SETCURSOR
        // with the hourglass for as long as the work goes on.
        m_form.m_hourglass = pointer == Pointer::Hourglass;
        SetCursor(LoadCursorW(nullptr, m_form.m_hourglass ? IDC_WAIT : IDC_ARROW));
    }
    void Repaint() override {
        // Paints at once what is already marked invalid, child windows included; it marks nothing
        // itself, so a window with nothing pending is not redrawn.
        RedrawWindow(m_form.m_hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    }

  private:
    FrmMain& m_form;
};

// Drives the bar over the status bar's third panel. It sends straight to the control, while the
// engine's calls come through the ThreadProgressBar wrapped around it in FrmMain's constructor.
class MainProgress : public ProgressBar {
  public:
    explicit MainProgress(FrmMain& form) : m_form(form) {}
    void SetValue(float value) override {
        SendMessageW(m_form.prgProgress, PBM_SETPOS, static_cast<WPARAM>(RoundHalfEven(value)), 0);
    }
    void SetMax(float value) override {
        // PBM_SETRANGE32 sets both ends at once, so the end that is to stay is read first: TRUE
        // asks for the low end, FALSE in SetMin for the high one.
        const LRESULT low = SendMessageW(m_form.prgProgress, PBM_GETRANGE, TRUE, 0);
        SendMessageW(m_form.prgProgress, PBM_SETRANGE32, static_cast<WPARAM>(low),
                     RoundHalfEven(value));
    }
    void SetMin(float value) override {
        const LRESULT high = SendMessageW(m_form.prgProgress, PBM_GETRANGE, FALSE, 0);
        SendMessageW(m_form.prgProgress, PBM_SETRANGE32, static_cast<WPARAM>(RoundHalfEven(value)),
                     high);
    }

  private:
    FrmMain& m_form;
};

namespace {

// The size of the client area, without caption and borders. The height is the tab control's 5535
// plus the status bar's 285. In twips, 1440 to the inch, it comes to 377 by 388 pixels at 96 dpi.
constexpr int kTwipsWidth = 5655;
constexpr int kTwipsHeight = 5820;
// There is no sizing border or maximize box, so the layout has to follow changes of dpi but not of
// size by the user.
constexpr DWORD kMainStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kMainExStyle = WS_EX_CONTROLPARENT;

}  // namespace

// The thread versions are built around *m_busy and *m_progress, so the class must declare those
// two before m_runBusy and m_runProgress: members are initialized in order of declaration, not in
// the order written here.
FrmMain::FrmMain()
    : m_busy(new MainBusy(*this)),
      m_progress(new MainProgress(*this)),
      m_runBusy(new ThreadBusyWindow(m_hwnd, *m_busy)),
      m_runProgress(new ThreadProgressBar(m_hwnd, *m_progress)) {}

// Tears down in dependency order. The window goes while the object is still whole, because its
// last messages come back to Handle, and the thread wrappers go before the objects they refer to.
// After a normal close m_hwnd is already null, so the window is not destroyed twice.
FrmMain::~FrmMain() {
    m_question.Close();
    if (m_hwnd != nullptr)
        DestroyWindow(m_hwnd);
    if (mnuPack != nullptr)
        DestroyMenu(mnuPack);
    // These icons belong to the form: LoadImageW was called without LR_SHARED, and ExtractIconExW
    // hands its icon to the caller. Any of them may be null when loading failed.
    for (HICON icon : {m_icon, m_smallIcon, m_versionIcon}) {
        if (icon != nullptr)
            DestroyIcon(icon);
    }
    delete m_runProgress;
    delete m_runBusy;
    delete m_progress;
    delete m_busy;
}

void FrmMain::Warn(const std::string& text) {
    m_messages.Show(text, kProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
}

bool FrmMain::Checked(HWND box) const {
    // Whatever is not unchecked counts as checked, a third, undetermined state included.
    return SendMessageW(box, BM_GETCHECK, 0, 0) != BST_UNCHECKED;
}

// ---- Main ----

bool FrmMain::Main(int show, std::vector<std::wstring> paths) {
    Create();
    if (m_hwnd == nullptr)
        return false;
    // 1. The totals of the empty pack list on the first tab.
    ShowPackTotals();
    // 2. Restore into the desktop folder unless told otherwise.
    wchar_t desktop[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(m_hwnd, desktop, CSIDL_DESKTOP, FALSE)) {
        // The box and the remembered suggestion get the same text, so the first archive dropped
        // may replace the desktop with its own folder. If the desktop is not found, both keep what
        // they had.
        SetWindowTextW(txtUnPack, desktop);
        m_suggestedUnpackFolder = desktop;
    }
    // 3. The program's icon in the version box, from the program file by
    // its design name: under any other name the box stays empty.
    const std::wstring program = ShownPathOf(platform::ProgramFolder()) + L"\\Harvelin.exe";
    if (ExtractIconExW(program.c_str(), 0, &m_versionIcon, nullptr, 1) > 0 &&
        m_versionIcon != nullptr)
        SendMessageW(picIcon, STM_SETICON, reinterpret_cast<WPARAM>(m_versionIcon), 0);
    // 4. The version text.
    SetWindowTextW(lblVer, W(kVersionText).c_str());
    // 5. The stored options: top-most, cipher, times and attributes.
    ReadSettings();
    // 6. The progress bar over the third status panel.
    PlaceProgressBar();
    // 7. Show it, modeless.
    ShowWindow(m_hwnd, show);
    UpdateWindow(m_hwnd);
    // Stored before the message is posted, since the handler takes the paths from here. Posting
    // lets Main return and the message loop start before any of them is opened.
    m_givenPaths = std::move(paths);
    if (!m_givenPaths.empty())
        PostMessageW(m_hwnd, kOpenGivenPaths, 0, 0);
    return true;
}

// Builds the form from the outside in: the window, its size for the real screen, icons, tooltip,
// tab control, status and progress bars, then the pages. The caller learns of a failure from
// m_hwnd being null.
void FrmMain::Create() {
    // A window class can be registered under one name only once per process, so the static keeps a
    // second form from trying again.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kFrmMainClass;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    m_layout.SetDpi(DpiOf(nullptr));
    RECT r{0, 0, m_layout.Px(kTwipsWidth), m_layout.Px(kTwipsHeight)};
    AdjustWindowRectEx(&r, kMainStyle, FALSE, kMainExStyle);
    // The returned handle is not used: Proc stores it in m_hwnd on WM_NCCREATE, so handlers that
    // run during creation already have it. If creation fails later, WM_NCDESTROY clears it again.
    CreateWindowExW(kMainExStyle, kFrmMainClass, L"Harvelin", kMainStyle, CW_USEDEFAULT,
                    CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                    GetModuleHandleW(nullptr), this);
    if (m_hwnd == nullptr)
        return;
    // The window's own dpi, once it is on its screen.
    if (const int dpi = DpiOf(m_hwnd); dpi != m_layout.dpi()) {
        m_layout.SetDpi(dpi);
        r = RECT{0, 0, m_layout.Px(kTwipsWidth), m_layout.Px(kTwipsHeight)};
        AdjustWindowRectEx(&r, kMainStyle, FALSE, kMainExStyle);
        SetWindowPos(m_hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER);
    }
    m_icon =
        static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    m_smallIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                                IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), 0));
    if (m_icon != nullptr)
        SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    if (m_smallIcon != nullptr)
        SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));

    // Created before the pages, because their build methods send their tips to it through AddTip.
    m_tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0,
                             0, 0, 0, m_hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
    // WS_EX_CONTROLPARENT lets keyboard navigation go on into the controls on the tabs, which are
    // children of this control.
    SSTab1 = m_layout.Make(m_hwnd, WC_TABCONTROLW, L"", WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS,
                           WS_EX_CONTROLPARENT, kIdSSTab1, {0, 0, 5655, 5535});
    const wchar_t* const tabs[3] = {L"結合", L"復元", L"その他"};
    // The tab's index is also the index into m_pages, so the names, the pages and the cases in
    // SSTab1_Click have to keep one order.
    for (int i = 0; i < 3; ++i) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(tabs[i]);
        SendMessageW(SSTab1, TCM_INSERTITEMW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&item));
    }
    // The controls on the tabs send their notices to the tab control, their parent. Without this
    // hook a click on a button there would not reach Command.
    Subclass(SSTab1);
    staStatus = m_layout.Make(m_hwnd, STATUSCLASSNAMEW, L"",
                              WS_VISIBLE | WS_CLIPSIBLINGS | CCS_NORESIZE | CCS_NOPARENTALIGN, 0,
                              kIdStaStatus, {0, 5535, 5655, 285});
    prgProgress = m_layout.Make(m_hwnd, PROGRESS_CLASSW, L"", WS_VISIBLE | WS_CLIPSIBLINGS, 0,
                                kIdPrgProgress, {4560, 3840, 975, 375});
    SendMessageW(prgProgress, PBM_SETRANGE32, 0, 100);
    BuildPackTab();
    BuildUnpackTab();
    BuildOtherTab();
    // Needs both lists and both bars to exist, as it sets column widths and panel edges and places
    // the progress bar.
    Relayout(m_layout.dpi());
    ShowTab(0);
}

void FrmMain::BuildOtherTab() {
    std::vector<HWND>& page = m_pages[2];
    fraSetting = m_layout.Make(SSTab1, L"BUTTON", L"", BS_GROUPBOX | WS_CLIPSIBLINGS, 0,
                               kIdFraSetting, {120, 360, 5415, 3855});
    chkTopMost =
        m_layout.Make(SSTab1, L"BUTTON", L"フォームを常に最前面表示", WS_TABSTOP | BS_AUTOCHECKBOX,
                      0, kIdChkTopMost, {240, 600, 2415, 255});
    fraVer = m_layout.Make(SSTab1, L"BUTTON", L"Harvelin のﾊﾞｰｼﾞｮﾝ情報",
                           BS_GROUPBOX | WS_CLIPSIBLINGS, 0, kIdFraVer, {120, 4320, 5415, 1095});
    // The sums are frame corner plus offset, as these controls lie on the tab and not in the
    // frame: 240 + 120 = 360 across and 4320 + 325 = 4645 down.
    picIcon = m_layout.Make(SSTab1, L"STATIC", L"", SS_ICON | SS_CENTERIMAGE, 0, kIdPicIcon,
                            {240 + 120, 4320 + 325, 615, 615});
    lblVer = m_layout.Make(SSTab1, L"STATIC", L"", SS_CENTER | SS_NOPREFIX, 0, kIdLblVer,
                           {960 + 120, 4320 + 370, 4335, 240}, false, true);
    lblProgramer =
        m_layout.Make(SSTab1, L"STATIC", L"(C) 2026 Harvelin Project", SS_CENTER | SS_NOPREFIX, 0,
                      kIdLblProgramer, {960 + 120, 4320 + 645, 4335, 240}, false, true);
    page = {fraSetting, chkTopMost, fraVer, picIcon, lblVer, lblProgramer};
}

// The form's address travels with the hook and ChildProc turns it back into the object, so the
// form must outlive its child windows. The destructor sees to that by destroying the window first.
void FrmMain::Subclass(HWND child) {
    SetWindowSubclass(child, ChildProc, 1, reinterpret_cast<DWORD_PTR>(this));
}

void FrmMain::AddTip(HWND control, const wchar_t* text) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The tool is named by its window handle, and the tooltip watches that window's mouse messages
    // itself, so the message loop need not relay them.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = GetParent(control);
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = const_cast<wchar_t*>(text);
    SendMessageW(m_tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // Setting a maximum width is what lets a long tip break into several lines.
    SendMessageW(m_tips, TTM_SETMAXTIPWIDTH, 0, m_layout.Px(6000));
}

// Brings positions, columns, panels and progress bar to the given dpi. It runs at the end of
// Create and on WM_DPICHANGED; the column widths here are the ones that last.
void FrmMain::Relayout(int dpi) {
    m_layout.SetDpi(dpi);
    m_layout.Apply();
    for (int i = 0; i < 3; ++i)
        ListView_SetColumnWidth(lvwPack, i, m_layout.Px(i == 0 ? 3500 : i == 1 ? 1000 : 3000));
    for (int i = 0; i < 2; ++i)
        ListView_SetColumnWidth(lvwUnPack, i, m_layout.Px(i == 0 ? 3500 : 1000));
    // Panels 1 and 2 fixed, panel 3 the rest of the bar.
    const int parts[3] = {m_layout.Px(1260), m_layout.Px(1260 + 1875), -1};
    SendMessageW(staStatus, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
    PlaceProgressBar();
}

// ---- Tabs and option boxes ----

void FrmMain::ShowTab(int index) {
    // Goes through all three pages so that leaving one hides it. Being on the chosen page is not
    // enough for the password controls: the restore pair also needs m_unCipherShown, and the pack
    // box needs its check box ticked.
    for (int i = 0; i < 3; ++i) {
        for (HWND control : m_pages[i]) {
            bool shown = i == index;
            if ((control == lblUnCipherPass || control == txtUnCipherPass) && !m_unCipherShown)
                shown = false;
            if (control == txtCipherPass && !Checked(chkCipher))
                shown = false;
            ShowWindow(control, shown ? SW_SHOWNA : SW_HIDE);
        }
    }
}

// Runs when the user changes the tab. Create calls ShowTab itself, so Main has to ask for the
// first totals separately.
void FrmMain::SSTab1_Click() {
    const int index = static_cast<int>(SendMessageW(SSTab1, TCM_GETCURSEL, 0, 0));
    ShowTab(index);
    switch (index) {
        case 0:
            ShowPackTotals();
            break;
        case 1:
            ShowUnpackTotals();
            break;
        case 2:
            ClearTotals();
            break;
        default:
            break;
    }
}

void FrmMain::chkTopMost_Click() {
    SetTopMost(Checked(chkTopMost) ? -1 : 0);
}

// Any value but 0 means top-most. The check box is not touched, so a run can drop the order for a
// while and WriteSettings still saves the user's choice.
void FrmMain::SetTopMost(int topMost) {
    SetWindowPos(m_hwnd, topMost != 0 ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE);
    // Making it top-most shows it too; asked in the same call, the system
    // may take the showing for the whole change and keep the order.
    if (topMost != 0 && !IsWindowVisible(m_hwnd))
        ShowWindow(m_hwnd, SW_SHOWNA);
}

// ---- Status bar ----

void FrmMain::ShowTotalsOf(HWND list) {
    // Adds up the size texts in column 1 instead of keeping a running sum, so the totals match
    // what the list shows after any change. An empty list gives zero for both.
    const int count = ListView_GetItemCount(list);
    int64_t total = 0;
    wchar_t size[32];
    for (int i = 0; i < count; ++i) {
        // Cleared for each row, so a failed read cannot count the previous row's size again.
        size[0] = L'\0';
        ListView_GetItemText(list, i, 1, size, 32);
        total += LeadingNumber(U(size));
    }
    // The temporary string lives to the end of the statement and SendMessageW returns only after
    // the text is handled, so the pointer stays valid.
    SendMessageW(staStatus, SB_SETTEXTW, 0,
                 reinterpret_cast<LPARAM>(W("ﾌｧｲﾙ数:" + FormatGrouped(count)).c_str()));
    SendMessageW(staStatus, SB_SETTEXTW, 1,
                 reinterpret_cast<LPARAM>(W("合計ｻｲｽﾞ:" + FormatGrouped(total)).c_str()));
}

void FrmMain::ShowPackTotals() {
    ShowTotalsOf(lvwPack);
}

void FrmMain::ShowUnpackTotals() {
    ShowTotalsOf(lvwUnPack);
}

void FrmMain::ClearTotals() {
    SendMessageW(staStatus, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L""));
    SendMessageW(staStatus, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(L""));
}

void FrmMain::PlaceProgressBar() {
    RECT bar{};
    RECT panel{};
    GetWindowRect(staStatus, &bar);
    // The progress bar is a child of the form and lies over the status bar, while SB_GETRECT
    // answers in the status bar's own coordinates. The status bar's corner is therefore mapped
    // into the form and added to the panel's.
    MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&bar), 2);
    SendMessageW(staStatus, SB_GETRECT, 2, reinterpret_cast<LPARAM>(&panel));
    // HWND_TOP keeps it above the status bar, its sibling, which would otherwise cover it. The
    // small insets leave the panel's border visible.
    SetWindowPos(prgProgress, HWND_TOP, bar.left + panel.left + 2, bar.top + 3,
                 panel.right - panel.left - 3, bar.bottom - bar.top - 4, SWP_NOACTIVATE);
    SendMessageW(prgProgress, PBM_SETPOS, 0, 0);
}

// ---- Settings ----

void FrmMain::ReadSettings() {
    const std::string path = SettingsPathFor(platform::ProgramFolder());
    if (OptionValueIsOn(ReadIniString("Option", "TopMost", "0", path))) {
        SendMessageW(chkTopMost, BM_SETCHECK, BST_CHECKED, 0);
        // BM_SETCHECK sends no click notice, so the handler is called by hand to make the setting
        // take effect.
        chkTopMost_Click();
    }
    SendMessageW(
        chkCipher, BM_SETCHECK,
        OptionValueIsOn(ReadIniString("Pack", "Crypt", "0", path)) ? BST_CHECKED : BST_UNCHECKED,
        0);
    chkCipher_Click();
    if (OptionValueIsOn(ReadIniString("Pack", "Time & Attr", "0", path)))
        SendMessageW(chkTime, BM_SETCHECK, BST_CHECKED, 0);
    // The window's place, onto a screen there is now.
    const auto number = [&](const char* key, int& value) {
        const std::string text = ReadIniString("Window", key, "", path);
        if (text.empty())
            return false;
        value = static_cast<int>(LeadingNumber(text));
        return true;
    };
    int left = 0;
    int top = 0;
    if (number("Left", left) && number("Top", top)) {
        RECT r{};
        GetWindowRect(m_hwnd, &r);
        // The stored corner with the window's present size. If no monitor touches this rectangle,
        // the place is ignored: a left edge of 3000 from a second screen no longer matches once a
        // single screen 1920 wide is left.
        const RECT place{left, top, left + r.right - r.left, top + r.bottom - r.top};
        if (MonitorFromRect(&place, MONITOR_DEFAULTTONULL) != nullptr)
            SetWindowPos(m_hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
}

// Reads the controls and the window itself, so it must run before DestroyWindow. Section and key
// names have to match those in ReadSettings.
void FrmMain::WriteSettings() {
    const std::string path = SettingsPathFor(platform::ProgramFolder());
    PrepareSettingsFolder(path);
    WriteIniString("Option", "TopMost", Checked(chkTopMost) ? "1" : "0", path);
    WriteIniString("Pack", "Crypt", Checked(chkCipher) ? "1" : "0", path);
    WriteIniString("Pack", "Time & Attr", Checked(chkTime) ? "1" : "0", path);
    // A minimized window reports a place far off the screen. It is not written, so the last stored
    // place stays in the file.
    if (!IsIconic(m_hwnd)) {
        RECT r{};
        GetWindowRect(m_hwnd, &r);
        WriteIniString("Window", "Left", std::to_string(r.left), path);
        WriteIniString("Window", "Top", std::to_string(r.top), path);
    }
}

// ---- Messages ----

bool FrmMain::PreTranslate(MSG& msg) {
    // Messages for other windows, such as a message box, pass through, so Escape there does not
    // ask about the run.
    if (msg.hwnd != m_hwnd && !IsChild(m_hwnd, msg.hwnd))
        return false;
    if (msg.message == WM_KEYDOWN) {
        const bool ctrl = GetKeyState(VK_CONTROL) < 0;
        const bool shift = GetKeyState(VK_SHIFT) < 0;
        if (msg.wParam == VK_ESCAPE && m_running) {
            AskCancel();
            return true;
        }
        // Not while a run goes on: the keys outlive the disabled contents.
        if (msg.wParam == 'O' && ctrl && GetKeyState(VK_MENU) >= 0) {
            if (!m_running)
                shift ? mnuOpenFolder_Click() : mnuOpen_Click();
            return true;
        }
        if (PressFocusedButton(msg))
            return true;
    }
    // Handles Tab and the other dialog keys, and dispatches the messages it takes, so its TRUE has
    // to be passed on.
    return IsDialogMessageW(m_hwnd, &msg) != FALSE;
}

LRESULT CALLBACK FrmMain::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The form's address comes in through CreateWindowExW's last argument and is kept with the
    // window. Messages that arrive before this one, or after WM_NCDESTROY has cleared the address,
    // find none and go to the default handling.
    if (message == WM_NCCREATE) {
        auto* self =
            static_cast<FrmMain*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->m_hwnd = hwnd;
    }
    auto* self = reinterpret_cast<FrmMain*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

LRESULT CALLBACK FrmMain::ChildProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                    DWORD_PTR self) {
    LRESULT result = 0;
    if (reinterpret_cast<FrmMain*>(self)->HandleChild(hwnd, message, wParam, lParam, result))
        return result;
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// Returns true when the message is finished, with its answer in result; false sends it on to the
// control's own procedure.
bool FrmMain::HandleChild(HWND child, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (child == SSTab1) {
        // The controls on the tabs are the tab control's children: their
        // notices are the form's.
        switch (message) {
            case WM_COMMAND:
            case WM_NOTIFY:
                result = Handle(message, wParam, lParam);
                return true;
            case WM_CTLCOLORSTATIC:
            case WM_CTLCOLORBTN:
                // Labels, boxes and frames on the tab show the tab's own
                // face beneath them, whatever the style draws it with.
                SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
                result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
                return true;
            default:
                return false;
        }
    }
    if (message == WM_DROPFILES) {
        auto drop = reinterpret_cast<HDROP>(wParam);
        std::vector<std::wstring> paths;
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            const UINT length = DragQueryFileW(drop, i, nullptr, 0);
            // The reported length leaves out the terminating null, which the copy does write. A
            // path of 8 characters needs a buffer of 9 and is then cut back to 8.
            std::wstring path(length + 1, L'\0');
            DragQueryFileW(drop, i, path.data(), length + 1);
            path.resize(length);
            paths.push_back(std::move(path));
        }
        // Frees the drop's memory, which is possible here because the paths are copies. It comes
        // before the handlers, since they may hold a message box open for a long time.
        DragFinish(drop);
        SetForegroundWindow(m_hwnd);
        if (child == lvwPack)
            lvwPack_OLEDragDrop(paths);
        else if (child == lvwUnPack)
            lvwUnPack_OLEDragDrop(paths);
        result = 0;
        return true;
    }
    if (message == WM_CONTEXTMENU && child == lvwPack) {
        mnuPack_Popup(lParam);
        result = 0;
        return true;
    }
    // The menu key and Shift+F10 open the menu at the list's current row;
    // the key's release is taken too, so the system opens no second one.
    if (child == lvwPack && (message == WM_KEYDOWN || message == WM_KEYUP ||
                             message == WM_SYSKEYDOWN || message == WM_SYSKEYUP)) {
        // F10 arrives as a system key message and the menu key as an ordinary one, so both kinds
        // are looked at. The menu opens on the press, with -1 in place of a mouse position.
        const bool menuKey = wParam == VK_APPS || (wParam == VK_F10 && GetKeyState(VK_SHIFT) < 0);
        if (menuKey) {
            if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)
                mnuPack_Popup(-1);
            result = 0;
            return true;
        }
    }
    if (message == WM_KEYDOWN && (child == lvwPack || child == lvwUnPack)) {
        if (wParam == 'A' && GetKeyState(VK_CONTROL) < 0) {
            // Item -1 applies the state to every row at once.
            ListView_SetItemState(child, -1, LVIS_SELECTED, LVIS_SELECTED);
            result = 0;
            return true;
        }
        if (wParam == VK_DELETE && child == lvwPack) {
            // The same call that Command makes for the menu entry kIdMnuPackKill + 4.
            mnuPackKill_Click(4);
            result = 0;
            return true;
        }
    }
    return false;
}

LRESULT FrmMain::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Runs a function for another thread on the one that owns the window. The function stays
        // the sender's: it is called here, not deleted, so it must live until the message has been
        // handled.
        case kCallOnWindowThread:
            (*reinterpret_cast<std::function<void()>*>(lParam))();
            return 0;
        case kOpenGivenPaths:
            // Takes the paths out and leaves the member empty, so a repeated message would not
            // open them twice.
            OpenPaths(std::exchange(m_givenPaths, {}));
            return 0;
        case WM_COMMAND:
            Command(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_NOTIFY: {
            const auto* notice = reinterpret_cast<const NMHDR*>(lParam);
            if (notice->hwndFrom == SSTab1 && notice->code == TCN_SELCHANGE)
                SSTab1_Click();
            return 0;
        }
        case WM_SETCURSOR:
            // The hourglass over the whole window, its controls too.
            if (m_hourglass) {
                SetCursor(LoadCursorW(nullptr, IDC_WAIT));
                return TRUE;
            }
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            // The window takes the rectangle the system suggests first, then its contents are laid
            // out for the new dpi, carried in the high word of wParam.
            SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            Relayout(HIWORD(wParam));
            return 0;
        }
        case WM_CLOSE:
            // Not while a run goes on: the close box asks to stop it, and the
            // window closes once the run has ended.
            if (m_running) {
                // A no leaves both the run and the window going. After a yes, the handler that
                // started the run posts a new WM_CLOSE when it is done.
                if (AskCancel())
                    m_closeAfterRun = true;
                return 0;
            }
            // The settings come first, while the check boxes and the window's place can still be
            // read.
            WriteSettings();
            m_question.Close();
            DestroyWindow(m_hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            // The last message the window gets. Clearing both links keeps Proc from reaching the
            // form again and tells the destructor that no window is left.
            SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
            m_hwnd = nullptr;
            return 0;
        default:
            break;
    }
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

void FrmMain::Command(int id, int code) {
    // The menu entries are numbered from kIdMnuPackKill + 1 to + 6 and are handed on as 1 to 6;
    // the base id itself is not one of them.
    if (id > kIdMnuPackKill && id <= kIdMnuPackKill + 6) {
        mnuPackKill_Click(id - kIdMnuPackKill);
        return;
    }
    // Edit boxes report changes and focus through WM_COMMAND too, with other codes. Dropping those
    // here leaves the cases below to real clicks.
    if (code != BN_CLICKED)
        return;
    switch (id) {
        case kIdChkCipher:
            chkCipher_Click();
            break;
        case kIdChkTopMost:
            chkTopMost_Click();
            break;
        case kIdCmdPack:
            cmdPack_Click();
            break;
        case kIdCmdPackSave:
            cmdPack_Save_Click();
            break;
        case kIdCmdUnPack:
            cmdUnPack_Click();
            break;
        case kIdCmdUnPackSave:
            cmdUnPack_Save_Click();
            break;
        default:
            break;
    }
}

}  // namespace harvelin::win32ui
