// The system's boxes and dialogs as the window uses them: MessageBoxW for the
// engine's messages, the save-file dialog of the pack tab, the open dialogs
// of Ctrl+O and the folder picker.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "ui.h"

namespace harvelin::win32ui {

// MessageBoxW over the window with the exclamation, question or no icon and
// OK or Yes and No; engine paths in the text shown in the user's form.
class BoxMessages : public Messages {
  public:
    explicit BoxMessages(HWND& owner) : m_owner(owner) {}
    MsgAnswer Show(const std::string& text, const std::string& title, MsgIcon icon,
                   MsgButtons buttons) override;
    void Beep() override;
    // The box's text, then "path: reason" on a line of its own.
    void ShowFileFailure(const std::string& text, const std::string& title,
                         const Error& error) override;

  private:
    HWND& m_owner;
};

// The save-file dialog with the design's two filters, starting at `current`;
// "" when cancelled.
std::wstring AskSaveFile(HWND owner, const std::wstring& current);
// Open dialogs: several files (all files), or one archive (.pac, all files).
std::vector<std::wstring> AskOpenFiles(HWND owner, const wchar_t* title, bool archives);
// SHBrowseForFolderW titled "フォルダの選択", starting at `start`; "" when cancelled.
std::wstring AskFolder(HWND owner, const wchar_t* title, const std::wstring& start);

}  // namespace harvelin::win32ui
