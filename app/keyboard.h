// Keyboard use of the windows beyond what Qt gives plain widgets.
#pragma once

class QAbstractButton;
class QWidget;

namespace harvelin {

// Enter (or the keypad's Enter) on the focused button presses it, as Space
// does, without making it a default button: Enter elsewhere presses nothing.
void PressOnEnter(QAbstractButton& button);

// The focus frame shows in `window` however the focus came, a mouse click
// included; Qt draws it only once the keyboard has moved the focus.
void ShowFocusAlways(QWidget& window);

}  // namespace harvelin
