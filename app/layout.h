// Design positions are in twips; 15 twips make one pixel at 96 dpi, and Qt
// scales pixels for high-density screens.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <initializer_list>

class QAbstractButton;
class QGroupBox;
class QLabel;
class QTableView;
class QTreeView;
class QWidget;

namespace harvelin {

class frmMain;

constexpr int kTwipsPerPixel = 15;

constexpr int TwipsToPixels(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}
inline QRect Twips(int left, int top, int width, int height) {
    return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width),
                 TwipsToPixels(height));
}
inline QSize TwipsSize(int width, int height) {
    return QSize(TwipsToPixels(width), TwipsToPixels(height));
}

// The design's positions were drawn for the fonts of the system it was made
// on. Where the font and style in use need more room, the controls below give
// it, measured from them; they never shrink below the design.

// Widens a check box or button to what its caption needs.
void WidenToCaption(QAbstractButton& button);
// Widens a framed status-bar panel so that `widest` shows whole.
void WidenPanelTo(QLabel& panel, const QString& widest);
// Widens a list column so that a cell holding `widest` shows it whole; the
// column `giver`, when given, narrows by as much.
void WidenColumnTo(QTreeView& view, int column, const QString& widest, int giver = -1);
void WidenColumnTo(QTableView& view, int column, const QString& widest, int giver = -1);
// Makes a one-line control as high as `text` needs in its font, line and
// ink, growing about its centre.
void HeightenToText(QWidget& widget, const QString& text);
// Moves a frame's first row down, as one, to the top of the frame's contents:
// below its caption and its top line as the style draws them.
void LowerBelowFrameTop(const QGroupBox& frame, std::initializer_list<QWidget*> row);
// Moves `box` right so that it starts `gap` pixels after what `lead`'s text
// needs, keeping its right edge; for a text box beside its label or check box.
void KeepClearOf(const QWidget& lead, QWidget& box, int gap);

// Applies the above to the main window wherever its font needs it; the
// numbers it makes room for are the widest a pack list realistically shows.
void FitToFont(frmMain& window);

}  // namespace harvelin
