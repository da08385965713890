// Names typed into the destination and archive name boxes: a leading "~" is
// the home folder before any check looks at the name, and the save dialog and
// the folder picker open where the box's name points, else on the desktop.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app_test_support.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

namespace {

// HOME, and with it the desktop folder, inside the sandbox; put back after.
class Home {
  public:
    explicit Home(const Sandbox& box)
        : m_home(qEnvironmentVariable("HOME")), m_config(qEnvironmentVariable("XDG_CONFIG_HOME")) {
        box.MakeFolder("home/Desktop");
        qputenv("HOME", box.path("home").toUtf8());
        // No user-dirs.dirs there: the desktop is $HOME/Desktop.
        qputenv("XDG_CONFIG_HOME", box.path("home/.config").toUtf8());
    }
    ~Home() {
        qputenv("HOME", m_home.toUtf8());
        if (m_config.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_config.toUtf8());
    }

  private:
    QString m_home;
    QString m_config;
};

}  // namespace

class TypedPathsTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_qtSettings;

  private slots:
    // Qt keeps its own settings (the file dialog's) in the folder it first
    // sees and writes them when a dialog goes, which may be after a sandbox
    // is removed: that folder is one the test keeps till its end.
    void initTestCase() {
        InstallJapaneseTranslation(*QCoreApplication::instance());
        QVERIFY(m_qtSettings.isValid());
        qputenv("XDG_CONFIG_HOME", m_qtSettings.path().toUtf8());
        QSettings(QSettings::UserScope, QStringLiteral("QtProject")).sync();
    }

    // The existing-target question already names the home path, so the
    // expansion comes before the checks, and the archive is written there.
    void archiveNameUnderHome() {
        Sandbox box;
        Home home(box);
        const QString source = box.Write("a.txt", Pattern(40, 1));
        const QString target = box.Write("home/out.pac", "old");
        auto window = box.Start();
        DropFiles(*window->lvwPack, {source});
        window->txtPack_Save->setText("~/out.pac");
        ModalDriver driver(window.get());
        driver.Then(Reply::Yes).Then(Reply::Ok);
        Click(window->cmdPack);
        QCOMPARE(driver.seen.size(), size_t(2));
        QCOMPARE(driver.seen[0].text, target + " は既に存在しています。\n置き換えますか？");
        QCOMPARE(driver.seen[1].text, QStringLiteral("結合が成功しました。"));
        QCOMPARE(window->txtPack_Save->text(), target);  // the box shows what was used
        QCOMPARE(ReadAll(target).left(4), QByteArray("pack"));
        QVERIFY(!QFile::exists(box.path("~")));
    }

    void destinationUnderHome_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("into");  // relative to the sandbox; empty: refused
        QTest::newRow("~ alone") << "~"
                                 << "home";
        QTest::newRow("~/ and a new folder") << "~/new/deep"
                                             << "home/new/deep";
        // Only a leading "~" followed by "/" or nothing is the home folder.
        QTest::newRow("~user stays literal") << "~nobody/x"
                                             << "";
        QTest::newRow("~ inside the text stays literal") << "x~/y"
                                                         << "";
    }
    void destinationUnderHome() {
        QFETCH(QString, typed);
        QFETCH(QString, into);
        Sandbox box;
        Home home(box);
        box.Write("src/a.txt", Pattern(5, 1));
        const QString archive = box.path("one.pac");
        QVERIFY(WriteTestArchive({box.spath("src") + "/"}, {"a.txt"}, archive.toStdString(), 0));
        auto window = box.Start();
        DropFiles(*window->lvwUnPack, {archive});
        window->txtUnPack->setText(typed);
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        Click(window->cmdUnPack);
        QCOMPARE(driver.seen.size(), size_t(1));
        if (into.isEmpty()) {
            QCOMPARE(driver.seen[0].text, QStringLiteral("有効なドライブが指定されていません。"));
            QCOMPARE(window->txtUnPack->text(), typed);
            QVERIFY(!QDir(box.path("home")).exists("new"));
            return;
        }
        QCOMPARE(driver.seen[0].text, QStringLiteral("復元が成功しました。"));
        QCOMPARE(ReadAll(box.path(into + "/a.txt")), Pattern(5, 1));
        QCOMPARE(window->txtUnPack->text(), box.path(into));
    }

    // Each case: what the box holds ("{box}" the sandbox), and the folder the
    // dialog shows when it opens, relative to the sandbox.
    void startFolders_data() {
        QTest::addColumn<bool>("picker");  // the folder picker, else the save dialog
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("opensIn");
        QTest::newRow("save: an archive's folder") << false << "{box}/out/old.pac"
                                                   << "out";
        QTest::newRow("save: a name under ~") << false << "~/x.pac"
                                              << "home";
        QTest::newRow("save: empty box") << false << ""
                                         << "home/Desktop";
        QTest::newRow("save: folder missing") << false << "{box}/gone/x.pac"
                                              << "home/Desktop";
        QTest::newRow("save: a relative name") << false << "out/old.pac"
                                               << "home/Desktop";
        QTest::newRow("picker: the box's folder") << true << "{box}/out"
                                                  << "out";
        QTest::newRow("picker: ~") << true << "~"
                                   << "home";
        QTest::newRow("picker: folder missing") << true << "{box}/gone"
                                                << "home/Desktop";
        QTest::newRow("picker: a file, not a folder") << true << "{box}/out/old.pac"
                                                      << "home/Desktop";
        QTest::newRow("picker: empty box") << true << ""
                                           << "home/Desktop";
    }
    void startFolders() {
        QFETCH(bool, picker);
        QFETCH(QString, typed);
        QFETCH(QString, opensIn);
        Sandbox box;
        Home home(box);
        box.Write("out/old.pac", "old");
        auto window = box.Start();
        QLineEdit* name = picker ? window->txtUnPack : window->txtPack_Save;
        name->setText(QString(typed).replace("{box}", box.path()));
        QString shown;
        ModalDriver driver(window.get());
        driver.ThenFileDialog([&](QFileDialog& dialog) {
            shown = dialog.directory().absolutePath();
            dialog.reject();
        });
        Click(picker ? window->cmdUnPack_Save : window->cmdPack_Save);
        QVERIFY(driver.finished());
        QCOMPARE(shown, box.path(opensIn));
    }
};

QTEST_MAIN(TypedPathsTest)
#include "typed_paths_test.moc"
