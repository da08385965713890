// The keyboard beside the mouse: Enter presses the focused push button, as
// the Qt window does; a window that is no dialog gets nothing from the system.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace harvelin::win32ui {

// True when `msg` was Enter (not a held key's repeat) on an enabled push
// button, which is then clicked.
inline bool PressFocusedButton(const MSG& msg) {
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_RETURN)
        return false;
    wchar_t cls[16] = {};
    GetClassNameW(msg.hwnd, cls, 16);
    if (lstrcmpiW(cls, L"Button") != 0)
        return false;
    const LONG_PTR kind = GetWindowLongPtrW(msg.hwnd, GWL_STYLE) & BS_TYPEMASK;
    if (kind != BS_PUSHBUTTON && kind != BS_DEFPUSHBUTTON)
        return false;
    // Bit 30: the key was down before, so a held key presses once.
    if ((msg.lParam & (1L << 30)) == 0 && IsWindowEnabled(msg.hwnd))
        SendMessageW(msg.hwnd, BM_CLICK, 0, 0);
    return true;
}

}  // namespace harvelin::win32ui
