// The window's controls made and placed from the design's twips: 15 twips
// are a pixel at 96 dpi, and every place is scaled to the dpi the window is
// shown at, again when it moves to a screen of another dpi.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace harvelin::win32ui {

struct Twips {
    int left = 0, top = 0, width = 0, height = 0;
};

// The design's default font, "ＭＳ Ｐゴシック" 9 points (the system's own
// Japanese face stands in where it is missing), and its 12-point bold.
struct Fonts {
    HFONT normal = nullptr;
    HFONT bold = nullptr;
    void Make(int dpi);
    void Free();
};

class Layout {
  public:
    int dpi() const { return m_dpi; }
    void SetDpi(int dpi);
    int Px(int twips) const { return MulDiv(twips, m_dpi, 1440); }
    RECT Rect(const Twips& t) const;
    const Fonts& fonts() const { return m_fonts; }

    // A control at its design place; `fitText` widens a label to its text.
    HWND Make(HWND parent, const wchar_t* cls, const std::wstring& text, DWORD style, DWORD exStyle,
              int id, const Twips& place, bool fitText = false, bool bold = false);
    // Every control made again at its place and with the font for the dpi.
    void Apply();

    ~Layout() { m_fonts.Free(); }

  private:
    struct Placed {
        HWND hwnd;
        Twips place;
        bool fitText;
        bool bold;
    };
    void Place(const Placed& p) const;
    int m_dpi = 96;
    Fonts m_fonts;
    std::vector<Placed> m_placed;
};

// A control's text.
std::wstring TextOf(HWND control);

// The dpi of the screen the window is on (the system's when the system
// cannot tell a window's own).
int DpiOf(HWND window);

}  // namespace harvelin::win32ui
