// The pack list sorted by a click on a column's header: names and folders in
// the order Windows lists a folder in, sizes by value, each the other way on
// the second click and the order added on the third. The sort is the view's
// only: the archive holds the files in the order they were added, and the
// list's commands act on the rows the user selected.
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "app_test_support.h"
#include "archive_reader.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

namespace {

// Added in this order by three drops, d.txt from B/, the others from src/
// (sub as a folder). By name: A.txt before a.txt (equal
// once uppercased, then by bytes), subA.txt before sub\C.txt and both before
// _u.txt (compared uppercased and with the archive's backslash); by size two
// ties, which keep the order added.
const QStringList kAdded = {"b.txt", "_u.txt", "A.txt", "d.txt", "a.txt", "sub/C.txt", "subA.txt"};
const std::vector<int> kSizes = {30, 10, 30, 20, 5, 10, 7};

struct Filled {
    Sandbox box;
    std::unique_ptr<frmMain> window;

    Filled() {
        for (int i = 0; i < kAdded.size(); ++i) {
            const QString folder = kAdded[i] == "d.txt" ? "B/" : "src/";
            box.Write(folder + kAdded[i], Pattern(kSizes[static_cast<size_t>(i)], i + 1));
        }
        window = box.Start();
        DropFiles(list(), {box.path("src/b.txt"), box.path("src/_u.txt"), box.path("src/A.txt")});
        DropFiles(list(), {box.path("B/d.txt")});
        DropFiles(list(), {box.path("src/a.txt"), box.path("src/sub"), box.path("src/subA.txt")});
    }
    QTreeWidget& list() { return *window->lvwPack; }
    // Packs the list into `name` and returns the archive's bytes; `box` is the
    // result box's text.
    QByteArray PackTo(const QString& name, QString& boxText) {
        window->txtPack_Save->setText(box.path(name));
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        Click(window->cmdPack);
        boxText = driver.seen.size() == 1 ? driver.seen[0].text : QStringLiteral("(no box)");
        return ReadAll(box.path(name));
    }
};

QStringList Names(QWidget& list) {
    QStringList names;
    for (const QString& row : Rows(list))
        names << row.section('|', 0, 0);
    return names;
}

void ClickHeader(QHeaderView* header, int column) {
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

void ClickHeader(QTreeWidget& list, int column) {
    ClickHeader(list.header(), column);
}

// Clicks the rows showing `names`, Ctrl held after the first.
void SelectByClicks(QTreeWidget& list, const QStringList& names) {
    Qt::KeyboardModifiers modifiers;
    for (const QString& name : names) {
        const QList<QTreeWidgetItem*> found = list.findItems(name, Qt::MatchExactly, 0);
        QVERIFY2(found.size() == 1, qPrintable(name));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers,
                          list.visualItemRect(found.front()).center());
        modifiers = Qt::ControlModifier;
    }
}

QStringList SelectedNames(QTreeWidget& list) {
    QStringList names;
    for (const QTreeWidgetItem* item : list.selectedItems())
        names << item->text(0);
    names.sort();
    return names;
}

// The archive's names in its order, with the list's slashes.
QStringList ArchiveNames(const QString& path) {
    platform::File file;
    ArchiveDirectory directory;
    Error error;
    QStringList names;
    if (ReadArchiveDirectory(path.toStdString(), file, directory, error) != DirectoryStatus::Ok)
        return {"(unreadable)"};
    for (const auto& entry : directory.entries)
        names << QString::fromStdString(entry.name).replace('\\', '/');
    return names;
}

}  // namespace

class PackOrderTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { InstallJapaneseTranslation(*QCoreApplication::instance()); }

    // Clicks on the headers, one after another, and the rows each leaves;
    // sorted by name the list shows the order the archive's contents list
    // shows for the archive it makes.
    void headerClicksSortAndComeBack() {
        Filled f;
        QTreeWidget& list = f.list();
        QCOMPARE(Names(list), kAdded);
        const QString panels = PanelText(*f.window, 1) + PanelText(*f.window, 2);
        const QStringList byName = {"A.txt",    "a.txt",     "b.txt", "d.txt",
                                    "subA.txt", "sub/C.txt", "_u.txt"};
        struct Click {
            int column;
            QStringList names;
            int indicator;  // the header's sort indicator: its column, -1 for none
            Qt::SortOrder order;
        };
        const std::vector<Click> clicks = {
            {0, byName, 0, Qt::AscendingOrder},
            {0,
             {"_u.txt", "sub/C.txt", "subA.txt", "d.txt", "b.txt", "a.txt", "A.txt"},
             0,
             Qt::DescendingOrder},
            {0, kAdded, -1, Qt::AscendingOrder},
            {1,
             {"a.txt", "subA.txt", "_u.txt", "sub/C.txt", "d.txt", "b.txt", "A.txt"},
             1,
             Qt::AscendingOrder},
            {1,
             {"b.txt", "A.txt", "d.txt", "_u.txt", "sub/C.txt", "subA.txt", "a.txt"},
             1,
             Qt::DescendingOrder},
            // Another column starts upwards again; same folders keep the order added.
            {2,
             {"d.txt", "b.txt", "_u.txt", "A.txt", "a.txt", "sub/C.txt", "subA.txt"},
             2,
             Qt::AscendingOrder},
            {2,
             {"b.txt", "_u.txt", "A.txt", "a.txt", "sub/C.txt", "subA.txt", "d.txt"},
             2,
             Qt::DescendingOrder},
            {2, kAdded, -1, Qt::AscendingOrder},
            {0, byName, 0, Qt::AscendingOrder},
        };
        for (size_t i = 0; i < clicks.size(); ++i) {
            ClickHeader(list, clicks[i].column);
            const QByteArray step = QByteArray::number(static_cast<int>(i));
            QVERIFY2(Names(list) == clicks[i].names, step + " " + Names(list).join(' ').toUtf8());
            QVERIFY2(list.header()->sortIndicatorSection() == clicks[i].indicator, step);
            if (clicks[i].indicator >= 0)
                QVERIFY2(list.header()->sortIndicatorOrder() == clicks[i].order, step);
            // Sizes and folders stay beside their names; the totals do not move.
            for (const QString& row : Rows(list)) {
                const int added = static_cast<int>(kAdded.indexOf(row.section('|', 0, 0)));
                const QString folder = f.box.path(kAdded[added] == "d.txt" ? "B" : "src") + "/";
                QVERIFY2(row.section('|', 1) ==
                             QString::number(kSizes[static_cast<size_t>(added)]) + "|" + folder,
                         qPrintable(row));
            }
            QCOMPARE(PanelText(*f.window, 1) + PanelText(*f.window, 2), panels);
        }
        QString boxText;
        f.PackTo("all.pac", boxText);
        QCOMPARE(boxText, QStringLiteral("結合が成功しました。"));
        f.window->SSTab1->setCurrentIndex(1);
        DropFiles(*f.window->lvwUnPack, {f.box.path("all.pac")});
        ClickHeader(f.window->lvwUnPack->horizontalHeader(), 0);
        QStringList contents = Names(*f.window->lvwUnPack);
        contents.replaceInStrings("\\", "/");
        QCOMPARE(contents, byName);
    }

    // After any sort the archive is byte for byte the one made of the list
    // in the order added, and the pack leaves the view as sorted.
    void packAfterSortIsTheSameArchive() {
        Filled f;
        QString boxText;
        const QByteArray unsorted = f.PackTo("unsorted.pac", boxText);
        QCOMPARE(boxText, QStringLiteral("結合が成功しました。"));
        QCOMPARE(ArchiveNames(f.box.path("unsorted.pac")), kAdded);
        int n = 0;
        for (int column : {0, 0, 1, 1, 2, 2}) {
            ClickHeader(f.list(), column);
            const QStringList shown = Names(f.list());
            QVERIFY(shown != kAdded);
            const QString name = QStringLiteral("sorted%1.pac").arg(++n);
            QVERIFY2(f.PackTo(name, boxText) == unsorted, qPrintable(name));
            QCOMPARE(boxText, QStringLiteral("結合が成功しました。"));
            QCOMPARE(Names(f.list()), shown);
            QCOMPARE(f.list().header()->sortIndicatorSection(), column);
        }
    }

    // Delete and the menu's 登録解除 in a sorted view remove the rows the
    // user selected there, and the rest pack in the order added; 重複削除
    // compares neighbours in the order added, as in an unsorted list.
    void removeAfterSortTakesTheSelectedRows() {
        Filled f;
        QTreeWidget& list = f.list();
        ClickHeader(list, 1);
        ClickHeader(list, 1);  // b A d _u sub/C subA a
        SelectByClicks(list, {"A.txt", "_u.txt"});
        QCOMPARE(SelectedNames(list), QStringList({"A.txt", "_u.txt"}));
        {
            ModalDriver driver(f.window.get());
            driver.Then(Reply::Yes);
            QTest::keyClick(&list, Qt::Key_Delete);
            QCOMPARE(driver.seen.size(), size_t(1));
        }
        QCOMPARE(Names(list), QStringList({"b.txt", "d.txt", "sub/C.txt", "subA.txt", "a.txt"}));
        ClickHeader(list, 2);  // d b a sub/C subA
        SelectByClicks(list, {"b.txt", "subA.txt"});
        {
            ModalDriver driver(f.window.get());
            driver.Then(Reply::Yes);
            RightPressWithMenu(*f.window, [](QMenu& menu) {
                ClickMenuItem(menu, QStringLiteral("mnuPackKill4"));
            });
            QCOMPARE(driver.seen.size(), size_t(1));
        }
        QCOMPARE(Names(list), QStringList({"d.txt", "a.txt", "sub/C.txt"}));
        QCOMPARE(PanelText(*f.window, 2), QStringLiteral("合計ｻｲｽﾞ:35"));
        QString boxText;
        f.PackTo("rest.pac", boxText);
        QCOMPARE(boxText, QStringLiteral("結合が成功しました。"));
        QCOMPARE(ArchiveNames(f.box.path("rest.pac")),
                 QStringList({"d.txt", "a.txt", "sub/C.txt"}));

        // a.txt added again: beside the first a.txt in the view sorted by
        // name, not in the order added, so 重複削除 keeps both.
        DropFiles(list, {f.box.path("src/a.txt")});
        ClickHeader(list, 0);
        QCOMPARE(list.topLevelItemCount(), 4);
        QCOMPARE(Names(list), QStringList({"a.txt", "a.txt", "d.txt", "sub/C.txt"}));
        RightPressWithMenu(
            *f.window, [](QMenu& menu) { ClickMenuItem(menu, QStringLiteral("mnuPackKill6")); });
        QCOMPARE(list.topLevelItemCount(), 4);
        DropFiles(list, {f.box.path("src/a.txt")});
        QCOMPARE(list.topLevelItemCount(), 5);
        RightPressWithMenu(
            *f.window, [](QMenu& menu) { ClickMenuItem(menu, QStringLiteral("mnuPackKill6")); });
        QCOMPARE(Names(list), QStringList({"a.txt", "a.txt", "d.txt", "sub/C.txt"}));
    }

    // A drop on a sorted list shows the new files where the sort puts them,
    // keeps the sort, the selection and the current row, and packs them
    // after the files added before.
    void dropAfterSortPacksTheNewFilesLast() {
        Filled f;
        QTreeWidget& list = f.list();
        ClickHeader(list, 0);
        SelectByClicks(list, {"d.txt"});
        f.box.Write("C/c.txt", Pattern(12, 9));
        f.box.Write("C/0.txt", Pattern(3, 8));
        DropFiles(list, {f.box.path("C/c.txt"), f.box.path("C/0.txt")});
        QCOMPARE(Names(list), QStringList({"0.txt", "A.txt", "a.txt", "b.txt", "c.txt", "d.txt",
                                           "subA.txt", "sub/C.txt", "_u.txt"}));
        QCOMPARE(list.header()->sortIndicatorSection(), 0);
        QCOMPARE(SelectedNames(list), QStringList({"d.txt"}));
        QCOMPARE(list.currentItem()->text(0), QStringLiteral("d.txt"));
        QString boxText;
        f.PackTo("more.pac", boxText);
        QCOMPARE(boxText, QStringLiteral("結合が成功しました。"));
        QCOMPARE(ArchiveNames(f.box.path("more.pac")), kAdded + QStringList({"c.txt", "0.txt"}));
        // The third click shows that order too.
        ClickHeader(list, 0);
        ClickHeader(list, 0);
        QCOMPARE(Names(list), kAdded + QStringList({"c.txt", "0.txt"}));
    }
};

QTEST_MAIN(PackOrderTest)
#include "pack_order_test.moc"
