/*
 * Puts a modal question about an existing file and leaves the choice in the caller's
 * AnswerVariables. Ask builds the window at first use, has Prepare reset it, then runs its own
 * message loop until m_answered is set. Window messages pass through Proc to Handle, which turns
 * buttons, Escape and a close into a call of Answer. Answer stores the choice and hides the
 * window, so the same controls serve the next question.
 */
#include "frm_msg_win32.h"

#include <string>

#include "file_utils.h"
#include "keys_win32.h"
#include "text_win32.h"

namespace harvelin::win32ui {

FrmMsg::~FrmMsg() {
    Close();
}

void FrmMsg::Close() {
    if (m_hwnd != nullptr)
        DestroyWindow(m_hwnd);
    // Cleared only after DestroyWindow returns, because Handle still uses m_hwnd for the messages
    // sent during destruction. The null makes a second Close do nothing.
    m_hwnd = nullptr;
}

void FrmMsg::Create() {
    // A static initialiser runs once, so the class is registered a single time however many FrmMsg
    // objects create windows.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // A class brush may be given as a system colour index plus one.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kFrmMsgClass;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    // The scale has to be set before the first Px call below.
    m_layout.SetDpi(DpiOf(m_main));
    // A fixed tool-window frame: a narrow caption, no system menu, no close
    // box, no taskbar button.
    const DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    RECT r{0, 0, m_layout.Px(4920), m_layout.Px(1680)};
    // Turns the wanted client area into the outer size with caption and frame. Left and top may
    // become negative, so the size is taken as a difference of edges.
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    // `this` travels as the creation parameter to Proc. The window has no owner, so Ask disables
    // and enables the main window itself.
    m_hwnd = CreateWindowExW(exStyle, kFrmMsgClass, L"Harvelin", style, CW_USEDEFAULT, 0,
                             r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                             GetModuleHandleW(nullptr), this);
    const DWORD tab = WS_VISIBLE | WS_TABSTOP;
    lblMsg = m_layout.Make(m_hwnd, L"STATIC",
                           L"下記のファイルが既に存在しています。上書き保存しますか？",
                           WS_VISIBLE | SS_NOPREFIX, 0, kIdLblMsg, {120, 120, 4815, 255}, true);
    // The question is as wide as the font in use makes it, never cut: the
    // dialog widens to keep the design's margin on its right.
    RECT label{};
    GetWindowRect(lblMsg, &label);
    // The label was made with fitText, so its rectangle already holds the measured width. 240 is
    // the 120 margin on its left plus the same on its right.
    const int needed = label.right - label.left + m_layout.Px(240);
    if (needed > m_layout.Px(4920)) {
        RECT wider{0, 0, needed, m_layout.Px(1680)};
        AdjustWindowRectEx(&wider, style, FALSE, exStyle);
        SetWindowPos(m_hwnd, nullptr, 0, 0, wider.right - wider.left, wider.bottom - wider.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Tab follows the order in which the controls are made, so moving these Make calls changes the
    // keyboard path.
    txtName = m_layout.Make(m_hwnd, L"EDIT", L"", tab | ES_AUTOHSCROLL | ES_READONLY,
                            WS_EX_CLIENTEDGE, kIdTxtName, {120, 360, 4695, 270});
    cmdYes = m_layout.Make(m_hwnd, L"BUTTON", L"はい", tab | BS_PUSHBUTTON, 0, kIdCmdYes,
                           {120, 1200, 975, 375});
    cmdYesAll = m_layout.Make(m_hwnd, L"BUTTON", L"すべてはい", tab | BS_PUSHBUTTON, 0,
                              kIdCmdYesAll, {1200, 1200, 1215, 375});
    cmdNo = m_layout.Make(m_hwnd, L"BUTTON", L"いいえ", tab | BS_PUSHBUTTON, 0, kIdCmdNo,
                          {2520, 1200, 975, 375});
    cmdNoAll = m_layout.Make(m_hwnd, L"BUTTON", L"すべていいえ", tab | BS_PUSHBUTTON, 0,
                             kIdCmdNoAll, {3600, 1200, 1215, 375});
    chkNewName = m_layout.Make(m_hwnd, L"BUTTON", L"別名で保存", tab | BS_AUTOCHECKBOX, 0,
                               kIdChkNewName, {120, 720, 1215, 255});
    txtNewName = m_layout.Make(m_hwnd, L"EDIT", L"", tab | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
                               kIdTxtNewName, {1440, 720, 3375, 270});
}

// Needs the window's controls to exist. m_answers is set first because chkNewName_Click writes
// through it. That method is called by hand since BM_SETCHECK sends no click notification, and
// without it the name box and the button could keep the last question's state.
void FrmMsg::Prepare(AnswerVariables& answers) {
    m_answers = &answers;
    answers.UseNewName = false;
    SendMessageW(chkNewName, BM_SETCHECK, BST_UNCHECKED, 0);
    chkNewName_Click();
    SetWindowTextW(txtName, ShownPathOf(answers.ConflictPath).c_str());
    SetWindowTextW(txtNewName, W(FileNameOf(answers.ConflictPath)).c_str());
}

// Brings the name box, the button and UseNewName in line with the tick, which the automatic check
// box has already changed when its click arrives. Yes to all is disabled while ticked, because
// Answer uses the typed name for a plain Yes only.
void FrmMsg::chkNewName_Click() {
    const bool ticked = SendMessageW(chkNewName, BM_GETCHECK, 0, 0) != BST_UNCHECKED;
    SendMessageW(txtNewName, EM_SETREADONLY, ticked ? FALSE : TRUE, 0);
    InvalidateRect(txtNewName, nullptr, TRUE);
    EnableWindow(cmdYesAll, ticked ? FALSE : TRUE);
    if (m_answers != nullptr)
        m_answers->UseNewName = ticked;
}

// A plain Yes with UseNewName set becomes YesWithNewName, carrying the typed name in UTF-8; other
// answers pass unchanged. Setting m_answered is what ends the loop in Ask.
void FrmMsg::Answer(OverwriteAnswer answer) {
    if (m_answers != nullptr) {
        if (answer == OverwriteAnswer::Yes && m_answers->UseNewName) {
            std::string name;
            ToUtf8(TextOf(txtNewName), name);
            ApplyOverwriteAnswer(*m_answers, OverwriteAnswer::YesWithNewName, name);
        } else {
            ApplyOverwriteAnswer(*m_answers, answer);
        }
    }
    m_answered = true;
    ShowWindow(m_hwnd, SW_HIDE);
}

void FrmMsg::Ask(AnswerVariables& answers) {
    if (m_hwnd == nullptr)
        Create();
    Prepare(answers);
    // Centred over the main window.
    RECT owner{};
    RECT own{};
    GetWindowRect(m_main, &owner);
    GetWindowRect(m_hwnd, &own);
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    // With the main window from 100 to 900 and a dialog 340 wide, left becomes 100 + (800 - 340) /
    // 2 = 330. SWP_NOSIZE makes the two zero sizes ignored.
    SetWindowPos(m_hwnd, HWND_TOP, owner.left + (owner.right - owner.left - width) / 2,
                 owner.top + (owner.bottom - owner.top - height) / 2, 0, 0, SWP_NOSIZE);
    m_answered = false;
    // Remembered because the main window may be disabled already; it must then stay so after the
    // question.
    const bool mainEnabled = IsWindowEnabled(m_main) != FALSE;
    EnableWindow(m_main, FALSE);
    ShowWindow(m_hwnd, SW_SHOW);
    SetForegroundWindow(m_hwnd);
    // Focus starts on the read-only path and not on a button, so a stray Enter chooses nothing.
    SetFocus(txtName);
    MSG msg;
    while (!m_answered) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // The program is ending: No, the answer that writes nothing.
            Answer(OverwriteAnswer::No);
            // GetMessageW gives 0 for WM_QUIT, which this loop has now consumed. It is posted
            // again with its exit code so that the outer loop ends too; an error (-1) has nothing
            // to repost.
            if (got == 0)
                PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // Enter on a focused button is taken first, as IsDialogMessageW would otherwise handle
        // that key itself. A message taken by either must not be dispatched again.
        if (PressFocusedButton(msg) || IsDialogMessageW(m_hwnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    EnableWindow(m_main, mainEnabled ? TRUE : FALSE);
    SetActiveWindow(m_main);
    // The answers belong to the caller, so the pointer is not kept past this call.
    m_answers = nullptr;
}

LRESULT CALLBACK FrmMsg::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<FrmMsg*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // Stored here because Handle uses m_hwnd for messages that arrive before CreateWindowExW
        // has returned.
        self->m_hwnd = hwnd;
    }
    auto* self = reinterpret_cast<FrmMsg*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Null before WM_NCCREATE and again after WM_DESTROY; such messages get the default treatment.
    if (self == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

LRESULT FrmMsg::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // Escape (the dialog manager's cancel) is the close box from the
            // keyboard: No, which writes nothing.
            if (LOWORD(wParam) == IDCANCEL && IsWindowVisible(m_hwnd)) {
                Answer(OverwriteAnswer::No);
                return 0;
            }
            if (HIWORD(wParam) == BN_CLICKED) {
                switch (LOWORD(wParam)) {
                    case kIdChkNewName:
                        chkNewName_Click();
                        return 0;
                    case kIdCmdYes:
                        Answer(OverwriteAnswer::Yes);
                        return 0;
                    case kIdCmdYesAll:
                        Answer(OverwriteAnswer::YesToAll);
                        return 0;
                    case kIdCmdNo:
                        Answer(OverwriteAnswer::No);
                        return 0;
                    case kIdCmdNoAll:
                        Answer(OverwriteAnswer::NoToAll);
                        return 0;
                    default:
                        break;
                }
            }
            break;
        case WM_CTLCOLORSTATIC:
            // Read-only boxes take the button face, the editable name the
            // window background.
            if (reinterpret_cast<HWND>(lParam) == txtNewName &&
                SendMessageW(chkNewName, BM_GETCHECK, 0, 0) != BST_UNCHECKED) {
                SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
                return reinterpret_cast<LRESULT>(m_window);
            }
            // The text background and the returned brush have to match, or the text would stand on
            // a differently coloured strip.
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(m_face);
        case WM_CLOSE:
            // Only the system closes it (it has no close box): No, which
            // writes nothing.
            if (IsWindowVisible(m_hwnd))
                Answer(OverwriteAnswer::No);
            // Not passed on, since DefWindowProcW would destroy the window that the next question
            // reuses.
            return 0;
        case WM_DESTROY:
            // Later messages such as WM_NCDESTROY then no longer reach the object.
            SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
            break;
        default:
            break;
    }
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

}  // namespace harvelin::win32ui
