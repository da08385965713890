/*
 * Ties a file dialog's completion lists to its visibility with one event filter, set on the dialog
 * at construction and on the lists' popups at each show.
 */
#include "file_dialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QFileDialog>
#include <QObject>

namespace harvelin {

namespace {

class CompletionCloser : public QObject {
  public:
    explicit CompletionCloser(QFileDialog& dialog) : QObject(&dialog), m_dialog(dialog) {
        dialog.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_dialog) {
            // Qt builds its dialog's controls at the first showing.
            if (event->type() == QEvent::Show)
                WatchLists();
            else if (event->type() == QEvent::Hide)
                HideLists();
        } else if (event->type() == QEvent::Show && !m_dialog.isVisible()) {
            // A list that opens late gets its Show after HideLists() has run, so it is hidden
            // here; besides the dialog only popups are watched, hence the cast.
            static_cast<QWidget*>(watched)->hide();
        }
        return false;
    }

  private:
    void WatchLists() {
        for (QCompleter* completer : m_dialog.findChildren<QCompleter*>())
            completer->popup()->installEventFilter(this);
    }
    void HideLists() {
        for (QCompleter* completer : m_dialog.findChildren<QCompleter*>())
            completer->popup()->hide();
    }

    QFileDialog& m_dialog;
};

}  // namespace

void CloseCompletionWithDialog(QFileDialog& dialog) {
    // The dialog, as QObject parent, deletes it.
    new CompletionCloser(dialog);
}

}  // namespace harvelin
