// frmMain's runs: a pack or restore on its own thread while the window takes
// its messages, the question whether to stop, and the result's box.
#include "frm_main_win32.h"

#include <commctrl.h>

#include "messages.h"

namespace harvelin::win32ui {

void FrmMain::RunInBackground(const std::function<void()>& work) {
    m_focusBeforeRun = GetFocus();
    // The engine disables the window as its first step; doing it here too
    // closes the moment before that call arrives, in which a second click
    // could start another command.
    m_busy->SetEnabled(false);
    m_cancel.Reset();
    m_closeAfterRun = false;
    m_running = true;
    struct Ended {
        FrmMain& form;
        ~Ended() {
            form.m_running = false;
            // A stopped or failed run leaves no value behind either.
            SendMessageW(form.prgProgress, PBM_SETPOS, 0, 0);
        }
    } ended{*this};
    // A program told to end during the run stops it at its next check.
    RunOffWindowThread(
        m_hwnd, work, [this](MSG& msg) { return PreTranslate(msg); },
        [this] { m_cancel.Release(true); });
}

void FrmMain::ReturnFocus() {
    HWND control = m_focusBeforeRun;
    m_focusBeforeRun = nullptr;
    if (control != nullptr && IsChild(m_hwnd, control) && IsWindowVisible(control) &&
        IsWindowEnabled(control))
        SetFocus(control);
}

bool FrmMain::AskCancel() {
    if (!m_running || m_askingCancel)
        return false;
    m_askingCancel = true;
    // The run waits at its next check until the answer, so nothing more is
    // written meanwhile and no box of the run opens over the question.
    m_cancel.Hold();
    const bool stop = m_messages.Show(messages::kCancelQuestion, kProgramTitle, MsgIcon::Question,
                                      MsgButtons::YesNo) == MsgAnswer::Yes;
    m_cancel.Release(stop);
    m_askingCancel = false;
    return stop;
}

void FrmMain::ReportRun(bool succeeded, const char* success, const char* failure) {
    if (m_cancel.stopped())
        m_messages.Show(messages::kCancelled, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
    else if (succeeded)
        m_messages.Show(success, kProgramTitle, MsgIcon::None, MsgButtons::Ok);
    else
        Warn(failure);
}

}  // namespace harvelin::win32ui
