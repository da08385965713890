// The window itself: layout, texts, fonts and icon at start, Qt's Japanese
// button texts, and frmMsg's controls and answers.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

#include "app_test_support.h"
#include "shell_utils.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

// Drives the main window and the frmMsg dialog as live widgets and checks their geometry, texts,
// fonts, icons and stored answers. Main-window cases make their own Sandbox and a window on it,
// then read widgets through the window's members; frmMsg cases find the controls by object name
// and read results from an AnswerVariables handed to Prepare. A slot whose name ends in _data
// supplies rows, and the slot of the same name runs once per row, fetching the columns by name.
// The cases share no members; what they have in common is the application object with the Japanese
// translation that initTestCase puts in place first.
class WindowTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test runs this before the other slots and skips them all if it fails. The translator has
    // to be in place before a message box is made, as messageButtonsInJapanese reads button texts
    // that Qt itself supplies.
    void initTestCase() { QVERIFY(InstallJapaneseTranslation(*QCoreApplication::instance())); }

    // A larger window gives its room to the lists; the option frames and
    // the command buttons keep their size at the bottom, the buttons at the
    // right, the bar over the third panel. Never smaller than the design.
    void resizesWithTheLists() {
        Sandbox box;
        auto window = box.Start();
        // Pairs a widget with its geometry before the resize, so the expected place afterwards is
        // an offset from the recorded one and no coordinates are written out here.
        struct Part {
            QWidget* widget;
            QRect design;
        };
        std::vector<Part> parts;
        for (QWidget* w : std::initializer_list<QWidget*>{
                 window->lvwPack, window->fraPack, window->cmdPack, window->lvwUnPack,
                 window->fraUnPack, window->cmdUnPack, window->fraSetting}) {
            // A tab page that is not current may not have been laid out yet, so each widget's page
            // is brought forward before its geometry is read. This needs the widget to sit
            // directly on the page: setCurrentWidget takes only pages of the tab widget.
            window->SSTab1->setCurrentWidget(w->parentWidget());
            parts.push_back({w, w->geometry()});
        }
        window->SSTab1->setCurrentIndex(0);
        // Grows the 377 x 388 design by different amounts, 200 across and 100 down, so a mix-up of
        // width and height cannot pass.
        window->resize(377 + 200, 388 + 100);
        // Lets the event loop deliver the resize and its layout work before geometry is read.
        QTest::qWait(20);
        for (const Part& part : parts) {
            // The pages hidden during the resize take their new size when shown, so the same page
            // switch is needed again, with a short wait.
            window->SSTab1->setCurrentWidget(part.widget->parentWidget());
            QTest::qWait(5);
            const QString name = part.widget->objectName();
            QRect expected = part.design;
            // adjust moves only the right and bottom edges, so a list grows; translate moves the
            // whole rectangle, so frames and buttons keep their size. A button at (290, 300) must
            // end at (490, 400). fraSetting matches no prefix and must stay exactly where it was.
            if (name.startsWith("lvw"))
                expected.adjust(0, 0, 200, 100);
            else if (name.startsWith("fraPack") || name.startsWith("fraUnPack"))
                expected.translate(0, 100);
            else if (name.startsWith("cmd"))
                expected.translate(200, 100);
            QCOMPARE(part.widget->geometry(), expected);
        }
        // geometry() is relative to a widget's parent, so the panel's corner is mapped to window
        // coordinates before the progress bar is compared with it.
        const QRect panel(window->staPanel[2]->mapTo(window.get(), QPoint(0, 0)),
                          window->staPanel[2]->size());
        // The window is now 577 wide; a right edge past 477 shows that the last panel stretched or
        // moved with it.
        QVERIFY(panel.right() > 377 + 100);
        QCOMPARE(window->prgProgress->geometry().left(), panel.left() + 2);
        // The bar starts 2 pixels in and is 3 narrower, leaving one pixel free on the right: over
        // a panel 100 wide it covers offsets 2 to 98.
        QCOMPARE(window->prgProgress->geometry().width(), panel.width() - 3);
        // Asks for less than the minimum in both directions; Qt bounds the request, so the design
        // size comes back.
        window->resize(200, 200);
        QTest::qWait(20);
        QCOMPARE(window->size(), QSize(377, 388));
    }

    // Columns can be widened by their header, and a cell cut short shows
    // its whole text in a tooltip; a whole one shows none.
    void cutCellsShowTheirTextInATooltip() {
        Sandbox box;
        // One row gives both outcomes: the short file name fits its column, while the folder with
        // 60 extra characters is too long for the folder column.
        const QString file =
            box.Write("a folder with a long name/" + QString(60, 'x') + "/inner/f.txt", "f");
        auto window = box.Start();
        DropFiles(*window->lvwPack, {file});
        QCOMPARE(window->lvwPack->header()->sectionResizeMode(2), QHeaderView::Interactive);
        QTreeWidgetItem* row = window->lvwPack->topLevelItem(0);
        QVERIFY(row != nullptr);
        QWidget* viewport = window->lvwPack->viewport();
        // Finds a cell by crossing the row's rectangle with the column's strip, both in viewport
        // coordinates, and sends the tooltip event straight to the viewport. sendEvent returns
        // after the event is handled, so no hover delay is involved. An empty string means that no
        // tooltip is showing.
        const auto tipAt = [&](int column) {
            const QRect cell = window->lvwPack->visualItemRect(row).intersected(
                QRect(window->lvwPack->header()->sectionViewportPosition(column), 0,
                      window->lvwPack->header()->sectionSize(column), viewport->height()));
            QHelpEvent help(QEvent::ToolTip, cell.center(), viewport->mapToGlobal(cell.center()));
            QApplication::sendEvent(viewport, &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        // The whole cell is asked first: a tooltip left showing from the cut cell could otherwise
        // be taken for its answer.
        QCOMPARE(tipAt(0), QString());
        QCOMPARE(tipAt(2), row->text(2));
    }

    // Reads the window straight after Start, with no file dropped, so the counters, the current
    // tab and the progress value are the starting ones.
    void startsAsDesigned() {
        Sandbox box;
        auto window = box.Start();
        QCOMPARE(window->windowTitle(), QStringLiteral("Harvelin"));
        QCOMPARE(window->size(), QSize(377, 388));
        QCOMPARE(window->minimumSize(), QSize(377, 388));  // the design's size, and larger
        QVERIFY(window->maximumSize().width() > 377 && window->maximumSize().height() > 388);
        QVERIFY(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        // Both sizes must be held by the icon itself; availableSizes lists what it contains, not
        // what could be scaled from it.
        const QList<QSize> iconSizes = window->windowIcon().availableSizes();
        QVERIFY(iconSizes.contains(QSize(16, 16)) && iconSizes.contains(QSize(32, 32)));
        QCOMPARE(window->SSTab1->count(), 3);
        QCOMPARE(window->SSTab1->tabText(0), QStringLiteral("結合"));
        QCOMPARE(window->SSTab1->tabText(1), QStringLiteral("復元"));
        QCOMPARE(window->SSTab1->tabText(2), QStringLiteral("その他"));
        QCOMPARE(window->SSTab1->currentIndex(), 0);
        // The counter labels are half-width katakana, and the comparison is exact, so full-width
        // forms of the same words would fail.
        QCOMPARE(PanelText(*window, 1), QStringLiteral("ﾌｧｲﾙ数:0"));
        QCOMPARE(PanelText(*window, 2), QStringLiteral("合計ｻｲｽﾞ:0"));
        // The design's widths, or what the font in use needs (text_fit_test).
        QVERIFY(window->staPanel[0]->width() >= 84);
        QVERIFY(window->staPanel[1]->width() >= 125);
        QVERIFY(window->staPanel[2]->width() >= 96);  // the rest of the bar, at least 1440 twips
        QCOMPARE(window->lblVer->text(), QString::fromUtf8(kVersionText));
        // family() gives the name that was asked for, not the font the system found, so this holds
        // on a machine without that font. The letters in the name are full-width.
        QCOMPARE(window->lblVer->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
        QCOMPARE(window->lblVer->font().pointSize(), 12);
        QVERIFY(window->lblVer->font().bold());
        QCOMPARE(window->lblProgramer->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
        QCOMPARE(window->lblProgramer->font().pointSize(), 12);
        QVERIFY(window->lblProgramer->font().bold());
        QCOMPARE(window->chkTopMost->font(), QFont());  // every other control: the default font
        QCOMPARE(window->txtCipherPass->toolTip(),
                 QStringLiteral("初期状態（未入力）だとデフォルトのパスワードになります"));
        QCOMPARE(window->txtUnCipherPass->echoMode(), QLineEdit::Password);
        // isHidden is true only for a widget that is itself hidden. isVisible would also be false
        // for one that merely lies on a tab not in front, and would prove nothing here.
        QVERIFY(window->txtUnCipherPass->isHidden());
        QCOMPARE(window->lvwPack->headerItem()->text(2), QStringLiteral("フォルダ"));
        // A size column widened for the font takes the room from the file column:
        // the folder column starts where the design puts it.
        QCOMPARE(window->lvwPack->columnWidth(0) + window->lvwPack->columnWidth(1), 233 + 67);
        QVERIFY(window->lvwPack->columnWidth(1) >= 67);
        QCOMPARE(window->lvwPack->columnWidth(2), 200);
        QCOMPARE(window->lvwUnPack->model()->columnCount(), 2);
        QCOMPARE(window->lvwPack->selectionMode(), QAbstractItemView::ExtendedSelection);
        // With sorting off the rows keep the order in which they were put in the list.
        QVERIFY(!window->lvwPack->isSortingEnabled());
        // The progress bar lies over the third panel, in front of the status bar.
        const QRect panel(window->staPanel[2]->mapTo(window.get(), QPoint()),
                          window->staPanel[2]->size());
        const QRect bar = window->prgProgress->geometry();
        QCOMPARE(bar.left(), panel.left() + 2);
        QCOMPARE(bar.width(), panel.width() - 3);
        // The bar starts 3 below the status bar's top and is 4 shorter, leaving one pixel row
        // below: in a bar 24 high it covers rows 3 to 22.
        QCOMPARE(bar.top(), window->statusBar()->geometry().top() + 3);
        QCOMPARE(bar.height(), window->statusBar()->height() - 4);
        QCOMPARE(window->prgProgress->value(), 0);
        // Looked up as QObject, so a name may belong to something that is not a widget. A failure
        // prints the name that was not found.
        for (const char* name : {"SSTab1", "lvwPack", "txtCipherPass", "cmdPack_Save", "lvwUnPack",
                                 "cmdUnPack", "chkTopMost", "fraVer", "picIcon", "mnuPack",
                                 "mnuPackKill1", "mnuPackKill6", "staStatus", "prgProgress"}) {
            QVERIFY2(window->findChild<QObject*>(QString::fromLatin1(name)) != nullptr, name);
        }
    }

    // Only -1 and 0 change the hint; with other values it must stay as it was and the window must
    // stay hidden. The value 1 is tried from both states, so code that set or cleared the hint for
    // it would fail one of the two rows.
    void setTopMost_data() {
        QTest::addColumn<int>("flag");
        QTest::addColumn<bool>("wasOnTop");
        QTest::addColumn<bool>("onTop");
        QTest::addColumn<bool>("shown");  // from a hidden window
        QTest::newRow("-1 shows a hidden window, on top") << -1 << false << true << true;
        QTest::newRow("0 ends it and shows the window") << 0 << true << false << true;
        QTest::newRow("1 asks for nothing") << 1 << false << false << false;
        QTest::newRow("1 keeps it on top") << 1 << true << true << false;
        QTest::newRow("-2 asks for nothing") << -2 << true << true << false;
    }
    // Uses a bare widget that has never been shown. The hint is set beforehand, and the form is
    // checked to be hidden, so visibility at the end can come only from SetTopMost.
    void setTopMost() {
        QFETCH(int, flag);
        QFETCH(bool, wasOnTop);
        QFETCH(bool, onTop);
        QFETCH(bool, shown);
        QWidget form;
        form.setWindowFlag(Qt::WindowStaysOnTopHint, wasOnTop);
        QVERIFY(form.isHidden());
        SetTopMost(form, flag);
        QCOMPARE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
        QCOMPARE(form.isVisible(), shown);
    }

    // The restore folder starts as the desktop folder, as the shell names it.
    // The cipher box says what the cipher is: no strong encryption, and the
    // key check does not make it one.
    void cipherBoxSaysWhatTheCipherIs() {
        Sandbox box;
        auto window = box.Start();
        const QString tip = window->chkCipher->toolTip();
        // Looks for four key phrases and not the full sentence, so the tip may be reworded around
        // them; on failure the actual tip is printed.
        QVERIFY2(tip.contains("累積和") && tip.contains("強い暗号ではありません") &&
                     tip.contains("確認値") && tip.contains("gpg"),
                 qPrintable(tip));
        QCOMPARE(window->txtCipherPass->toolTip(),
                 QStringLiteral("初期状態（未入力）だとデフォルトのパスワードになります"));
    }

    void restoreFolderIsTheDesktop() {
        Sandbox box;
        auto window = box.Start();
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        // writableLocation returns an empty string when it cannot tell the folder. Without this
        // check, empty texts would compare equal below and the case would pass with no folder at
        // all.
        QVERIFY(QDir::isAbsolutePath(desktop));
        QCOMPARE(window->txtUnPack->text(), desktop);
        QCOMPARE(QString::fromStdString(GetSpecialFolder(window.get(), CSIDL_DESKTOP)), desktop);
    }

    // Only the first dot is kept in the text: minor and revision are written next to each other,
    // so 0.2.2 reads 0.22 and 0.1.12 reads 0.112.
    void versionText_data() {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("revision");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.2.2") << 0 << 2 << 2 << "Harvelin Ver0.22";
        QTest::newRow("0.1.12") << 0 << 1 << 12 << "Harvelin Ver0.112";
        // The build's own text, made by the build from the project's version.
        QTest::newRow("this build") << kVersionMajor << kVersionMinor << kVersionRevision
                                    << QString::fromUtf8(kVersionText);
    }
    void versionText() {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, revision);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(VersionText(major, minor, revision)), text);
    }

    // An empty cell puts no file in that place. The last row fixes the search rule: a file beside
    // the program is taken even when it holds no icon, and the good one in the data folder is then
    // not tried.
    void iconDrawnFromProgramFolder_data() {
        QTest::addColumn<QString>("iconFile");  // what lies beside the program as Harvelin.ico
        QTest::addColumn<QString>("dataFile");  // and in the installed data folder
        QTest::addColumn<bool>("drawn");
        QTest::newRow("the shipped icon") << "shipped"
                                          << "" << true;
        QTest::newRow("no icon file") << ""
                                      << "" << false;
        QTest::newRow("a file holding no icon") << "text"
                                                << "" << false;
        QTest::newRow("installed: from the data folder") << ""
                                                         << "shipped" << true;
        QTest::newRow("the program folder comes first") << "text"
                                                        << "shipped" << false;
    }
    void iconDrawnFromProgramFolder() {
        QFETCH(QString, iconFile);
        QFETCH(QString, dataFile);
        QFETCH(bool, drawn);
        // The layout of an installation: bin/ beside share/harvelin/.
        Sandbox box;
        box.MakeFolder("bin");
        box.MakeFolder("share/harvelin");
        // Lays down the shipped icon, a text file or, for an empty word, nothing. A failing
        // QVERIFY leaves only this lambda: the failure is recorded, but the slot goes on.
        const auto place = [&](const QString& what, const QString& relative) {
            if (what == "shipped") {
                QVERIFY(QFile::copy(HARVELIN_SOURCE_DIR "/app/Harvelin.ico", box.path(relative)));
            } else if (what == "text") {
                box.Write(relative, "not an icon");
            }
        };
        place(iconFile, "bin/Harvelin.ico");
        place(dataFile, "share/harvelin/Harvelin.ico");
        // Built directly, with the sandbox's bin as the program folder. Both files must be in
        // place before this, since the picture is read right after construction.
        auto window = Main(box.spath("bin"));
        const QPixmap pixmap = window->picIcon->pixmap();
        QCOMPARE(!pixmap.isNull(), drawn);
        if (drawn) {
            // The image is drawn from (3, 3) and is 32 pixels wide, so it covers columns 3 to 34;
            // the probes at 2 and 36 lie just outside it.
            const QImage image = pixmap.toImage();
            QCOMPARE(qAlpha(image.pixel(2, 2)), 0);            // left of (3, 3) stays clear
            QVERIFY(qAlpha(image.pixel(3 + 16, 3 + 28)) > 0);  // inside the 32-pixel image
            QCOMPARE(qAlpha(image.pixel(3 + 33, 3 + 16)), 0);  // right of it
        }
    }

    // Selector 0 draws 32 pixels and 1 draws 16; another selector, an index out of range or a path
    // with no icon file must leave the label without a pixmap.
    void drawFileIconSelectors_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("drawnWidth");  // 0: nothing drawn
        QTest::newRow("large") << "ico" << 0 << 0 << 32;
        QTest::newRow("small") << "ico" << 0 << 1 << 16;
        QTest::newRow("other size selector") << "ico" << 0 << 2 << 0;
        QTest::newRow("index beyond the icons") << "ico" << 1 << 0 << 0;
        QTest::newRow("negative index") << "ico" << -1 << 0 << 0;
        QTest::newRow("missing file") << "missing" << 0 << 0 << 0;
        QTest::newRow("a folder") << "folder" << 0 << 0 << 0;
    }
    void drawFileIconSelectors() {
        QFETCH(QString, file);
        QFETCH(int, index);
        QFETCH(int, size);
        QFETCH(int, drawnWidth);
        QString path = HARVELIN_SOURCE_DIR "/app/Harvelin.ico";
        if (file == "missing")
            path = "/nonexistent/Harvelin.ico";
        if (file == "folder")
            path = HARVELIN_SOURCE_DIR "/app";
        QLabel picture;
        // 41 pixels leave room for the 3-pixel offset, the 32-pixel image and the clear pixel
        // probed to its right at column 36.
        picture.resize(41, 41);
        DrawFileIcon(picture, path.toStdString(), index, size, 3, 3);
        const QPixmap pixmap = picture.pixmap();
        // A label with nothing drawn has a null pixmap, so the pixel probes below are left out for
        // those rows.
        QCOMPARE(!pixmap.isNull(), drawnWidth > 0);
        if (drawnWidth == 0)
            return;
        // The parcel's band runs down the middle of the image at every size.
        const QImage image = pixmap.toImage();
        // For 32 pixels the probes are (19, 27), painted, and (36, 19), clear. For 16 they are
        // (11, 15) and (20, 11); the second would be covered if the large image had been drawn in
        // place of the small one.
        QVERIFY(qAlpha(image.pixel(3 + drawnWidth / 2, 3 + drawnWidth * 3 / 4)) > 0);
        QCOMPARE(qAlpha(image.pixel(3 + drawnWidth + 1, 3 + drawnWidth / 2)), 0);
    }

    void messageButtonsInJapanese() {
        QMessageBox box(QMessageBox::Question, "Harvelin", "?", QMessageBox::Yes | QMessageBox::No);
        // The ampersand marks the shortcut key and is not shown, so it is taken out before
        // comparing.
        QCOMPARE(box.button(QMessageBox::Yes)->text().remove('&'), QStringLiteral("はい(Y)"));
        QCOMPARE(box.button(QMessageBox::No)->text().remove('&'), QStringLiteral("いいえ(N)"));
    }

    // A result box's lines under its text stay whole: the box widens to the
    // longest, never breaking one between two Japanese characters.
    void resultDetailsKeepTheirLines() {
        QWidget owner;
        BoxMessages messages(&owner);
        // Returns the height of the details label for a text, or 0 if no such label was found.
        // ShowResult holds the caller until the box is closed, so the measuring is queued
        // beforehand and runs in the box's own event loop.
        auto heightOf = [&](const std::string& details) {
            int height = 0;
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                // The label is found by the object name Qt gives a message box's informative text;
                // QMessageBox has no accessor for the label.
                auto* label =
                    box == nullptr
                        ? nullptr
                        : box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
                if (label != nullptr)
                    height = label->height();
                // Closes the box even when the label was not found; otherwise nobody would answer
                // it and the test would hang.
                if (box != nullptr)
                    box->accept();
            });
            messages.ShowResult("復元が成功しました。", "Harvelin", MsgIcon::None, details, {});
            return height;
        };
        const int twoShortLines = heightOf("復元\r\n二行目");
        // Without this, two failed measurements of 0 would compare equal and the case would pass.
        QVERIFY(twoShortLines > 0);
        // Both texts have two lines, the first one long here. Equal heights mean that the long
        // line was not wrapped into a third.
        QCOMPARE(heightOf("復元 1,234 件、スキップ 5,678 件、失敗 9,012 件\r\n二行目"),
                 twoShortLines);
    }

    void overwriteDialogLayout() {
        frmMsg dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Harvelin"));
        // The height is fixed, while the width may exceed 328 when the font in use needs more room
        // for the question.
        QCOMPARE(dialog.height(), 112);
        QVERIFY(dialog.width() >= 328);
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        // A dialog window: a close box (it answers No), no minimise or maximise.
        const Qt::WindowFlags flags = dialog.windowFlags();
        // The window type is several bits wide and Dialog shares a bit with Window, so the type is
        // masked out and compared whole.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        // Tab order: the label takes no focus, so the chain starts in txtName.
        QStringList chain;
        QWidget* w = dialog.findChild<QLineEdit*>("txtName");
        // Each name is noted before moving on, so the list starts with txtName and seven steps
        // reach txtNewName.
        for (int i = 0; i < 7; ++i, w = w->nextInFocusChain())
            chain << w->objectName();
        QCOMPARE(chain, QStringList({"txtName", "cmdYes", "cmdYesAll", "cmdNo", "cmdNoAll",
                                     "chkNewName", "txtNewName"}));
        // Qt turns autoDefault on by itself for push buttons in a QDialog, and Enter would then
        // press the focused one. Both properties must be off for Enter to answer nothing, which
        // keysDoNotAnswer tries out.
        for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
            QVERIFY(!b->isDefault() && !b->autoDefault());
        }
        QCOMPARE(dialog.findChild<QLabel*>("lblMsg")->text(),
                 QStringLiteral("下記のファイルが既に存在しています。上書き保存しますか？"));
    }

    // The question is sized to its text in the font in use, "？" included,
    // and the dialog is wide enough to show it with a margin on the right.
    void overwriteQuestionShowsWhole() {
        frmMsg dialog;
        dialog.show();
        auto* label = dialog.findChild<QLabel*>("lblMsg");
        const QFontMetrics metrics(label->font());
        const QString text = label->text();
        // The advance is the space the text takes in a line, the bounding rectangle is its ink. A
        // glyph's ink can reach past its advance, so both must fit.
        QVERIFY(metrics.horizontalAdvance(text) <= label->contentsRect().width());
        QVERIFY(metrics.boundingRect(text).right() < label->contentsRect().width());
        QVERIFY(metrics.height() <= label->height());
        // At the design's place; a font whose ink passes its line grows it about its centre.
        QCOMPARE(label->x(), 8);
        // With a size hint 16 high and the label grown to 20, the top is at 6: 6 + 10 equals 8 +
        // 8.
        QCOMPARE(label->y() + label->height() / 2, 8 + label->sizeHint().height() / 2);
        QVERIFY(label->geometry().right() + 8 < dialog.width());
        // Nothing moved but the right edge.
        QCOMPARE(dialog.findChild<QPushButton*>("cmdNoAll")->geometry(), QRect(240, 80, 81, 25));
    }

    // Ticking the box swaps three things at once: the name field becomes editable and takes the
    // normal field colour, Yes to all is disabled, and UseNewName is set. Prepare has to undo them
    // all.
    void newNameBoxToggles() {
        frmMsg dialog;
        AnswerVariables answers;
        answers.ConflictPath = "/dest/sub/a.txt";
        dialog.Prepare(answers);
        auto* chk = dialog.findChild<QCheckBox*>("chkNewName");
        auto* name = dialog.findChild<QLineEdit*>("txtNewName");
        auto* yesAll = dialog.findChild<QPushButton*>("cmdYesAll");
        QCOMPARE(dialog.findChild<QLineEdit*>("txtName")->text(),
                 QStringLiteral("/dest/sub/a.txt"));
        // Prepare shows the full conflict path in one field and offers only its last part as the
        // new name.
        QCOMPARE(name->text(), QStringLiteral("a.txt"));
        const QColor face = QPalette().color(QPalette::Button);
        const QColor window = QPalette().color(QPalette::Base);
        // The second round repeats the starting checks, which shows that Prepare restored the
        // read-only state, colour, button and variable as well as the tick.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(name->isReadOnly());
            QCOMPARE(name->palette().color(QPalette::Base), face);
            QVERIFY(yesAll->isEnabled());
            QVERIFY(!answers.UseNewName);
            // Clicks near the left edge, on the tick square: a check box reacts only over its
            // square and text, so the centre of a wide one could miss.
            QTest::mouseClick(chk, Qt::LeftButton, {}, QPoint(6, chk->height() / 2));
            QVERIFY(!name->isReadOnly());
            QCOMPARE(name->palette().color(QPalette::Base), window);
            QVERIFY(!yesAll->isEnabled());
            // The click changes the caller's variables at once, before an answer button is
            // pressed. The dialog therefore keeps hold of the object given to Prepare, which must
            // outlive its use.
            QVERIFY(answers.UseNewName);
            // The next question starts afresh, box unticked.
            dialog.Prepare(answers);
            QVERIFY(!chk->isChecked());
        }
    }

    // The buttons set the variables exactly as the design's table says,
    // starting from the state the extractor leaves before a question.
    void buttonsSetAnswers_data() {
        // The typed name is stored only by Yes with the box ticked. No with the box ticked leaves
        // UseNewName set but NewFileName untouched, so UseNewName alone does not mean that a new
        // name was given.
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>(
            "expected");  // AnswerYes YesToAll NoToAll UseNewName, then NewFileName
        QTest::newRow("Yes") << "cmdYes" << false << "1000|keep";
        QTest::newRow("Yes with the box ticked") << "cmdYes" << true << "1001|typed.txt";
        QTest::newRow("Yes to all") << "cmdYesAll" << false << "1100|keep";
        QTest::newRow("No") << "cmdNo" << false << "0000|keep";
        QTest::newRow("No with the box ticked") << "cmdNo" << true << "0001|keep";
        QTest::newRow("No to all") << "cmdNoAll" << false << "0010|keep";
        QTest::newRow("closed by the window manager") << "close" << false << "0000|keep";
    }
    void buttonsSetAnswers() {
        QFETCH(QString, button);
        QFETCH(bool, tick);
        QFETCH(QString, expected);
        frmMsg dialog;
        AnswerVariables answers;
        // Starts at true so that the No rows show the dialog clearing it; from false they would
        // pass even if nothing were written. The name "keep" likewise shows whether NewFileName
        // was touched.
        answers.AnswerYes = true;
        answers.NewFileName = "keep";
        answers.ConflictPath = "/dest/a.txt";
        dialog.Prepare(answers);
        dialog.show();
        if (tick) {
            auto* chk = dialog.findChild<QCheckBox*>("chkNewName");
            QTest::mouseClick(chk, Qt::LeftButton, {}, QPoint(6, chk->height() / 2));
            auto* name = dialog.findChild<QLineEdit*>("txtNewName");
            // Prepare has already put a.txt in the field, and typing would add to it.
            name->clear();
            QTest::keyClicks(name, "typed.txt");
        }
        // Goes through the widget's close, the route the window manager's close box takes, and
        // must end as No.
        if (button == "close") {
            dialog.close();
        } else {
            QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
        }
        QVERIFY(dialog.isHidden());
        // Packs the four flags into digits and adds the name, so one comparison covers all five:
        // Yes with the box ticked gives 1001|typed.txt.
        const QString got = QStringLiteral("%1%2%3%4|%5")
                                .arg(int(answers.AnswerYes))
                                .arg(int(answers.YesToAll))
                                .arg(int(answers.NoToAll))
                                .arg(int(answers.UseNewName))
                                .arg(QString::fromStdString(answers.NewFileName));
        QCOMPARE(got, expected);
    }

    // Escape answers as the close box does, No, from whichever control
    // holds the focus; the answers of earlier questions stay.
    void escapeAnswersNo_data() {
        // Line edits and buttons handle keys themselves before the dialog sees them, so Escape is
        // tried from both kinds of control.
        QTest::addColumn<QString>("focus");
        QTest::newRow("the path") << "txtName";
        QTest::newRow("the new name") << "txtNewName";
        QTest::newRow("a button") << "cmdYesAll";
    }
    void escapeAnswersNo() {
        QFETCH(QString, focus);
        frmMsg dialog;
        AnswerVariables answers;
        // True beforehand, so the check at the end proves that Escape wrote No and did not just
        // close the dialog.
        answers.AnswerYes = true;
        answers.NoToAll = false;
        answers.ConflictPath = "/dest/a.txt";
        dialog.Prepare(answers);
        dialog.show();
        QWidget* target = dialog.findChild<QWidget*>(focus);
        QVERIFY(target != nullptr);
        // A control that is hidden or disabled cannot take the focus; the key then goes to
        // whichever control holds it.
        if (!target->isVisible() || !target->isEnabled())
            target = dialog.focusWidget();
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        QVERIFY(dialog.isHidden());
        QVERIFY(!answers.AnswerYes && !answers.YesToAll && !answers.NoToAll);
    }

    // No button is the default: Enter answers nothing.
    void keysDoNotAnswer_data() {
        // Return is the main key and Enter the one on the number pad; Qt gives them separate
        // codes, so both are tried.
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    void keysDoNotAnswer() {
        QFETCH(int, key);
        frmMsg dialog;
        AnswerVariables answers;
        answers.AnswerYes = true;
        answers.ConflictPath = "/dest/a.txt";
        dialog.Prepare(answers);
        dialog.show();
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            QVERIFY(!b->isDefault());
        // The key goes to the control that holds the focus after show, where a user's key press
        // would land.
        QTest::keyClick(dialog.focusWidget(), Qt::Key(key));
        QVERIFY(dialog.isVisible());
        // AnswerYes was set to true above and must still be so: a No would have cleared it, and
        // the dialog must also still be open.
        QVERIFY(answers.AnswerYes && !answers.YesToAll && !answers.NoToAll);
    }
};

// Makes the application object before the slots run; initTestCase and the widgets need it. The moc
// output is included after the class because Q_OBJECT is used in a source file here and not in a
// header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
