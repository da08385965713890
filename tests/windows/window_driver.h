// Drives Harvelin.exe's window through its controls' messages, as a user's
// clicks, drops and keys arrive: the window runs on the test's main thread
// and a driver thread sends it what the user would, answers its boxes and
// questions, and reads its controls back.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace harvelin::win32ui::test {

// A message box of the window: its window, title and text.
struct Box {
    HWND hwnd = nullptr;
    std::wstring title;
    std::wstring text;
    bool hasIcon = false;
    explicit operator bool() const { return hwnd != nullptr; }
};

class Driver {
  public:
    explicit Driver(HWND main) : m_main(main) {}
    HWND main() const { return m_main; }
    // A control of the main window (on the tabs or beside them) by its id.
    HWND Control(int id) const;

    // A real drop: a DROPFILES block of wide names, as Explorer posts it.
    void Drop(HWND list, const std::vector<std::wstring>& paths) const;
    // BM_CLICK, posted: the click's handler may open boxes the driver answers.
    void Click(HWND button) const;
    void SetText(HWND control, const std::wstring& text) const;
    std::wstring Text(HWND control) const;
    // A key pressed in `target`, with Ctrl and Shift held as asked.
    void Key(HWND target, WPARAM key, bool ctrl = false, bool shift = false) const;
    void SelectTab(int index) const;

    // The next box the window shows, within `wait`; an empty Box when none.
    Box WaitBox(std::chrono::milliseconds wait = std::chrono::seconds(60)) const;
    // Presses the box's button (IDOK, IDYES, IDNO).
    void Answer(const Box& box, int button) const;
    // The overwrite question once shown, else nullptr.
    HWND WaitQuestion(std::chrono::milliseconds wait = std::chrono::seconds(60)) const;
    // The open popup menu's window, else nullptr.
    HWND WaitMenu(std::chrono::milliseconds wait = std::chrono::seconds(10)) const;
    // Waits until `done` holds; false when it never did.
    bool WaitFor(const std::function<bool()>& done,
                 std::chrono::milliseconds wait = std::chrono::seconds(60)) const;

    int Rows(HWND list) const;
    std::wstring Cell(HWND list, int row, int column) const;
    std::wstring StatusText(int panel) const;
    // Closes whatever box or question is left open, so the window's thread
    // gets back to its own loop.
    void DismissAll() const;

  private:
    HWND m_main;
};

// Runs the window's messages on this thread while `steps` drive it from
// another; returns once the steps have ended and every box they left is closed.
void Drive(HWND main, const std::function<bool(MSG&)>& preTranslate,
           const std::function<void(Driver&)>& steps);

}  // namespace harvelin::win32ui::test
