// Setting.ini through the real window: read once at start in the design's
// order (the boxes' handlers running), written at every close, the rest of
// the file kept.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <cerrno>
#include <cstdlib>

#include "app_test_support.h"
#include "platform/platform.h"
#include "platform/posix/sys_calls.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

namespace {

// Carriage returns go first, so the expected lists hold whichever line ending was written.
// "A=1\r\nB=2\r\n" gives the two lines A=1 and B=2.
QStringList AllLines(const QString& path) {
    QString text = QString::fromUtf8(ReadAll(path));
    text.remove('\r');
    QStringList lines = text.split('\n');
    // The newline that ends the last line leaves an empty string after the split. Only such
    // strings at the end are dropped; a blank line between entries stays and would show in a
    // comparison.
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

// The lines of one section, its header left out.
QStringList Section(const QStringList& lines, const QString& name) {
    QStringList keys;
    bool inside = false;
    for (const QString& line : lines) {
        // Each header line closes the section before it and opens its own if the name matches, so
        // lines ahead of the first header belong to none.
        if (line.startsWith('['))
            inside = line.compare("[" + name + "]", Qt::CaseInsensitive) == 0;
        else if (inside)
            keys << line;
    }
    return keys;
}

// The file without the window's own section, which follows the design's keys.
QStringList Lines(const QString& path) {
    QStringList lines = AllLines(path);
    // The section goes as one block, header and keys: with its five keys Left to Maximized, six
    // lines are removed.
    const qsizetype at = lines.indexOf(QStringLiteral("[Window]"));
    if (at >= 0)
        lines.remove(at, 1 + Section(lines, QStringLiteral("Window")).size());
    return lines;
}

// The program folder as an installed program's: the user may not write it.
int RefuseWrite(const char* /*path*/, int mode) {
    // The mode is a bit mask, so a request for reading and writing together is refused too. errno
    // is set because access() reports its reason there.
    if (mode & W_OK) {
        errno = EACCES;
        return -1;
    }
    // Checks for existence or reading succeed whatever the path.
    return 0;
}

}  // namespace

// Each test starts the window through its own Sandbox and compares the file only after close(),
// since that is when it is written.
class SettingsTest : public QObject {
    Q_OBJECT
  private slots:
    void firstRunWithoutFile() {
        Sandbox box;
        auto window = box.Start();
        QVERIFY(!window->chkTopMost->isChecked());
        QVERIFY(!window->chkCipher->isChecked());
        QVERIFY(!window->chkTime->isChecked());
        QVERIFY(window->txtCipherPass->isHidden());
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!QFile::exists(box.path("Setting.ini")));  // not created at start
        window->close();
        QCOMPARE(Lines(box.path("Setting.ini")),
                 QStringList({"[Option]", "TopMost=0", "[Pack]", "Crypt=0", "Time & Attr=0"}));
    }

    void readAndWrittenBack_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("onAtStart");  // top-most, cipher, times
        QTest::addColumn<QStringList>("written");
        const QStringList allOff = {"[Option]", "TopMost=0", "[Pack]", "Crypt=0", "Time & Attr=0"};
        QTest::newRow("TopMost=2 reads as on, written back as 1")
            << "[Option]\r\nTopMost=2\r\n"
            << "100"
            << QStringList({"[Option]", "TopMost=1", "[Pack]", "Crypt=0", "Time & Attr=0"});
        QTest::newRow("all three on")
            << "[Option]\r\nTopMost=1\r\n[Pack]\r\nCrypt=1\r\nTime & Attr=1\r\n"
            << "111"
            << QStringList({"[Option]", "TopMost=1", "[Pack]", "Crypt=1", "Time & Attr=1"});
        QTest::newRow("Crypt 0 and TopMost 1")
            << "[Option]\r\nTopMost=1\r\n[Pack]\r\nCrypt=0\r\n"
            << "100"
            << QStringList({"[Option]", "TopMost=1", "[Pack]", "Crypt=0", "Time & Attr=0"});
        // Section and key names match in any letter case and keep their spelling and order when
        // written back. -1 is not zero, so it reads as on and becomes 1; the missing [Option] is
        // added at the end.
        QTest::newRow("names in other letter cases")
            << "[pack]\r\ntime & attr=1\r\nCRYPT=-1\r\n"
            << "011"
            << QStringList({"[pack]", "time & attr=1", "CRYPT=1", "[Option]", "TopMost=0"});
        // The whole value has to be a number: 1x is off, although a reader that stops at the first
        // bad character would take it as 1.
        QTest::newRow("not a number reads as off")
            << "[Option]\r\nTopMost=yes\r\n[Pack]\r\nCrypt=1x\r\nTime & Attr=on\r\n"
            << "000" << allOff;
        // The value is compared with zero as a fraction, not cut to a whole number first: 0.5 is
        // on, -0.0 is off, +3 is on, hence 101.
        QTest::newRow("fractions and signs")
            << "[Option]\r\nTopMost=0.5\r\n[Pack]\r\nCrypt=-0.0\r\nTime & Attr=+3\r\n"
            << "101"
            << QStringList({"[Option]", "TopMost=1", "[Pack]", "Crypt=0", "Time & Attr=1"});
        QTest::newRow("empty values read as off") << "[Option]\r\nTopMost=\r\n[Pack]\r\nCrypt=\r\n"
                                                  << "000" << allOff;
        // Width here belongs to [Option], so it is an unknown key that stays in its place ahead of
        // TopMost, not the window's width.
        QTest::newRow("other sections and keys kept")
            << "[Cipher]\r\nDefaultKey=abc\r\n[Option]\r\nWidth=5\r\nTopMost=0\r\n"
            << "000"
            << QStringList({"[Cipher]", "DefaultKey=abc", "[Option]", "Width=5", "TopMost=0",
                            "[Pack]", "Crypt=0", "Time & Attr=0"});
    }
    void readAndWrittenBack() {
        QFETCH(QString, file);
        QFETCH(QString, onAtStart);
        QFETCH(QStringList, written);
        Sandbox box;
        // The file has to be there before Start(), as the settings are read only then.
        box.Write("Setting.ini", file.toUtf8());
        auto window = box.Start();
        QCOMPARE(window->chkTopMost->isChecked(), onAtStart[0] == '1');
        QCOMPARE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), onAtStart[0] == '1');
        QCOMPARE(window->chkCipher->isChecked(), onAtStart[1] == '1');
        // The password box follows the cipher box, which shows that the box's handler ran while
        // the settings were read.
        QCOMPARE(window->txtCipherPass->isHidden(), onAtStart[1] != '1');
        QCOMPARE(window->chkTime->isChecked(), onAtStart[2] == '1');
        // Qt hides a window whose flags are changed by setWindowFlags(), so a start with top-most
        // on must still end with the window showing.
        QVERIFY(window->isVisible());
        window->close();
        QCOMPARE(Lines(box.path("Setting.ini")), written);
    }

    void closeWritesTheBoxesAsTheyAre() {
        Sandbox box;
        auto window = box.Start();
        window->chkTime->setChecked(true);
        window->chkTopMost->setChecked(true);
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        window->chkTopMost->setChecked(false);  // the handler ends top-most at once
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!QFile::exists(box.path("Setting.ini")));  // changing a box writes nothing
        window->close();
        QCOMPARE(Lines(box.path("Setting.ini")),
                 QStringList({"[Option]", "TopMost=0", "[Pack]", "Crypt=0", "Time & Attr=1"}));
        // A second run starts from what the first left.
        auto again = box.Start();
        QVERIFY(again->chkTime->isChecked());
    }

    // The window's size and place come back at the next start, in a section
    // of their own after the design's; a size below the design's and a place
    // off every screen are not taken.
    void windowPlaceIsKept() {
        Sandbox box;
        auto window = box.Start();
        // No Setting.ini exists yet, so this is the size the window has by default.
        const QSize design = window->size();
        window->resize(design + QSize(150, 90));
        window->move(40, 30);
        QTest::qWait(20);
        // The place is read back rather than assumed to be (40, 30), since the window system may
        // put the window elsewhere; the wait gives the move time to arrive.
        const QPoint at = window->pos();
        window->close();
        const QStringList lines = AllLines(box.path("Setting.ini"));
        QCOMPARE(lines.mid(0, 5),
                 QStringList({"[Option]", "TopMost=0", "[Pack]", "Crypt=0", "Time & Attr=0"}));
        QCOMPARE(lines.value(5), QStringLiteral("[Window]"));
        // The keys hold plain pixels: a design size of 400 x 300 would give Width=550 and
        // Height=390.
        QCOMPARE(Section(lines, "Window"),
                 QStringList({"Left=" + QString::number(at.x()), "Top=" + QString::number(at.y()),
                              "Width=" + QString::number(design.width() + 150),
                              "Height=" + QString::number(design.height() + 90), "Maximized=0"}));

        auto again = box.Start();
        QCOMPARE(again->size(), design + QSize(150, 90));
        QCOMPARE(again->pos(), at);
        again->close();

        // One bad value of each kind: Left is far off every screen, Width is below the design's
        // and Height is not a number.
        box.Write("Setting.ini", "[Window]\r\nLeft=-90000\r\nTop=5\r\nWidth=100\r\nHeight=x\r\n");
        auto odd = box.Start();
        QCOMPARE(odd->size(), design);
        // The exact place is up to the window system, so the test asks only that -90000 was not
        // used.
        QVERIFY(odd->pos().x() > -1000);
    }

    void readOnlyProgramFolderUsesTheUsersConfigFolder() {
        Sandbox box;
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", box.path("config").toUtf8());
        // A reference is needed: the replacement must go into the table the program itself calls
        // through, and before Start() looks for its file.
        auto& table = platform::SysCalls();
        const auto savedAccess = table.access;
        table.access = RefuseWrite;
        // A Setting.ini left beside the program is not the one in use.
        box.Write("Setting.ini", "[Pack]\r\nTime & Attr=1\r\n");
        auto window = box.Start();
        // The file beside the program says 1, so an unchecked box proves it was not read.
        QVERIFY(!window->chkTime->isChecked());
        window->chkCipher->setChecked(true);
        window->close();
        const QString user = box.path("config/harvelin/Setting.ini");
        QCOMPARE(Lines(user),
                 QStringList({"[Option]", "TopMost=0", "[Pack]", "Crypt=1", "Time & Attr=0"}));
        // The file beside the program is not written either: no [Option] section and no Crypt key
        // were added.
        QCOMPARE(Lines(box.path("Setting.ini")), QStringList({"[Pack]", "Time & Attr=1"}));
        auto again = box.Start();  // read back from the same place
        QVERIFY(again->chkCipher->isChecked());
        again->close();
        table.access = savedAccess;
        // qgetenv() returns a null array for an unset variable and an empty one for a variable set
        // to nothing, so each case is put back as it was.
        if (savedConfig.isNull()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", savedConfig);
        }
    }
};

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
