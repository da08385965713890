// frmMsg, the overwrite question: a modal tool window with the design's
// controls, made at its first question and hidden between questions.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "layout_win32.h"
#include "ui.h"

namespace harvelin::win32ui {

// The controls' ids, for the tests that press them.
enum FrmMsgId {
    kIdLblMsg = 200,
    kIdTxtName,
    kIdCmdYes,
    kIdCmdYesAll,
    kIdCmdNo,
    kIdCmdNoAll,
    kIdChkNewName,
    kIdTxtNewName,
};

constexpr const wchar_t* kFrmMsgClass = L"HarvelinFrmMsg";

class FrmMsg : public OverwriteQuestion {
  public:
    explicit FrmMsg(HWND& mainWindow) : m_main(mainWindow) {}
    ~FrmMsg() override;
    // Prepares the dialog afresh, centres it over the main window and shows
    // it modally until one of its four buttons has answered.
    void Ask(AnswerVariables& answers) override;
    void Close();
    HWND hwnd() const { return m_hwnd; }

  private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Create();
    void Prepare(AnswerVariables& answers);
    void chkNewName_Click();
    void Answer(OverwriteAnswer answer);

    HWND& m_main;
    HWND m_hwnd = nullptr;
    HWND lblMsg = nullptr, txtName = nullptr, cmdYes = nullptr, cmdYesAll = nullptr,
         cmdNo = nullptr, cmdNoAll = nullptr, chkNewName = nullptr, txtNewName = nullptr;
    HBRUSH m_face = GetSysColorBrush(COLOR_BTNFACE);
    HBRUSH m_window = GetSysColorBrush(COLOR_WINDOW);
    Layout m_layout;
    AnswerVariables* m_answers = nullptr;
    bool m_answered = false;
};

}  // namespace harvelin::win32ui
