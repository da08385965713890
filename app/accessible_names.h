// What assistive technology reads for each control of a form, and the Alt
// keys of its buttons: one table for frmMain and frmMsg, applied by the
// controls' object names once a form's controls are there.
#pragma once

class QWidget;

namespace harvelin {

// Names every control of `form` found in the table (the others are named by
// their own captions), joins the text boxes to their labels, and adds the
// Alt key suffix "(&X)" to the buttons that take one. Called once, before the
// form's controls are sized to their captions.
void NameControls(QWidget& form);

}  // namespace harvelin
