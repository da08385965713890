// frmMain, the window of Harvelin.exe: the design's controls made of the
// system's own (a tab control, report-view list views, a status bar with a
// progress bar over its third panel, frames, check boxes, boxes, labels and
// a hidden menu) over the engine's commands, which run on a thread of their
// own while the window stays alive.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialogs_win32.h"
#include "frm_msg_win32.h"
#include "layout_win32.h"
#include "run/run_options.h"
#include "run_thread_win32.h"
#include "ui.h"

namespace harvelin::win32ui {

// The controls' ids, for the tests that drive them.
enum FrmMainId {
    kIdSSTab1 = 100,
    kIdStaStatus,
    kIdPrgProgress,
    kIdLvwPack,
    kIdFraPack,
    kIdChkCipher,
    kIdTxtCipherPass,
    kIdChkTime,
    kIdLblPackSave,
    kIdTxtPackSave,
    kIdCmdPackSave,
    kIdCmdPack,
    kIdLvwUnPack,
    kIdFraUnPack,
    kIdLblUnCipherPass,
    kIdTxtUnCipherPass,
    kIdLblUnPack,
    kIdTxtUnPack,
    kIdCmdUnPackSave,
    kIdCmdUnPack,
    kIdFraSetting,
    kIdChkTopMost,
    kIdFraVer,
    kIdPicIcon,
    kIdLblVer,
    kIdLblProgramer,
    // mnuPackKill(1) to (6)
    kIdMnuPackKill = 150,
};

constexpr const wchar_t* kFrmMainClass = L"HarvelinFrmMain";
// Posted after the window is shown: take the paths of the command line.
constexpr UINT kOpenGivenPaths = WM_APP + 3;

class FrmMain {
  public:
    FrmMain();
    ~FrmMain();
    // The design's Main: makes the window with its texts, stored options and
    // bar, and shows it; `paths` (the command line's) are taken once it is up.
    bool Main(int show, std::vector<std::wstring> paths);
    HWND hwnd() const { return m_hwnd; }
    void SetRunOptions(const RunOptions& run) { m_run = run; }
    // What a message loop of the window does before dispatching: the keys of
    // the window; true when taken.
    bool PreTranslate(MSG& msg);

  private:
    friend class MainBusy;
    friend class MainProgress;
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ChildProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR self);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    bool HandleChild(HWND child, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void Command(int id, int code);

    // frm_main_win32.cpp: the form, tabs, status bar, options, settings, keys.
    void Create();
    void BuildOtherTab();
    void Subclass(HWND child);
    void AddTip(HWND control, const wchar_t* text);
    void ShowTab(int index);
    void SSTab1_Click();
    void chkTopMost_Click();
    void SetTopMost(int topMost);
    void ShowTotalsOf(HWND list);
    void ShowPackTotals();
    void ShowUnpackTotals();
    void ClearTotals();
    void PlaceProgressBar();
    void ReadSettings();
    void WriteSettings();
    void Relayout(int dpi);
    void OpenPaths(const std::vector<std::wstring>& paths);
    void mnuOpen_Click();
    void mnuOpenFolder_Click();
    void Warn(const std::string& text);
    bool Checked(HWND box) const;

    // frm_main_pack_win32.cpp: the pack list, its menu and the pack command.
    void BuildPackTab();
    void lvwPack_OLEDragDrop(const std::vector<std::wstring>& paths, bool dropped = true);
    void mnuPack_Popup(LPARAM at);
    void mnuPackKill_Click(int index);
    void SuggestPackTarget();
    void chkCipher_Click();
    void cmdPack_Click();
    void cmdPack_Save_Click();

    // frm_main_restore_win32.cpp: the archive drop, the restore command.
    void BuildUnpackTab();
    void lvwUnPack_OLEDragDrop(const std::vector<std::wstring>& paths);
    void cmdUnPack_Click();
    void cmdUnPack_Save_Click();
    void ShowUnCipherPass(bool shown);

    // frm_main_run_win32.cpp: the run thread, the stop question, the result.
    void RunInBackground(const std::function<void()>& work);
    bool AskCancel();
    void ReportRun(bool succeeded, const char* success, const char* failure);
    void ReturnFocus();

    HWND m_hwnd = nullptr;
    HWND SSTab1 = nullptr, staStatus = nullptr, prgProgress = nullptr;
    HWND lvwPack = nullptr, fraPack = nullptr, chkCipher = nullptr, txtCipherPass = nullptr,
         chkTime = nullptr, lblPack_Save = nullptr, txtPack_Save = nullptr, cmdPack_Save = nullptr,
         cmdPack = nullptr;
    HWND lvwUnPack = nullptr, fraUnPack = nullptr, lblUnCipherPass = nullptr,
         txtUnCipherPass = nullptr, lblUnPack = nullptr, txtUnPack = nullptr,
         cmdUnPack_Save = nullptr, cmdUnPack = nullptr;
    HWND fraSetting = nullptr, chkTopMost = nullptr, fraVer = nullptr, picIcon = nullptr,
         lblVer = nullptr, lblProgramer = nullptr;
    HWND m_tips = nullptr;
    HMENU mnuPack = nullptr;
    HICON m_icon = nullptr, m_smallIcon = nullptr, m_versionIcon = nullptr;
    std::vector<HWND> m_pages[3];
    Layout m_layout;

    std::string m_unpackTag;  // the archive last accepted, engine form
    bool m_unCipherShown = false;
    std::wstring m_suggestedTarget;
    std::wstring m_lastSaveName;
    std::wstring m_suggestedUnpackFolder;
    std::vector<std::wstring> m_givenPaths;
    bool m_hourglass = false;

    RunOptions m_run;
    AnswerVariables m_answers;
    CancelRequest m_cancel;
    bool m_running = false;
    bool m_askingCancel = false;
    bool m_closeAfterRun = false;
    HWND m_focusBeforeRun = nullptr;

    BoxMessages m_messages{m_hwnd};
    FrmMsg m_question{m_hwnd};
    BusyWindow* m_busy;
    ProgressBar* m_progress;
    ThreadBusyWindow* m_runBusy;
    ThreadProgressBar* m_runProgress;
    ThreadMessages m_runMessages{m_hwnd, m_messages, m_cancel};
    ThreadQuestion m_runQuestion{m_hwnd, m_question, m_cancel};
};

}  // namespace harvelin::win32ui
