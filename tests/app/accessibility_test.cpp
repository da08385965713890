// The window as assistive technology reads it through Qt's accessibility
// interface: every control a user can work has a name on every tab, hidden
// ones too, and in the overwrite question; the buttons' Alt keys press them
// and Ctrl+Tab turns the tabs.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <set>

#include "app_test_support.h"
#include "options.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

namespace {

// What a user works with. A list's scroll bars take no focus and are read
// as part of the list they scroll.
bool Interactive(QAccessible::Role role) {
    static const std::set<QAccessible::Role> roles = {
        QAccessible::PushButton,     QAccessible::CheckBox,     QAccessible::RadioButton,
        QAccessible::ComboBox,       QAccessible::EditableText, QAccessible::List,
        QAccessible::Table,          QAccessible::Tree,         QAccessible::PageTab,
        QAccessible::PageTabList,    QAccessible::ProgressBar,  QAccessible::Slider,
        QAccessible::SpinBox,        QAccessible::ColumnHeader, QAccessible::ButtonMenu,
        QAccessible::ButtonDropDown, QAccessible::MenuItem};
    return roles.count(role) != 0;
}

QString Describe(QAccessibleInterface* node) {
    QObject* object = node->object();
    QString path;
    for (QObject* o = object; o != nullptr; o = o->parent())
        if (!o->objectName().isEmpty())
            path = o->objectName() + (path.isEmpty() ? QString() : "/" + path);
    return QStringLiteral("%1 (role %2, text \"%3\")")
        .arg(path.isEmpty() ? QStringLiteral("?") : path)
        .arg(int(node->role()))
        .arg(node->text(QAccessible::Value));
}

// The interactive accessibles below `node` without a name.
void Nameless(QAccessibleInterface* node, QStringList& found) {
    if (node == nullptr)
        return;
    if (Interactive(node->role()) && node->text(QAccessible::Name).trimmed().isEmpty())
        found << Describe(node);
    for (int i = 0; i < node->childCount(); ++i)
        Nameless(node->child(i), found);
}

// The whole accessible tree of `form`, and each of its widgets on its own,
// which reaches the hidden ones the tree leaves out.
QStringList NamelessIn(QWidget& form) {
    QStringList found;
    Nameless(QAccessible::queryAccessibleInterface(&form), found);
    for (QWidget* widget : form.findChildren<QWidget*>()) {
        // The file dialogs are windows of their own, with Qt's names.
        if (widget->window() != &form)
            continue;
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        if (node != nullptr && Interactive(node->role()) &&
            node->text(QAccessible::Name).trimmed().isEmpty())
            found << Describe(node);
    }
    found.removeDuplicates();
    return found;
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { InstallJapaneseTranslation(*QCoreApplication::instance()); }

    // On each tab, with the pack list and the contents of an enciphered
    // archive filled in and both password boxes shown.
    void everyControlOfTheWindowHasAName() {
        Sandbox box;
        const QString file = box.Write("src/a.txt", Pattern(100, 1));
        const QString archive = box.path("x.pac");
        QVERIFY(WriteTestArchive({box.spath("src/")}, {"a.txt"}, archive.toStdString(),
                                 OptionCipher | OptionTimes));
        auto window = box.Start();
        window->chkCipher->setChecked(true);
        DropFiles(*window->lvwPack, {file});
        window->SSTab1->setCurrentIndex(1);
        DropFiles(*window->lvwUnPack, {archive});
        QVERIFY(window->txtUnCipherPass->isVisible());
        for (int tab = 0; tab < window->SSTab1->count(); ++tab) {
            window->SSTab1->setCurrentIndex(tab);
            QTest::qWait(10);
            const QStringList nameless = NamelessIn(*window);
            QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join("\n")));
        }
        // What each box holds, not its frame's caption.
        for (auto* edit : window->findChildren<QLineEdit*>()) {
            if (edit->window() != window.get())
                continue;
            const QString name =
                QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Name);
            for (auto* frame : window->findChildren<QGroupBox*>())
                QVERIFY2(frame->title().isEmpty() || name != frame->title(),
                         qPrintable(edit->objectName() + " is named " + name));
        }
        QCOMPARE(window->txtPack_Save->accessibleName(), QStringLiteral("保存先ファイル名"));
        QCOMPARE(window->lblUnCipherPass->buddy(), window->txtUnCipherPass);
        QVERIFY(!window->cmdUnPack_Save->accessibleName().contains("..."));
    }

    void everyControlOfTheQuestionHasAName() {
        frmMsg dialog;
        AnswerVariables answers;
        answers.ConflictPath = "/tmp/a.txt";
        dialog.Prepare(answers);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QStringList nameless = NamelessIn(dialog);
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join("\n")));
    }

    // Alt and the key shown after a caption press its button; the name read
    // out stays the caption alone.
    void altKeysPressTheButtons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("結合") << "cmdPack" << 0 << int(Qt::Key_P) << "結合";
        QTest::newRow("復元") << "cmdUnPack" << 1 << int(Qt::Key_R) << "復元";
    }
    void altKeysPressTheButtons() {
        QFETCH(QString, button);
        QFETCH(int, tab);
        QFETCH(int, key);
        QFETCH(QString, name);
        Sandbox box;
        auto window = box.Start();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->SSTab1->setCurrentIndex(tab);
        auto* target = window->findChild<QPushButton*>(button);
        QCOMPARE(QAccessible::queryAccessibleInterface(target)->text(QAccessible::Name), name);
        // Either command refuses an empty list with a box, which shows it ran.
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        QTest::keyClick(window.get(), Qt::Key(key), Qt::AltModifier);
        QTRY_VERIFY(driver.finished());
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].kind, QStringLiteral("box"));
    }

    // The tabs keep their captions alone: Ctrl+Tab and Ctrl+Shift+Tab turn
    // them from any control on them.
    void ctrlTabTurnsTheTabs() {
        Sandbox box;
        auto window = box.Start();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->txtPack_Save->setFocus();
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(window->SSTab1->currentIndex(), 1);
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(window->SSTab1->currentIndex(), 2);
        QTest::keyClick(window->windowHandle(), Qt::Key_Backtab,
                        Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(window->SSTab1->currentIndex(), 1);
    }

    void altKeysAnswerTheQuestion() {
        frmMsg dialog;
        AnswerVariables answers;
        answers.ConflictPath = "/tmp/a.txt";
        answers.AnswerYes = true;
        dialog.Prepare(answers);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(&dialog, Qt::Key_N, Qt::AltModifier);
        // A key press shows the button pressed for a moment before it clicks.
        QTRY_VERIFY(!dialog.isVisible());
        QVERIFY(!answers.AnswerYes);
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
