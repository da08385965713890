// The add dialogs of the pack list as a user types in them: a path typed
// into Qt's own file dialog and Enter leave no completion list behind, over
// the window, taking the keys meant for it.
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include "app_test_support.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

namespace {

// The windows of the widgets that key presses go to.
class KeyWatch : public QObject {
  public:
    KeyWatch() { qApp->installEventFilter(this); }
    ~KeyWatch() override { qApp->removeEventFilter(this); }
    QList<QWidget*> windows;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType())
            windows << static_cast<QWidget*>(watched)->window();
        return false;
    }
};

QStringList VisibleTopLevels(const QWidget& except) {
    QStringList shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget != &except && widget->isVisible())
            shown << QString::fromLatin1(widget->metaObject()->className()) + " " +
                         widget->objectName();
    return shown;
}

// Types `path` key by key through the windows, as a user does (a shown
// completion list takes the keys), then Enter; true when the completion
// list showed on the way.
bool TypeAndEnter(QFileDialog& dialog, const QString& path) {
    bool shown = false;
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit == nullptr || edit->completer() == nullptr || !QTest::qWaitForWindowActive(&dialog)) {
        qWarning("no dialog to type in");
        return false;
    }
    auto keysGoTo = [&dialog] {
        QWidget* popup = QApplication::activePopupWidget();
        return popup != nullptr ? popup->windowHandle() : dialog.windowHandle();
    };
    // A dialog still reading its folder may take over the box as it ends,
    // eating what was typed; the user types it again.
    for (int attempt = 0; attempt == 0 || (attempt < 3 && edit->text() != path); ++attempt) {
        if (attempt > 0)
            edit->clear();
        // Typed where the user types: a dialog still starting may have put
        // the focus in its list, where letters pick names.
        edit->setFocus();
        for (int wait = 0; wait < 50 && !edit->hasFocus(); ++wait)
            QTest::qWait(100);
        for (const QChar c : path) {
            QTest::keyClick(keysGoTo(), c.toLatin1());
            QTest::qWait(20);
            shown = shown || edit->completer()->popup()->isVisible();
        }
    }
    if (edit->text() != path)
        qWarning("typed %s, the box holds %s", qPrintable(path), qPrintable(edit->text()));
    QTest::keyClick(keysGoTo(), Qt::Key_Return);
    // A completion list that opens at the last moment takes the Enter, as it
    // would a user's, who presses it again.
    for (int wait = 0; wait < 100 && dialog.isVisible(); ++wait) {
        QTest::qWait(100);
        if (dialog.isVisible())
            QTest::keyClick(keysGoTo(), Qt::Key_Return);
    }
    return shown;
}

}  // namespace

class FileDialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { InstallJapaneseTranslation(*QCoreApplication::instance()); }

    // The desktop's own dialogs whenever its platform theme offers them.
    void dialogsMayBeTheDesktops() {
        Sandbox box;
        auto window = box.Start();
        for (QFileDialog* dialog : window->findChildren<QFileDialog*>())
            QVERIFY2(!dialog->testOption(QFileDialog::DontUseNativeDialog),
                     qPrintable(dialog->objectName()));
    }

    void typedPathAndEnterLeaveNothingBehind_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("typed");
        QTest::newRow("files (Ctrl+O)") << int(Qt::ControlModifier) << "src/a1.txt";
        QTest::newRow("folder (Ctrl+Shift+O)")
            << int(Qt::ControlModifier | Qt::ShiftModifier) << "src/sub1";
    }
    void typedPathAndEnterLeaveNothingBehind() {
        QFETCH(int, modifiers);
        QFETCH(QString, typed);
        Sandbox box;
        box.Write("src/a1.txt", "1");
        box.Write("src/a2.txt", "2");
        box.Write("src/sub1/x.txt", "x");
        box.Write("src/sub2/y.txt", "y");
        auto window = box.Start();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Twice: the second opening completes as the first did.
        for (int opening = 1; opening <= 2; ++opening) {
            bool completionShown = false;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (dialog == nullptr || !dialog->isVisible())
                    return;
                poll.stop();
                completionShown = TypeAndEnter(*dialog, box.path(typed));
                if (dialog->isVisible())
                    dialog->reject();  // not taken: the checks below fail
            });
            poll.start(10);
            // A dialog that never shows, or never takes its path, fails the
            // case instead of holding the run.
            QTimer::singleShot(30000, &poll, [] {
                if (QWidget* modal = QApplication::activeModalWidget())
                    modal->close();
            });
            QTest::keyClick(window->windowHandle(), Qt::Key_O, Qt::KeyboardModifiers(modifiers));
            QVERIFY(!Rows(*window->lvwPack).isEmpty());
            QVERIFY(completionShown);
            // The file system answers late; time for the list to come back.
            QTest::qWait(500);
            QVERIFY2(VisibleTopLevels(*window).isEmpty(),
                     qPrintable(VisibleTopLevels(*window).join(", ")));
            QCOMPARE(QApplication::activePopupWidget(), nullptr);
            KeyWatch keys;
            QTest::keyClick(window->windowHandle(), Qt::Key_Down);
            QVERIFY(!keys.windows.isEmpty());
            for (QWidget* to : keys.windows)
                QCOMPARE(to, window.get());
            window->lvwPack->clear();
        }
    }
};

QTEST_MAIN(FileDialogsTest)
#include "file_dialogs_test.moc"
