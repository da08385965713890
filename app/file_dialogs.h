// Qt's own file dialog, used where the desktop offers none of its own (a
// platform theme such as gtk3, kde or xdgdesktopportal gives the desktop's,
// and Qt picks it by itself).
#pragma once

class QFileDialog;

namespace harvelin {

// A path typed into the dialog and Enter end it while the file system's
// late answer may still open the name box's completion list, which would then
// stay over the main window and take its keys: the list closes with the
// dialog and does not open while the dialog is hidden.
void CloseCompletionWithDialog(QFileDialog& dialog);

}  // namespace harvelin
