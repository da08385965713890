/*
 * Creates child controls from design rectangles and remembers each one, so that a form can be laid
 * out again at another DPI. Make records a control and Place gives it font, position and size.
 * SetDpi replaces the fonts the controls are using, so Apply has to follow it once controls exist.
 */
#include "layout_win32.h"

#include <algorithm>

namespace harvelin::win32ui {

namespace {

HFONT MakeFont(int points, int dpi, bool bold) {
    // A negative height asks for character height without internal leading: 9 points at 96 dpi
    // give -12, 12 points give -16.
    return CreateFontW(-MulDiv(points, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                       FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"ＭＳ Ｐゴシック");
}

}  // namespace

void Fonts::Make(int dpi) {
    Free();
    normal = MakeFont(9, dpi, false);
    bold = MakeFont(12, dpi, true);
}

void Fonts::Free() {
    if (normal != nullptr)
        DeleteObject(normal);
    if (bold != nullptr)
        DeleteObject(bold);
    // Nulls keep a repeated Free from deleting a font twice.
    normal = bold = nullptr;
}

void Layout::SetDpi(int dpi) {
    m_dpi = dpi > 0 ? dpi : 96;
    m_fonts.Make(m_dpi);
}

RECT Layout::Rect(const Twips& t) const {
    const int left = Px(t.left);
    const int top = Px(t.top);
    // Sizes are scaled apart from positions, so controls of equal design size stay equal in
    // pixels.
    return RECT{left, top, left + Px(t.width), top + Px(t.height)};
}

HWND Layout::Make(HWND parent, const wchar_t* cls, const std::wstring& text, DWORD style,
                  DWORD exStyle, int id, const Twips& place, bool fitText, bool bold) {
    if (m_fonts.normal == nullptr)
        SetDpi(m_dpi);
    // For a child window the menu argument is the control id that WM_COMMAND reports.
    HWND hwnd = CreateWindowExW(exStyle, cls, text.c_str(), style | WS_CHILD, 0, 0, 0, 0, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                GetModuleHandleW(nullptr), nullptr);
    m_placed.push_back(Placed{hwnd, place, fitText, bold});
    Place(m_placed.back());
    return hwnd;
}

void Layout::Place(const Placed& p) const {
    SendMessageW(p.hwnd, WM_SETFONT,
                 reinterpret_cast<WPARAM>(p.bold ? m_fonts.bold : m_fonts.normal), FALSE);
    RECT r = Rect(p.place);
    if (p.fitText) {
        // A label sized to its text, never smaller than the design's box.
        const int length = GetWindowTextLengthW(p.hwnd);
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        GetWindowTextW(p.hwnd, text.data(), length + 1);
        text.resize(static_cast<size_t>(length));
        HDC dc = GetDC(p.hwnd);
        // A fresh DC does not carry the control's font, so it is selected for measuring and the
        // old one restored before release.
        HGDIOBJ old = SelectObject(dc, m_fonts.normal);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), length, &size);
        SelectObject(dc, old);
        ReleaseDC(p.hwnd, dc);
        // In a box 321 wide, text of 350 gives 351, while text of 200 leaves 321.
        r.right = r.left + std::max<LONG>(size.cx + 1, r.right - r.left);
        r.bottom = r.top + std::max<LONG>(size.cy, r.bottom - r.top);
    }
    SetWindowPos(p.hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void Layout::Apply() {
    for (const Placed& p : m_placed)
        Place(p);
}

std::wstring TextOf(HWND control) {
    const int length = GetWindowTextLengthW(control);
    // One extra character takes the terminator and is cut off again below.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

int DpiOf(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Looked up at run time because older Windows versions lack this function; the screen's DPI
    // then serves instead.
    static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi != nullptr && window != nullptr) {
        const UINT dpi = getDpi(window);
        if (dpi != 0)
            return static_cast<int>(dpi);
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

}  // namespace harvelin::win32ui
