// The engine's window interfaces answered with widgets.
#pragma once

#include "ui.h"

class QMainWindow;
class QProgressBar;
class QWidget;

namespace harvelin {

// Disables the window's contents (not the window itself, so the boxes and
// dialogs it owns stay usable), shows the wait cursor, repaints at once.
class WidgetBusyWindow : public BusyWindow {
  public:
    explicit WidgetBusyWindow(QMainWindow& window) : m_window(window) {}
    void SetEnabled(bool enabled) override;
    void SetPointer(Pointer pointer) override;
    void Repaint() override;

  private:
    QMainWindow& m_window;
};

class WidgetProgressBar : public ProgressBar {
  public:
    explicit WidgetProgressBar(QProgressBar& bar) : m_bar(bar) {}
    void SetValue(float value) override;
    void SetMax(float value) override;
    void SetMin(float value) override;

  private:
    QProgressBar& m_bar;
};

// QMessageBox with the exclamation (Warning), question or no icon, OK or
// Yes and No; the buttons read in Japanese once qtbase_ja is loaded. The
// engine's CR LF line breaks become plain line breaks.
class BoxMessages : public Messages {
  public:
    explicit BoxMessages(QWidget* parent) : m_parent(parent) {}
    MsgAnswer Show(const std::string& text, const std::string& title, MsgIcon icon,
                   MsgButtons buttons) override;
    void Beep() override;

  private:
    QWidget* m_parent;
};

}  // namespace harvelin
