#include "keyboard.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

namespace harvelin {

namespace {

class EnterPresses : public QObject {
  public:
    explicit EnterPresses(QAbstractButton& button) : QObject(&button), m_button(button) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &m_button || event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // A held key presses once: the next question or box must not be
        // answered by the same stroke.
        if (!key->isAutoRepeat() && m_button.isEnabled())
            m_button.click();
        return true;
    }

  private:
    QAbstractButton& m_button;
};

// Qt clears the window's keyboard-focus mark each time the window is shown,
// so it is set again at every showing.
class FocusMarked : public QObject {
  public:
    explicit FocusMarked(QWidget& window) : QObject(&window), m_window(window) {
        m_window.setAttribute(Qt::WA_KeyboardFocusChange);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::Show)
            m_window.setAttribute(Qt::WA_KeyboardFocusChange);
        return false;
    }

  private:
    QWidget& m_window;
};

}  // namespace

void PressOnEnter(QAbstractButton& button) {
    button.installEventFilter(new EnterPresses(button));
}

void ShowFocusAlways(QWidget& window) {
    window.installEventFilter(new FocusMarked(window));
}

}  // namespace harvelin
