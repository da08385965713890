// What the file managers' actions open: "ここに復元" restores beside the
// archive with the restore command's questions and result, "Harvelin で結合…"
// fills the pack list and suggests the target beside the files, the restore
// folder starts where the archive is, and a long run that ends while the
// window is away is told through the desktop's notifications.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "notifier.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

Q_DECLARE_METATYPE(harvelin::apptest::Reply)

namespace {

const QByteArray kOld = "the old contents of b.txt";

// x.pac in dl/ with a.txt and sub/b.txt.
QString TwoEntryArchive(const Sandbox& box, const QString& name = "x.pac") {
    box.Write("src/a.txt", Pattern(10, 1));
    box.Write("src/sub/b.txt", Pattern(20, 2));
    const std::string src = box.spath("src") + "/";
    box.MakeFolder("dl");
    const QString archive = box.path("dl/" + name);
    if (!WriteTestArchive({src, src}, {"a.txt", "sub/b.txt"}, archive.toStdString(), 0))
        qFatal("the test archive could not be written");
    return archive;
}

class FakeNotifier : public RunNotifier {
  public:
    explicit FakeNotifier(std::vector<std::string>& told) : m_told(told) {}
    void Notify(const std::string& text) override { m_told.push_back(text); }

  private:
    std::vector<std::string>& m_told;
};

}  // namespace

class FileManagerTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { InstallJapaneseTranslation(*QCoreApplication::instance()); }

    // The folder named after the archive exists with one of its files: the
    // overwrite question names it, and the answer decides its contents.
    void restoreHereAsksAboutTheExistingFile_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("はい replaces it") << Reply::Yes << true;
        QTest::newRow("いいえ keeps it") << Reply::No << false;
    }
    void restoreHereAsksAboutTheExistingFile() {
        QFETCH(Reply, reply);
        QFETCH(bool, replaced);
        Sandbox box;
        const QString archive = TwoEntryArchive(box);
        const QString existing = box.Write("dl/x/sub/b.txt", kOld);
        auto window = box.Start();
        ModalDriver driver(window.get());
        driver.Then(reply);      // the overwrite question
        driver.Then(Reply::Ok);  // the result box
        window->RestoreHere(archive);

        QCOMPARE(window->SSTab1->currentIndex(), 1);
        QCOMPARE(Rows(*window->lvwUnPack), QStringList({"a.txt|10", "sub\\b.txt|20"}));
        QCOMPARE(window->txtUnPack->text(), box.path("dl/x"));
        QCOMPARE(driver.seen.size(), size_t(2));
        QCOMPARE(driver.seen[0].kind, QStringLiteral("frmMsg"));
        QCOMPARE(driver.seen[0].text, existing);
        QCOMPARE(driver.seen[1].kind, QStringLiteral("box"));
        QCOMPARE(driver.seen[1].text, QStringLiteral("復元が成功しました。"));
        QCOMPARE(ReadAll(box.path("dl/x/a.txt")), Pattern(10, 1));
        QCOMPARE(ReadAll(existing), replaced ? Pattern(20, 2) : kOld);
        QCOMPARE(driver.unexpected, 0);
        // The answers do not carry over to the next run.
        QVERIFY(!window->answers().YesToAll && !window->answers().NoToAll);
    }

    void restoreHereMakesTheFolder() {
        Sandbox box;
        const QString archive = TwoEntryArchive(box, "photos.2026.pac");
        auto window = box.Start();
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        window->RestoreHere(archive);
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].text, QStringLiteral("復元が成功しました。"));
        QCOMPARE(ReadAll(box.path("dl/photos.2026/sub/b.txt")), Pattern(20, 2));
    }

    // A file that is no archive is refused as a drop refuses it, and nothing is made.
    void restoreHereOfAFileThatIsNoArchive() {
        Sandbox box;
        const QString notes = box.Write("dl/notes.pac", "function FindProxyForURL(u, h) {}");
        auto window = box.Start();
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        window->RestoreHere(notes);
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].text, QStringLiteral("ファイル形式が違います。"));
        QVERIFY(!QDir(box.path("dl/notes")).exists());
    }

    void restoreHereFolderIsNamedAfterTheArchive_data() {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("folder");
        QTest::newRow("a .pac") << "/d/x.pac"
                                << "/d/x";
        QTest::newRow("only the last extension goes") << "/d/x.tar.PAC"
                                                      << "/d/x.tar";
        QTest::newRow("no extension") << "/d/archive"
                                      << "/d/archive (復元)";
        QTest::newRow("a name that starts with a dot") << "/d/.pac"
                                                       << "/d/.pac (復元)";
        QTest::newRow("at the root") << "/x.pac"
                                     << "/x";
    }
    void restoreHereFolderIsNamedAfterTheArchive() {
        QFETCH(QString, archive);
        QFETCH(QString, folder);
        QCOMPARE(frmMain::RestoreHereFolder(archive), folder);
    }

    // "復元先を指定して復元…": the restore tab with the archive open, the
    // folder box starting where the archive is, and nothing restored yet.
    void restoreOpensTheArchiveWithItsFolder() {
        Sandbox box;
        const QString archive = TwoEntryArchive(box);
        auto window = box.Start();
        ModalDriver driver(window.get());
        window->OpenArchive(archive);
        QCOMPARE(window->SSTab1->currentIndex(), 1);
        QCOMPARE(window->lvwUnPack->property("Tag").toString(), archive);
        QCOMPARE(window->txtUnPack->text(), box.path("dl"));
        QVERIFY(!QDir(box.path("dl/x")).exists());
        QVERIFY(driver.seen.empty());
    }

    // The archive's folder replaces the startup's desktop and its own earlier
    // suggestion, never a folder the user typed or picked.
    void restoreFolderFollowsTheArchiveUntilTheUserNamesOne() {
        Sandbox box;
        const QString first = TwoEntryArchive(box);
        box.MakeFolder("other");
        const QString second = box.path("other/y.pac");
        QVERIFY(QFile::copy(first, second));
        auto window = box.Start();
        const QString desktop = window->txtUnPack->text();
        QVERIFY(desktop != box.path("dl"));
        DropFiles(*window->lvwUnPack, {first});
        QCOMPARE(window->txtUnPack->text(), box.path("dl"));
        DropFiles(*window->lvwUnPack, {second});
        QCOMPARE(window->txtUnPack->text(), box.path("other"));
        window->txtUnPack->selectAll();
        QTest::keyClicks(window->txtUnPack, box.path("mine"));
        DropFiles(*window->lvwUnPack, {first});
        QCOMPARE(window->txtUnPack->text(), box.path("mine"));
    }

    // "Harvelin で結合…": the pack list as a drop fills it, and the target named
    // beside the files after the folder or the first file, past existing names.
    void packSuggestsTheTargetBesideTheFiles_data() {
        QTest::addColumn<QStringList>("paths");  // relative to the sandbox
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("suggested");
        QTest::newRow("one folder") << QStringList({"d/photos"}) << QStringList() << "d/photos.pac";
        QTest::newRow("a folder with a dot keeps its whole name")
            << QStringList({"d/photos.2026"}) << QStringList() << "d/photos.2026.pac";
        QTest::newRow("files: the first one's name without its extension")
            << QStringList({"d/report.doc", "d/b.txt"}) << QStringList() << "d/report.pac";
        QTest::newRow("never over an existing file")
            << QStringList({"d/photos"}) << QStringList({"d/photos.pac", "d/photos (2).pac"})
            << "d/photos (3).pac";
        QTest::newRow("nor over a folder") << QStringList({"d/report.doc"})
                                           << QStringList({"d/report.pac/"}) << "d/report (2).pac";
        QTest::newRow("from two folders: none")
            << QStringList({"d/report.doc", "e/c.txt"}) << QStringList() << "";
    }
    void packSuggestsTheTargetBesideTheFiles() {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, existing);
        QFETCH(QString, suggested);
        Sandbox box;
        box.Write("d/photos/a.jpg", Pattern(5, 1));
        box.Write("d/photos/sub/b.jpg", Pattern(6, 2));
        box.Write("d/photos.2026/a.jpg", Pattern(5, 1));
        box.Write("d/report.doc", Pattern(7, 3));
        box.Write("d/b.txt", Pattern(8, 4));
        box.Write("e/c.txt", Pattern(9, 5));
        for (const QString& name : existing) {
            if (name.endsWith('/'))
                box.MakeFolder(name);
            else
                box.Write(name, "x");
        }
        QStringList absolute;
        for (const QString& path : paths)
            absolute.push_back(box.path(path));
        auto window = box.Start();
        ModalDriver driver(window.get());
        window->SSTab1->setCurrentIndex(2);
        window->PackPaths(absolute);
        QCOMPARE(window->SSTab1->currentIndex(), 0);
        auto dropped = box.Start();
        DropFiles(*dropped->lvwPack, absolute);
        QCOMPARE(Rows(*window->lvwPack), Rows(*dropped->lvwPack));
        QCOMPARE(window->txtPack_Save->text(), suggested.isEmpty() ? "" : box.path(suggested));
        QCOMPARE(dropped->txtPack_Save->text(), window->txtPack_Save->text());
        QVERIFY(driver.seen.empty());
    }

    // The suggestion follows the list while the box holds it; a name the user
    // typed stays whatever the list does. The pack then writes what the box says.
    void packSuggestionGivesWayToATypedName() {
        Sandbox box;
        const QString a = box.Write("d/a.txt", Pattern(5, 1));
        const QString c = box.Write("e/c.txt", Pattern(9, 5));
        auto window = box.Start();
        DropFiles(*window->lvwPack, {a});
        QCOMPARE(window->txtPack_Save->text(), box.path("d/a.pac"));
        DropFiles(*window->lvwPack, {c});
        QCOMPARE(window->txtPack_Save->text(), QString());
        // Unregistering the second folder's row brings the suggestion back.
        ModalDriver driver(window.get());
        driver.Then(Reply::Yes);
        window->lvwPack->topLevelItem(1)->setSelected(true);
        window->mnuPackKill_Click(4);
        QCOMPARE(window->txtPack_Save->text(), box.path("d/a.pac"));
        window->txtPack_Save->selectAll();
        QTest::keyClicks(window->txtPack_Save, box.path("mine.pac"));
        DropFiles(*window->lvwPack, {box.path("d/a.txt")});
        QCOMPARE(window->txtPack_Save->text(), box.path("mine.pac"));
        driver.Then(Reply::Ok);
        Click(window->cmdPack);
        QVERIFY(ReadAll(box.path("mine.pac")).startsWith("pack"));
        QVERIFY(!QFile::exists(box.path("d/a.pac")));
        QCOMPARE(driver.unexpected, 0);
    }

    // The result of a long run goes to the desktop's notifications only while
    // another window is the active one, with the result box's text.
    void aLongRunEndingAwayIsNotified_data() {
        QTest::addColumn<bool>("away");
        QTest::addColumn<bool>("restore");
        QTest::newRow("pack, window away") << true << false;
        QTest::newRow("restore, window away") << true << true;
        QTest::newRow("pack, window active") << false << false;
        QTest::newRow("restore, window active") << false << true;
    }
    void aLongRunEndingAwayIsNotified() {
        QFETCH(bool, away);
        QFETCH(bool, restore);
        Sandbox box;
        const QString archive = TwoEntryArchive(box);
        auto window = box.Start();
        std::vector<std::string> told;
        window->SetNotifier(std::make_unique<FakeNotifier>(told), 0);
        // Taken as drops, which make the window the active one; the user
        // turns to another window before starting the run.
        if (restore)
            window->OpenArchive(archive);
        else
            window->PackPaths({box.path("src")});
        QWidget other;
        other.setWindowTitle("other");
        other.show();
        if (away) {
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        } else {
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
        }
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        Click(restore ? window->cmdUnPack : window->cmdPack);
        QCOMPARE(driver.seen.size(), size_t(1));
        const std::string result = restore ? "復元が成功しました。" : "結合が成功しました。";
        QCOMPARE(driver.seen[0].text.toStdString(), result);
        QCOMPARE(told, away ? std::vector<std::string>{result} : std::vector<std::string>{});
    }

    // A run shorter than the notifier's threshold tells nothing.
    void aShortRunIsNotNotified() {
        Sandbox box;
        const QString archive = TwoEntryArchive(box);
        auto window = box.Start();
        std::vector<std::string> told;
        window->SetNotifier(std::make_unique<FakeNotifier>(told), 3600 * 1000);
        window->OpenArchive(archive);
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        Click(window->cmdUnPack);
        QCOMPARE(driver.seen.size(), size_t(1));
        QVERIFY(told.empty());
    }
};

QTEST_MAIN(FileManagerTest)
#include "file_manager_test.moc"
