// The window from the keyboard, with real key events: Enter on a focused
// button, the focus frame after a click, the pack list's menu key, Delete
// and Ctrl+A, and the open commands that stand in for a drop.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app_test_support.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

namespace {

std::unique_ptr<frmMain> StartActive(const Sandbox& box) {
    auto window = box.Start();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("the main window did not become active");
    return window;
}

// Where a key typed now goes: the focused control, else the window.
QWidget* KeyTarget(frmMain& window) {
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? focus : &window;
}

// Runs `open` and, while the menu it opens is up, `act` on it; false when no
// menu opened.
bool WithMenu(const std::function<void()>& open, const std::function<void(QMenu&)>& act) {
    bool opened = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || opened)
            return;
        opened = true;
        timer.stop();
        act(*menu);
    });
    timer.start(5);
    open();
    timer.stop();
    return opened;
}

// Picks `names` (relative to `folder`; one name in a folder dialog is the
// folder itself) in a Qt file dialog and accepts it, as a user typing them.
std::function<void(QFileDialog&)> Pick(const QString& folder, const QStringList& names) {
    return [folder, names](QFileDialog& dialog) {
        dialog.setDirectory(folder);
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit != nullptr);
        QStringList quoted;
        for (const QString& name : names)
            quoted << '"' + name + '"';
        edit->setText(names.size() == 1 ? names.front() : quoted.join(' '));
        QMetaObject::invokeMethod(&dialog, "accept");
    };
}

}  // namespace

class KeyboardTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { InstallJapaneseTranslation(*QCoreApplication::instance()); }

    // Each button with the focus, Enter or the keypad's Enter: what it opens.
    void enterPressesTheFocusedButton_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("keypad");
        QTest::addColumn<QString>(
            "opens");  // a box's text, a file dialog's title, or empty for dlgPack_Save
        struct Row {
            const char* button;
            int tab;
            const char* opens;
        };
        for (const Row& row :
             {Row{"cmdPack", 0, "ファイルが登録されていません。"}, Row{"cmdPack_Save", 0, ""},
              Row{"cmdUnPack", 1, "Packファイルが指定されていません。"},
              Row{"cmdUnPack_Save", 1, "フォルダの選択"}}) {
            for (bool keypad : {false, true}) {
                QTest::addRow("%s, %s", row.button, keypad ? "keypad Enter" : "Enter")
                    << row.button << row.tab << keypad << QString::fromUtf8(row.opens);
            }
        }
    }
    void enterPressesTheFocusedButton() {
        QFETCH(QString, button);
        QFETCH(int, tab);
        QFETCH(bool, keypad);
        QFETCH(QString, opens);
        Sandbox box;
        auto window = StartActive(box);
        window->SSTab1->setCurrentIndex(tab);
        auto* target = window->findChild<QPushButton*>(button);
        target->setFocus(Qt::TabFocusReason);
        QVERIFY(target->hasFocus());
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        if (keypad)
            QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
        else
            QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(driver.seen.size(), size_t(1));
        if (opens.isEmpty())
            opens = window->dlgPack_Save->windowTitle();
        QCOMPARE(driver.seen[0].kind == "file" ? driver.seen[0].title : driver.seen[0].text, opens);
        QCOMPARE(driver.unexpected, 0);
    }

    // No button is a default button: Enter in a text box presses nothing.
    void enterInATextBoxPressesNothing() {
        Sandbox box;
        const QString source = box.Write("a.txt", Pattern(5, 1));
        auto window = StartActive(box);
        DropFiles(*window->lvwPack, {source});
        window->txtPack_Save->setText(box.path("out.pac"));
        window->txtPack_Save->setFocus(Qt::TabFocusReason);
        ModalDriver driver(window.get());
        QTest::keyClick(window->txtPack_Save, Qt::Key_Return);
        QTest::qWait(50);
        QVERIFY(driver.seen.empty());
        QVERIFY(!QFile::exists(box.path("out.pac")));
    }

    // Every button of frmMsg and of the boxes answered by Enter on the
    // focused button: the files on disk follow the answers.
    void enterAnswersTheOverwriteQuestionAndTheBoxes() {
        Sandbox box;
        const QStringList names = {"a.txt", "b.txt", "c.txt", "d.txt"};
        std::vector<std::string> folders;
        std::vector<std::string> stored;
        for (int i = 0; i < names.size(); ++i) {
            box.Write("src/" + names[i], Pattern(10 + i, i));
            box.Write("dest/" + names[i], "old");
            folders.push_back(box.spath("src") + "/");
            stored.push_back(names[i].toStdString());
        }
        const QString archive = box.path("four.pac");
        QVERIFY(WriteTestArchive(folders, stored, archive.toStdString(), 0));
        auto window = StartActive(box);
        DropFiles(*window->lvwUnPack, {archive});
        window->txtUnPack->setText(box.path("dest"));
        auto contents = [&] {
            QString outcome;
            for (int i = 0; i < names.size(); ++i)
                outcome += ReadAll(box.path("dest/" + names[i])) == "old" ? 'o' : 'n';
            return outcome;
        };
        {
            ModalDriver driver(window.get());
            driver.byKeyboard = true;
            driver.Then(Reply::Yes).Then(Reply::No).Then(Reply::NoToAll).Then(Reply::Ok);
            window->SSTab1->setCurrentIndex(1);
            window->cmdUnPack->setFocus(Qt::TabFocusReason);
            QTest::keyClick(window->cmdUnPack, Qt::Key_Space);
            QCOMPARE(driver.seen.size(), size_t(4));
            QCOMPARE(driver.seen.back().text, QStringLiteral("復元が成功しました。"));
            QCOMPARE(driver.unexpected, 0);
            QCOMPARE(contents(), QStringLiteral("nooo"));
            // The window's focus is back on the button pressed, not on the tab bar.
            QCOMPARE(window->focusWidget(), window->cmdUnPack);
        }
        {
            ModalDriver driver(window.get());
            driver.byKeyboard = true;
            driver.Then(Reply::YesToAll).Then(Reply::Ok);
            Click(window->cmdUnPack);
            QCOMPARE(driver.seen.size(), size_t(2));
            QCOMPARE(driver.unexpected, 0);
            QCOMPARE(contents(), QStringLiteral("nnnn"));
        }
        // The pack command's Yes/No question: No keeps the old file, Yes replaces it.
        const QString target = box.Write("out.pac", "old");
        DropFiles(*window->lvwPack, {box.path("src/a.txt")});
        window->txtPack_Save->setText(target);
        {
            ModalDriver driver(window.get());
            driver.byKeyboard = true;
            driver.Then(Reply::No);
            Click(window->cmdPack);
            QCOMPARE(driver.seen.size(), size_t(1));
            QCOMPARE(ReadAll(target), QByteArray("old"));
        }
        {
            ModalDriver driver(window.get());
            driver.byKeyboard = true;
            driver.Then(Reply::Yes).Then(Reply::Ok);
            Click(window->cmdPack);
            QCOMPARE(driver.seen.size(), size_t(2));
            QCOMPARE(driver.seen.back().text, QStringLiteral("結合が成功しました。"));
            QCOMPARE(driver.unexpected, 0);
            QCOMPARE(ReadAll(target).left(4), QByteArray("pack"));
        }
    }

    // A control clicked with the mouse shows that it holds the focus: its
    // picture with the focus differs from its picture without.
    void focusShowsAfterAClick_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("the pack button, after its box") << "cmdPack";
        QTest::newRow("the save dialog's button, after the dialog") << "cmdPack_Save";
        QTest::newRow("a check box") << "chkTime";
    }
    void focusShowsAfterAClick() {
        QFETCH(QString, control);
        Sandbox box;
        auto window = StartActive(box);
        auto* target = window->findChild<QWidget*>(control);
        QTest::qWait(20);
        const QImage before = target->grab().toImage();
        {
            ModalDriver driver(window.get());
            driver.Then(Reply::Ok);
            QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(6, target->height() / 2));
        }
        // Back from a box or dialog, the window's focus is where the click put it.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        if (control == "chkTime")  // untick it again, by the mouse
            QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(6, target->height() / 2));
        QTRY_VERIFY(target->hasFocus());
        // The pointer away, so that only the focus tells the pictures apart.
        QTest::mouseMove(window->SSTab1, QPoint(window->SSTab1->width() - 2, 2));
        QTest::qWait(20);
        const QImage focused = target->grab().toImage();
        window->lvwPack->setFocus(Qt::OtherFocusReason);
        const QImage unfocused = target->grab().toImage();
        QCOMPARE(unfocused, before);
        QVERIFY2(focused != unfocused, "the focus does not show");
    }

    // The menu key, Shift+F10, and the X server's keyboard menu request open
    // the menu on the current item; the menu works on the selection.
    void menuKeyOpensTheMenuAtTheCurrentItem_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("menu key") << "menu";
        QTest::newRow("Shift+F10") << "shift-f10";
        QTest::newRow("keyboard menu request") << "request";
    }
    void menuKeyOpensTheMenuAtTheCurrentItem() {
        QFETCH(QString, how);
        Sandbox box;
        QStringList files;
        for (int i = 0; i < 40; ++i)
            files << box.Write(QString("f%1.txt").arg(i, 2, 10, QChar('0')), Pattern(i + 1, i));
        auto window = StartActive(box);
        DropFiles(*window->lvwPack, files);
        FileDropList* list = window->lvwPack;
        list->setFocus(Qt::TabFocusReason);
        // End, then Up twice: row 37 is current and the only one selected,
        // scrolled far below the first screenful.
        QTest::keyClick(list, Qt::Key_End);
        QTest::keyClick(list, Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Up);
        QTreeWidgetItem* current = list->currentItem();
        QCOMPARE(list->indexOfTopLevelItem(current), 37);
        const QRect row(list->viewport()->mapToGlobal(list->visualItemRect(current).topLeft()),
                        list->visualItemRect(current).size());
        QPoint menuAt;
        QString caption;
        ModalDriver driver(window.get());
        driver.Then(Reply::Yes);
        const bool opened = WithMenu(
            [&] {
                if (how == "menu") {
                    QTest::keyClick(list, Qt::Key_Menu);
                } else if (how == "shift-f10") {
                    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
                } else {
                    // What the X server's menu key arrives as: a request at the mouse pointer.
                    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                              list->mapToGlobal(QPoint(1, 1)));
                    QCoreApplication::sendEvent(list, &request);
                }
            },
            [&](QMenu& menu) {
                menuAt = menu.pos();
                caption = menu.title();
                QTest::keyClick(&menu, Qt::Key_D);  // 登録解除(&D)
            });
        QVERIFY(opened);
        QCOMPARE(caption, QStringLiteral("編集"));
        QVERIFY2(row.contains(menuAt), qPrintable(QString("menu at %1,%2, row %3,%4 %5x%6")
                                                      .arg(menuAt.x())
                                                      .arg(menuAt.y())
                                                      .arg(row.x())
                                                      .arg(row.y())
                                                      .arg(row.width())
                                                      .arg(row.height())));
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(
            driver.seen[0].text,
            QStringLiteral(
                "現在 "
                "1個のファイルが選択されています。\n選択されたファイルの登録を解除しますか？"));
        QCOMPARE(list->topLevelItemCount(), 39);
        QCOMPARE(PanelText(*window, 1), QStringLiteral("ﾌｧｲﾙ数:39"));
    }

    // Ctrl+A selects every row, Delete asks the menu's question for the
    // selection; a click selects one row.
    void deleteUnregistersTheSelection() {
        Sandbox box;
        const QStringList files = {box.Write("a.txt", Pattern(1, 1)),
                                   box.Write("b.txt", Pattern(2, 2)),
                                   box.Write("c.txt", Pattern(4, 3))};
        auto window = StartActive(box);
        DropFiles(*window->lvwPack, files);
        FileDropList* list = window->lvwPack;
        list->setFocus(Qt::TabFocusReason);
        const QString question = QStringLiteral(
            "現在 %1個のファイルが選択されています。\n選択されたファイルの登録を解除しますか？");
        {
            ModalDriver driver(window.get());
            driver.Then(Reply::No);
            QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
            QCOMPARE(list->selectedItems().size(), 3);
            QTest::keyClick(list, Qt::Key_Delete);
            QCOMPARE(driver.seen.size(), size_t(1));
            QCOMPARE(driver.seen[0].text, question.arg(3));
            QCOMPARE(driver.seen[0].icon, QMessageBox::Question);
            QCOMPARE(list->topLevelItemCount(), 3);
        }
        {
            ModalDriver driver(window.get());
            driver.Then(Reply::Yes);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->topLevelItem(1)).center());
            QTest::keyClick(list, Qt::Key_Delete);
            QCOMPARE(driver.seen.size(), size_t(1));
            QCOMPARE(driver.seen[0].text, question.arg(1));
            QCOMPARE(Rows(*list).size(), 2);
            QVERIFY(Rows(*list)[0].startsWith("a.txt|"));
            QVERIFY(Rows(*list)[1].startsWith("c.txt|"));
            QCOMPARE(PanelText(*window, 2), QStringLiteral("合計ｻｲｽﾞ:5"));
        }
        {
            // Nothing selected: no question, nothing removed.
            ModalDriver driver(window.get());
            list->clearSelection();
            QTest::keyClick(list, Qt::Key_Delete);
            QTest::qWait(30);
            QVERIFY(driver.seen.empty());
            QCOMPARE(list->topLevelItemCount(), 2);
        }
    }

    // Each open command against a drop of the same paths on the same list,
    // in a window of its own: the same rows, totals, archive and boxes.
    void openCommandsAreDrops_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("folderKey");  // Ctrl+Shift+O, else Ctrl+O
        QTest::addColumn<QString>("in");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("title");
        QTest::newRow("files, several at once")
            << 0 << false << "data" << QStringList{"b.txt", "a.txt"} << "結合するファイルの追加";
        QTest::newRow("a name that cannot be stored")
            << 0 << false << "data" << QStringList{"a.txt", "caf\u00e9.txt", "b.txt"}
            << "結合するファイルの追加";
        QTest::newRow("a folder") << 0 << true << "data" << QStringList{"photos"}
                                  << "結合するフォルダの追加";
        QTest::newRow("an archive")
            << 1 << false << "" << QStringList{"two.pac"} << "復元するPackファイルの選択";
        QTest::newRow("not an archive")
            << 1 << false << "data" << QStringList{"a.txt"} << "復元するPackファイルの選択";
    }
    void openCommandsAreDrops() {
        QFETCH(int, tab);
        QFETCH(bool, folderKey);
        QFETCH(QString, in);
        QFETCH(QStringList, names);
        QFETCH(QString, title);
        Sandbox box;
        box.Write("data/a.txt", Pattern(5, 1));
        box.Write("data/b.txt", Pattern(7, 2));
        box.Write("data/caf\u00e9.txt", Pattern(9, 3));
        box.Write("data/photos/z.jpg", Pattern(11, 4));
        box.Write("data/photos/sub/y.jpg", Pattern(13, 5));
        const std::string data = box.spath("data") + "/";
        QVERIFY(WriteTestArchive({data, data}, {"a.txt", "b.txt"}, box.spath("two.pac"), 1));
        const QString folder = in.isEmpty() ? box.path() : box.path(in);
        QStringList paths;
        for (const QString& name : names)
            paths << folder + '/' + name;

        auto state = [tab](frmMain& window) {
            QWidget* list = tab == 0 ? static_cast<QWidget*>(window.lvwPack)
                                     : static_cast<QWidget*>(window.lvwUnPack);
            return QStringList{Rows(*list).join('\n'), PanelText(window, 1), PanelText(window, 2),
                               window.lvwUnPack->property("Tag").toString(),
                               window.txtUnCipherPass->isHidden() ? "hidden" : "shown"};
        };
        auto boxes = [](const ModalDriver& driver) {
            QStringList shown;
            for (const Seen& s : driver.seen) {
                if (s.kind == "box")
                    shown << s.title + '|' + s.text + '|' + QString::number(s.icon);
            }
            return shown;
        };

        QStringList opened;
        QStringList openedBoxes;
        QString dialogTitle;
        {
            auto window = StartActive(box);
            window->SSTab1->setCurrentIndex(tab);
            ModalDriver driver(window.get());
            driver.ThenFileDialog([&](QFileDialog& dialog) {
                dialogTitle = dialog.windowTitle();
                Pick(folder, names)(dialog);
            });
            for (int i = 0; i < 3; ++i)
                driver.Then(Reply::Ok);
            QTest::keyClick(
                KeyTarget(*window), Qt::Key_O,
                folderKey ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
            QCOMPARE(dialogTitle, title);
            opened = state(*window);
            openedBoxes = boxes(driver);
        }
        QStringList dropped;
        QStringList droppedBoxes;
        {
            auto window = StartActive(box);
            window->SSTab1->setCurrentIndex(tab);
            ModalDriver driver(window.get());
            for (int i = 0; i < 3; ++i)
                driver.Then(Reply::Ok);
            DropFiles(tab == 0 ? static_cast<QWidget&>(*window->lvwPack)
                               : static_cast<QWidget&>(*window->lvwUnPack),
                      paths);
            dropped = state(*window);
            droppedBoxes = boxes(driver);
        }
        QCOMPARE(opened, dropped);
        // A refusal of what was picked does not speak of a drop.
        droppedBoxes.replaceInStrings(QStringLiteral("ドロップできない"),
                                      QStringLiteral("追加できない"));
        QCOMPARE(openedBoxes, droppedBoxes);
        QVERIFY(!dropped[0].isEmpty() || !droppedBoxes.isEmpty());  // the case shows something
    }

    // While a run has the window disabled, the open keys open nothing.
    void openKeysWaitForTheRun() {
        Sandbox box;
        const QString big = box.Write("big.bin", Pattern(24 << 20, 1));
        auto window = StartActive(box);
        DropFiles(*window->lvwPack, {big});
        window->txtPack_Save->setText(box.path("out.pac"));
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        int pressed = 0;
        QTimer during;
        connect(&during, &QTimer::timeout, this, [&] {
            if (window->centralWidget()->isEnabled() || pressed > 0)
                return;
            ++pressed;
            QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
            QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        });
        during.start(0);
        Click(window->cmdPack);
        during.stop();
        QCOMPARE(pressed, 1);
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].text, QStringLiteral("結合が成功しました。"));
        QCOMPARE(window->lvwPack->topLevelItemCount(), 1);
    }

    // Ctrl+Shift+O belongs to the pack tab, and neither key opens anything on
    // the third tab.
    void openKeysElsewhereDoNothing_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("folderKey");
        QTest::newRow("Ctrl+Shift+O on the restore tab") << 1 << true;
        QTest::newRow("Ctrl+O on the third tab") << 2 << false;
        QTest::newRow("Ctrl+Shift+O on the third tab") << 2 << true;
    }
    void openKeysElsewhereDoNothing() {
        QFETCH(int, tab);
        QFETCH(bool, folderKey);
        Sandbox box;
        auto window = StartActive(box);
        window->SSTab1->setCurrentIndex(tab);
        ModalDriver driver(window.get());
        QTest::keyClick(KeyTarget(*window), Qt::Key_O,
                        folderKey ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
        QTest::qWait(30);
        QVERIFY(driver.seen.empty());
    }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
