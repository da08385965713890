// The restore tab's contents list: one dropped archive, its directory listed
// in order, the password box following the cipher bit, refused drops that
// change nothing, and the status-bar totals per tab.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "app_test_support.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

namespace {

// sub/a.txt (5 bytes), b.txt (0 bytes), big.bin (1234567 bytes).
QString ThreeEntryArchive(const Sandbox& box, const QString& name, int32_t options) {
    // The sizes add up to 5 + 0 + 1234567 = 1234572, the total that the status-bar checks expect.
    // Because the paths are fixed, calling this twice in one sandbox rewrites the same sources
    // under two archive names.
    box.Write("src/sub/a.txt", Pattern(5, 1));
    box.Write("src/b.txt", QByteArray());
    box.Write("src/big.bin", Pattern(1234567, 2));
    const std::string src = box.spath("src") + "/";
    const QString archive = box.path(name);
    // The folder list and the name list run in parallel, one pair per entry, so both must keep the
    // same length and order.
    if (!WriteTestArchive({src, src, src}, {"sub/a.txt", "b.txt", "big.bin"}, archive.toStdString(),
                          options)) {
        // QVERIFY expands to a plain return on failure and cannot be used in a function that
        // returns a QString, so a failed write ends the run here.
        qFatal("the test archive could not be written");
    }
    return archive;
}

// Everything a refused drop has to leave alone. A new field must also go into operator== and, at
// the same position, into the initializer in StateOf, or a change to it would pass unnoticed.
struct ListState {
    QStringList rows;
    QString panel1, panel2, tag;
    bool passwordShown = false;
    QString password;
    bool operator==(const ListState& o) const {
        return rows == o.rows && panel1 == o.panel1 && panel2 == o.panel2 && tag == o.tag &&
               passwordShown == o.passwordShown && password == o.password;
    }
};

// The password counts as shown only when both the box and its label are. isHidden() reads each
// widget's own flag, whereas isVisible() would also be false whenever the tab page around it is
// not in front.
ListState StateOf(frmMain& window) {
    return ListState{Rows(*window.lvwUnPack),
                     PanelText(window, 1),
                     PanelText(window, 2),
                     window.lvwUnPack->property("Tag").toString(),
                     !window.txtUnCipherPass->isHidden() && !window.lblUnCipherPass->isHidden(),
                     window.txtUnCipherPass->text()};
}

// Sends a real click to the middle of the tab, so the switch goes through the tab bar's own mouse
// handling. Index 0 is the pack list, 1 the restore list, and 2 a tab that leaves both panels
// blank.
void ClickTab(frmMain& window, int index) {
    QTabBar* bar = window.SSTab1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

}  // namespace

// Each test builds its own Sandbox and window, so nothing carries over between tests and they can
// run singly or in another order.
class ContentsTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test runs this once before the first test, so the translation is in place before a window
    // is built and its Japanese texts are compared.
    void initTestCase() { InstallJapaneseTranslation(*QCoreApplication::instance()); }

    void listsThreeEntries() {
        Sandbox box;
        const QString archive = ThreeEntryArchive(box, "three.pac", 0);
        auto window = box.Start();
        ModalDriver driver(window.get());
        ClickTab(*window, 1);
        // The starting point: a count of zero and no remembered path. An unset property also reads
        // as an empty string, which compares equal to QString().
        QCOMPARE(PanelText(*window, 1), QStringLiteral("ﾌｧｲﾙ数:0"));
        QCOMPARE(window->lvwUnPack->property("Tag").toString(), QString());
        DropFiles(*window->lvwUnPack, {archive});
        // Rows come in archive order; sorted by name, b.txt would be first. The stored "sub/a.txt"
        // is shown with a backslash, and sizes here have no thousands separators, unlike the total
        // in the panel.
        QCOMPARE(Rows(*window->lvwUnPack),
                 QStringList({"sub\\a.txt|5", "b.txt|0", "big.bin|1234567"}));
        QCOMPARE(PanelText(*window, 1), QStringLiteral("ﾌｧｲﾙ数:3"));
        QCOMPARE(PanelText(*window, 2), QStringLiteral("合計ｻｲｽﾞ:1,234,572"));
        QCOMPARE(window->lvwUnPack->property("Tag").toString(), archive);
        QVERIFY(window->txtUnCipherPass->isHidden());
        QVERIFY(window->lblUnCipherPass->isHidden());
        // The same archive again gives the same list.
        DropFiles(*window->lvwUnPack, {archive});
        // Three rows and not six: a drop replaces the list instead of adding to it.
        QCOMPARE(Rows(*window->lvwUnPack).size(), 3);
        QVERIFY(driver.seen.empty());
    }

    void passwordBoxFollowsCipherBit() {
        Sandbox box;
        // Options 1 and 2 are both non-zero, but only 1 has the lowest bit set. The pair shows
        // that the box follows that bit and not just any non-zero value.
        const QString ciphered = ThreeEntryArchive(box, "ciphered.pac", 1);
        const QString plain = ThreeEntryArchive(box, "plain.pac", 2);
        auto window = box.Start();
        DropFiles(*window->lvwUnPack, {ciphered});
        QVERIFY(!window->txtUnCipherPass->isHidden());
        QVERIFY(!window->lblUnCipherPass->isHidden());
        QTest::keyClicks(window->txtUnCipherPass, "typed");
        DropFiles(*window->lvwUnPack, {plain});
        QVERIFY(window->txtUnCipherPass->isHidden());
        QVERIFY(window->lblUnCipherPass->isHidden());
        // Hiding the box does not clear it, so the text is still there when an enciphered archive
        // brings the box back.
        QCOMPARE(window->txtUnCipherPass->text(), QStringLiteral("typed"));
        DropFiles(*window->lvwUnPack, {ciphered});
        QCOMPARE(window->txtUnCipherPass->text(), QStringLiteral("typed"));
    }

    // After an accepted enciphered archive, each refused drop keeps the list,
    // the totals, the remembered path and the password box as they were.
    void refusedDropsKeepState_data() {
        // "drop" is a key that refusedDropsKeepState turns into the paths to drop; a new row needs
        // a matching branch there. The other two columns are the expected message box, in which
        // {75}, {53} and {path} are filled in at run time.
        QTest::addColumn<QString>("drop");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        const QString wrong = QStringLiteral("ファイル形式が違います。");
        QTest::newRow("no file") << "none"
                                 << "Harvelin"
                                 << "ドロップする数は 1つにしてください。";
        QTest::newRow("two files") << "two"
                                   << "Harvelin"
                                   << "ドロップする数は 1つにしてください。";
        QTest::newRow("text file") << "text"
                                   << "Harvelin" << wrong;
        QTest::newRow("magic Pack") << "Pack"
                                    << "Harvelin" << wrong;
        QTest::newRow("magic PACK") << "PACK"
                                    << "Harvelin" << wrong;
        QTest::newRow("Reserved1 not 0") << "reserved"
                                         << "Harvelin" << wrong;
        QTest::newRow("FormatVersion 0") << "version0"
                                         << "Harvelin" << wrong;
        QTest::newRow("EntryCount 0") << "count0"
                                      << "Harvelin" << wrong;
        QTest::newRow("shorter than a header") << "short"
                                               << "Harvelin" << wrong;
        // A failure names the dropped path on a line of its own.
        QTest::newRow("a folder") << "folder"
                                  << "エラー番号 75"
                                  << "{75}\n{path}";
        QTest::newRow("a file gone before the drop landed") << "gone"
                                                            << "エラー番号 53"
                                                            << "{53}\n{path}";
    }
    void refusedDropsKeepState() {
        QFETCH(QString, drop);
        QFETCH(QString, title);
        QFETCH(QString, message);
        Sandbox box;
        const QString good = ThreeEntryArchive(box, "good.pac", 1);
        auto window = box.Start();
        ClickTab(*window, 1);
        DropFiles(*window->lvwUnPack, {good});
        window->txtUnCipherPass->setText("typed");
        const ListState before = StateOf(*window);
        // Guards the final comparison: if the box were already hidden here, a refused drop that
        // hides it could not be noticed.
        QVERIFY(before.passwordShown);

        // Sixty bytes reach past the 21-byte header into the first entry. The edits below hit the
        // magic at 0, Reserved1 at 4, FormatVersion at 8 and EntryCount at 9. replace() changes
        // header in place, which is fine as one branch at most runs per row.
        QByteArray header = ReadAll(good).left(60);
        QStringList paths;
        if (drop == "two")
            paths = {good, good};
        if (drop == "text")
            paths = {box.Write("notes.txt", "just some text, long enough to fill a header")};
        if (drop == "Pack")
            paths = {box.Write("x.pac", header.replace(0, 4, "Pack"))};
        if (drop == "PACK")
            paths = {box.Write("x.pac", header.replace(0, 4, "PACK"))};
        if (drop == "reserved")
            paths = {box.Write("x.pac", header.replace(4, 1, "\x01"))};
        // The zero byte is built with an explicit length. A "\0" literal would count as an empty
        // string, so the byte would be removed and the later fields would shift.
        if (drop == "version0")
            paths = {box.Write("x.pac", header.replace(8, 1, QByteArray(1, 0)))};
        if (drop == "count0")
            paths = {box.Write("x.pac", header.replace(9, 4, QByteArray(4, 0)))};
        if (drop == "short")
            paths = {box.Write("x.pac", header.left(10))};
        if (drop == "folder")
            paths = {box.MakeFolder("a folder")};
        if (drop == "gone")
            paths = {box.path("gone.pac")};
        ModalDriver driver(window.get());
        // The reply is queued before the drop because a modal message box holds up the drop until
        // it is answered.
        driver.Then(Reply::Ok);
        if (drop == "none") {
            // No file manager sends an empty list of files; the handler still refuses one.
            window->lvwUnPack_OLEDragDrop({});
        } else {
            DropFiles(*window->lvwUnPack, paths);
        }

        // This must come before seen[0] is read: a failed QCOMPARE leaves the function, so an
        // empty list is not indexed.
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].title, title);
        message.replace("{75}", QString::fromStdString(ErrorDescription(75)));
        message.replace("{53}", QString::fromStdString(ErrorDescription(53)));
        // value(0) gives an empty string when there are no paths, as in the "none" row, where
        // paths[0] would be out of range.
        message.replace("{path}", paths.value(0));
        QCOMPARE(driver.seen[0].text, message);
        QCOMPARE(driver.seen[0].icon, QMessageBox::Warning);
        QVERIFY(StateOf(*window) == before);
    }

    // A directory cut short lists the entries read in full, with no message.
    void cutShortDirectory() {
        Sandbox box;
        const QString longName = QString(60, 'n');
        QStringList names = {longName + "1", longName + "2", longName + "3"};
        std::vector<std::string> folders, stored;
        for (const QString& n : names) {
            box.Write("src/" + n, Pattern(3, 1));
            folders.push_back(box.spath("src") + "/");
            stored.push_back(n.toStdString());
        }
        const QString archive = box.path("cut.pac");
        QVERIFY(WriteTestArchive(folders, stored, archive.toStdString(), 0));
        // An entry takes 34 bytes plus its name: 2 for the name length, 4 for the size and 28
        // more. The names here are 60 letters and a digit, so each entry is 95 bytes.
        const int entrySize = 34 + 61;
        QFile file(archive);
        // ReadWrite keeps the contents; WriteOnly alone would empty the file before the resize.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // 21 + 2 * 95 + 40 = 251 bytes. The third entry keeps its 2 length bytes and 38 of its 61
        // name bytes.
        QVERIFY(file.resize(21 + 2 * entrySize + 40));  // the third entry breaks off
        file.close();
        auto window = box.Start();
        ModalDriver driver(window.get());
        DropFiles(*window->lvwUnPack, {archive});
        const QStringList rows = Rows(*window->lvwUnPack);
        const QStringList whole = {names[0] + "|3", names[1] + "|3", names[2] + "|3"};
        // One or two rows both pass, and the next check wants them to be the first names in order.
        // With two rows, for example, they must be names[0] and names[1].
        QVERIFY(!rows.isEmpty() && rows.size() < 3);
        QCOMPARE(rows, whole.mid(0, rows.size()));
        QCOMPARE(window->lvwUnPack->property("Tag").toString(), archive);
        QVERIFY(driver.seen.empty());
    }

    // An entry stored with a name of no bytes is a row of its own, shown
    // empty as a name that is not code page 932 is; the entries after it
    // follow, and the totals count it.
    void emptyStoredName() {
        Sandbox box;
        // Writes the value low byte first: le(3, 4) gives 03 00 00 00.
        auto le = [](uint64_t value, int bytes) {
            QByteArray out;
            for (int i = 0; i < bytes; ++i)
                out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
            return out;
        };
        auto entry = [&](const QByteArray& name, uint32_t size) {
            return le(static_cast<uint32_t>(name.size()), 2) + name + le(size, 4) +
                   QByteArray(28, '\0');
        };
        // The header is 4 + 4 + 1 + 4 + 8 = 21 bytes with an entry count of 3. The contents follow
        // the directory in entry order, and their lengths 5, 2 and 1 match the stored sizes and
        // make the total of 8.
        const QString archive =
            box.Write("empty.pac", QByteArray("pack") + le(0, 4) + le(1, 1) + le(3, 4) + le(0, 8) +
                                       entry("a.txt", 5) + entry("", 2) + entry("sub\\b.txt", 1) +
                                       "hello" + "xy" + "b");
        auto window = box.Start();
        ModalDriver driver(window.get());
        DropFiles(*window->lvwUnPack, {archive});
        QCOMPARE(Rows(*window->lvwUnPack),
                 QStringList({"a.txt|5", "|2", QStringLiteral("sub\\b.txt|1")}));
        QCOMPARE(PanelText(*window, 1), QStringLiteral("ﾌｧｲﾙ数:3"));
        QCOMPARE(PanelText(*window, 2), QStringLiteral("合計ｻｲｽﾞ:8"));
        QCOMPARE(window->lvwUnPack->property("Tag").toString(), archive);
        QVERIFY(driver.seen.empty());
    }

    void tabSwitchTotals() {
        Sandbox box;
        const QString archive = ThreeEntryArchive(box, "three.pac", 0);
        auto window = box.Start();
        // Both lists are filled before any tab is clicked, so each tab's totals must come from its
        // own list and not from the latest drop.
        DropFiles(*window->lvwPack,
                  {box.Write("p1.txt", Pattern(100, 1)), box.Write("p2.txt", Pattern(200, 2))});
        DropFiles(*window->lvwUnPack, {archive});
        const QStringList pack = {"ﾌｧｲﾙ数:2", "合計ｻｲｽﾞ:300"};
        const QStringList unpack = {"ﾌｧｲﾙ数:3", "合計ｻｲｽﾞ:1,234,572"};
        const QStringList none = {"", ""};
        // The order enters each list's tab both from the blank tab and from the other list, so
        // totals left over from the previous tab would show up.
        const struct {
            int tab;
            QStringList panels;
        } steps[] = {{2, none}, {0, pack}, {1, unpack}, {2, none}, {1, unpack}, {0, pack}};
        for (const auto& step : steps) {
            ClickTab(*window, step.tab);
            // Confirms that the click landed, so a missed click is not mistaken for wrong totals.
            QCOMPARE(window->SSTab1->currentIndex(), step.tab);
            QCOMPARE(QStringList({PanelText(*window, 1), PanelText(*window, 2)}), step.panels);
        }
    }

    void cipherBoxHidesAndKeepsPassword() {
        Sandbox box;
        auto window = box.Start();
        QCheckBox* chk = window->chkCipher;
        // Clicks near the left edge, on the tick mark itself, since the middle of a wide check box
        // can lie outside the part that reacts.
        auto tick = [chk] {
            QTest::mouseClick(chk, Qt::LeftButton, {}, QPoint(6, chk->height() / 2));
        };
        QVERIFY(window->txtCipherPass->isHidden());
        tick();
        QVERIFY(!window->txtCipherPass->isHidden());
        QTest::keyClicks(window->txtCipherPass, "secret");
        QCOMPARE(window->txtCipherPass->echoMode(), QLineEdit::Password);
        tick();
        QVERIFY(window->txtCipherPass->isHidden());
        tick();
        QVERIFY(!window->txtCipherPass->isHidden());
        // Password echo only masks the display; text() still returns what was typed, here after
        // the box was hidden and shown again.
        QCOMPARE(window->txtCipherPass->text(), QStringLiteral("secret"));
    }
};

// Supplies main() with a QApplication and runs the slots. The moc output is included below because
// Q_OBJECT is used in a .cpp file, and it needs the full class above it.
QTEST_MAIN(ContentsTest)
#include "contents_test.moc"
