// Paths given to the program, taken exactly as a drop once the window is on
// the screen: one archive opens on the restore tab, files and folders go to
// the pack list, and what a drop refuses is refused, in a box over the
// window that does not speak of a drop.
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include "app_test_support.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

namespace {

// Writes two files of 5 and 7 bytes below src/ and packs them into an archive called `name`, whose
// path it returns. The lists the tests expect follow from this: two entries, 12 bytes in all. The
// source files stay in the sandbox, so a test can also hand over src as a folder.
QString TwoEntryArchive(const Sandbox& box, const QString& name, int32_t options) {
    box.Write("src/sub/a.txt", Pattern(5, 1));
    box.Write("src/b.txt", Pattern(7, 2));
    const std::string src = box.spath("src") + "/";
    const QString archive = box.path(name);
    // The base folder is given once for each name. A failure ends the whole test program, as
    // QVERIFY cannot be used in a function that returns a value.
    if (!WriteTestArchive({src, src}, {"sub/a.txt", "b.txt"}, archive.toStdString(), options))
        qFatal("the test archive could not be written");
    return archive;
}

// The window once it is on the screen, where given paths are taken at once.
std::unique_ptr<frmMain> Shown(const Sandbox& box) {
    auto window = box.Start();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("the window was not shown");
    return window;
}

}  // namespace

// Calls OpenPaths on a real window and reads the outcome from the current tab, the rows of both
// lists, the status panels and the boxes a ModalDriver saw. With the window on the screen the
// paths are taken within the call, so the checks can follow directly; only pathsWaitForTheWindow
// calls it earlier and has to wait.
class OpenPathsTest : public QObject {
    Q_OBJECT
  private slots:
    // The expected panel and box texts are Japanese, so the translation has to be in place before
    // the first window is made.
    void initTestCase() { InstallJapaneseTranslation(*QCoreApplication::instance()); }

    void oneArchiveOpensOnTheRestoreTab_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("options");
        QTest::newRow("a .pac") << "two.pac" << 0;
        QTest::newRow("enciphered, upper-case suffix") << "TWO.PAC" << 1;
        // The suffix says nothing here, so the file has to be looked into to end up on the restore
        // tab.
        QTest::newRow("renamed: known by its header") << "two.dat" << 0;
    }
    void oneArchiveOpensOnTheRestoreTab() {
        QFETCH(QString, name);
        QFETCH(int, options);
        Sandbox box;
        const QString archive = TwoEntryArchive(box, name, options);
        auto window = Shown(box);
        // Made before the call so that a box opened during it is seen; no reply is queued, as none
        // is expected.
        ModalDriver driver(window.get());
        window->OpenPaths({archive});
        QCOMPARE(window->SSTab1->currentIndex(), 1);
        // The entry packed as sub/a.txt is listed with the archive's backslash.
        QCOMPARE(Rows(*window->lvwUnPack), QStringList({"sub\\a.txt|5", "b.txt|7"}));
        QCOMPARE(window->lvwUnPack->property("Tag").toString(), archive);
        QCOMPARE(PanelText(*window, 1), QStringLiteral("ﾌｧｲﾙ数:2"));
        QCOMPARE(PanelText(*window, 2), QStringLiteral("合計ｻｲｽﾞ:12"));
        // The password field shows for the enciphered archive only. isHidden() asks about the
        // field's own state, whether or not its parents are visible.
        QCOMPARE(window->txtUnCipherPass->isHidden(), options == 0);
        QVERIFY(window->lvwPack->topLevelItemCount() == 0);
        QVERIFY(driver.seen.empty());
    }

    void filesAndFoldersGoToThePackListAsADropDoes() {
        Sandbox box;
        const QString archive = TwoEntryArchive(box, "two.pac", 0);
        const QString notes = box.Write("notes.txt", "abc");
        const QStringList paths = {box.path("src"), notes, archive};
        // A second window gets the same paths by a real drop and serves as the model for the
        // comparison below.
        auto dropped = box.Start();
        DropFiles(*dropped->lvwPack, paths);
        auto window = Shown(box);
        ModalDriver driver(window.get());
        // Starts from another tab, so that the change to the pack tab must come from OpenPaths.
        window->SSTab1->setCurrentIndex(2);
        window->OpenPaths(paths);
        QCOMPARE(window->SSTab1->currentIndex(), 0);
        QCOMPARE(Rows(*window->lvwPack), Rows(*dropped->lvwPack));
        // Two files from src, the notes and the archive, which among other paths is just a file to
        // pack. The number also keeps two empty lists from passing as equal.
        QCOMPARE(Rows(*window->lvwPack).size(), 4);
        QCOMPARE(PanelText(*window, 1), QStringLiteral("ﾌｧｲﾙ数:4"));
        QCOMPARE(window->lvwUnPack->model()->rowCount(), 0);
        // One plain file is a file to pack, not an archive.
        auto single = Shown(box);
        single->OpenPaths({notes});
        QCOMPARE(Rows(*single->lvwPack), QStringList({"notes.txt|3|" + box.path() + "/"}));
        QVERIFY(driver.seen.empty());
    }

    void relativePathsFromTheCurrentFolder() {
        Sandbox box;
        TwoEntryArchive(box, "two.pac", 0);
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(box.path("src")));
        auto window = Shown(box);
        // From src this leads to two.pac in the sandbox's top folder; the tag must hold that full
        // path, without the "..".
        window->OpenPaths({"../two.pac"});
        QCOMPARE(window->lvwUnPack->property("Tag").toString(), box.path("two.pac"));
        auto packing = Shown(box);
        packing->OpenPaths({"./b.txt"});
        QCOMPARE(Rows(*packing->lvwPack), QStringList({"b.txt|7|" + box.path("src") + "/"}));
        QVERIFY(QDir::setCurrent(saved));
    }

    // Paths given before the window is on the screen wait for it, so that
    // a refusal's box opens over the window, not in a corner of the screen.
    void pathsWaitForTheWindow() {
        Sandbox box;
        auto window = std::make_unique<frmMain>(box.spath());
        ModalDriver driver(window.get());
        window->OpenPaths({box.path("missing.txt")});
        // Lets the event loop run for a while, so that a box opened too early would have time to
        // show up.
        QTest::qWait(50);
        QVERIFY(driver.seen.empty());
        window->show();
        // Polls, because the waiting paths need not be taken before show() returns.
        QTRY_COMPARE(driver.seen.size(), size_t(1));
        QVERIFY(driver.seen[0].mainShown);
        // The sum of both distances from the centre: 1,1 passes, 2,1 does not.
        QVERIFY2(driver.seen[0].offCentre.manhattanLength() <= 2,
                 qPrintable(QStringLiteral("%1,%2")
                                .arg(driver.seen[0].offCentre.x())
                                .arg(driver.seen[0].offCentre.y())));
    }

    void refusedWithTheDropsMessages_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("message");
        // The suffix alone sends the path to the restore tab, and the box opens there although the
        // content is refused.
        QTest::newRow("a .pac that is no archive") << "bad.pac" << 1 << "ファイル形式が違います。";
        QTest::newRow("a missing path")
            << "missing.txt" << 0 << "追加できないファイルが含まれています。\n{path}";
    }
    void refusedWithTheDropsMessages() {
        QFETCH(QString, what);
        QFETCH(int, tab);
        QFETCH(QString, message);
        Sandbox box;
        // Only this row gets a file; missing.txt must not exist.
        if (what == "bad.pac")
            box.Write(what, "not an archive at all, long enough for a header");
        auto window = Shown(box);
        ModalDriver driver(window.get());
        window->OpenPaths({box.path(what)});
        QCOMPARE(window->SSTab1->currentIndex(), tab);
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].title, QStringLiteral("Harvelin"));
        // replace() changes the string it is called on, hence the copy; the first row's message
        // has no {path} and stays as it is.
        QCOMPARE(driver.seen[0].text, QString(message).replace("{path}", box.path(what)));
        QCOMPARE(driver.seen[0].icon, QMessageBox::Warning);
        // A refusal leaves nothing behind: both lists stay empty and no archive is noted in the
        // tag.
        QCOMPARE(window->lvwUnPack->model()->rowCount(), 0);
        QCOMPARE(window->lvwPack->topLevelItemCount(), 0);
        QCOMPARE(window->lvwUnPack->property("Tag").toString(), QString());
    }
};

// Real widgets need a QApplication, which this main creates.
QTEST_MAIN(OpenPathsTest)
#include "open_paths_test.moc"
