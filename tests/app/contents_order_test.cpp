// The contents list sorted by a click on a column's header: names in the
// order Windows lists a folder in, sizes by value, each the other way on the
// second click and the archive's order on the third. The rows are a view of
// the archive: a restore and a drag take the archive's order and the
// entries the user selected, whatever order the view shows.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <map>
#include <vector>

#include "app_test_support.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

namespace {

// In the archive's order. By name: A.txt a.txt b.txt sub\C.txt _u.txt ("_"
// comes after the letters once they are uppercased, before them in bytes and
// in lowercase); by size two ties, which keep the archive's order.
const QStringList kStored = {"b.txt", "_u.txt", "A.txt", "a.txt", "sub/C.txt"};
const std::vector<int> kSizes = {30, 10, 30, 5, 10};

struct Archive {
    Sandbox box;
    QString path;
    std::unique_ptr<frmMain> window;

    Archive() {
        std::vector<std::string> folders;
        std::vector<std::string> names;
        for (int i = 0; i < kStored.size(); ++i) {
            box.Write("src/" + kStored[i], Pattern(kSizes[static_cast<size_t>(i)], i + 1));
            folders.push_back(box.spath("src") + "/");
            names.push_back(kStored[i].toStdString());
        }
        path = box.path("five.pac");
        if (!WriteTestArchive(folders, names, path.toStdString(), 0))
            qFatal("the test archive could not be written");
        window = box.Start();
        window->SSTab1->setCurrentIndex(1);
        DropFiles(*window->lvwUnPack, {path});
    }
    ContentsList& list() { return *window->lvwUnPack; }
};

QStringList Names(ContentsList& list) {
    QStringList names;
    for (const QString& row : Rows(list))
        names << row.section('|', 0, 0);
    return names;
}

void ClickHeader(ContentsList& list, int column) {
    QHeaderView* header = list.horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

void SelectEntries(ContentsList& list, const std::vector<int>& entries) {
    list.selectionModel()->clearSelection();
    for (int entry : entries) {
        const QModelIndex index = list.model()->index(list.contents().RowOf(entry), 0);
        list.selectionModel()->select(index,
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list.selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
}

QStringList SelectedNames(ContentsList& list) {
    QStringList names;
    for (const QModelIndex& index : list.selectionModel()->selectedRows())
        names << index.data().toString();
    names.sort();
    return names;
}

// Each file below `folder`, by its path there, with its bytes.
std::map<QString, QByteArray> FilesBelow(const QString& folder) {
    std::map<QString, QByteArray> files;
    const QDir root(folder);
    for (const QString& name : kStored) {
        if (QFileInfo::exists(root.filePath(name)))
            files[name] = ReadAll(root.filePath(name));
    }
    return files;
}

}  // namespace

class ContentsOrderTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { InstallJapaneseTranslation(*QCoreApplication::instance()); }

    // Clicks on the headers, one after another, and the rows each leaves.
    void headerClicksSortAndComeBack() {
        Archive a;
        ContentsList& list = a.list();
        const QStringList archiveOrder = {"b.txt", "_u.txt", "A.txt", "a.txt", "sub\\C.txt"};
        QCOMPARE(Names(list), archiveOrder);
        const QString panels = PanelText(*a.window, 1) + PanelText(*a.window, 2);
        struct Click {
            int column;
            QStringList names;
            int indicator;  // the header's sort indicator: its column, -1 for none
            Qt::SortOrder order;
        };
        const std::vector<Click> clicks = {
            {0, {"A.txt", "a.txt", "b.txt", "sub\\C.txt", "_u.txt"}, 0, Qt::AscendingOrder},
            {0, {"_u.txt", "sub\\C.txt", "b.txt", "a.txt", "A.txt"}, 0, Qt::DescendingOrder},
            {0, archiveOrder, -1, Qt::AscendingOrder},
            {1, {"a.txt", "_u.txt", "sub\\C.txt", "b.txt", "A.txt"}, 1, Qt::AscendingOrder},
            {1, {"b.txt", "A.txt", "_u.txt", "sub\\C.txt", "a.txt"}, 1, Qt::DescendingOrder},
            // Another column starts upwards again.
            {0, {"A.txt", "a.txt", "b.txt", "sub\\C.txt", "_u.txt"}, 0, Qt::AscendingOrder},
            {1, {"a.txt", "_u.txt", "sub\\C.txt", "b.txt", "A.txt"}, 1, Qt::AscendingOrder},
            {1, {"b.txt", "A.txt", "_u.txt", "sub\\C.txt", "a.txt"}, 1, Qt::DescendingOrder},
            {1, archiveOrder, -1, Qt::AscendingOrder},
        };
        for (size_t i = 0; i < clicks.size(); ++i) {
            ClickHeader(list, clicks[i].column);
            const QByteArray step = QByteArray::number(static_cast<int>(i));
            QVERIFY2(Names(list) == clicks[i].names, step);
            QVERIFY2(list.horizontalHeader()->sortIndicatorSection() == clicks[i].indicator, step);
            if (clicks[i].indicator >= 0)
                QVERIFY2(list.horizontalHeader()->sortIndicatorOrder() == clicks[i].order, step);
            // Sizes stay beside their names; the totals do not move.
            for (const QString& row : Rows(list)) {
                const QString name = row.section('|', 0, 0);
                const int entry =
                    static_cast<int>(kStored.indexOf(QString(name).replace('\\', '/')));
                QVERIFY2(row.section('|', 1) == QString::number(kSizes[static_cast<size_t>(entry)]),
                         qPrintable(row));
            }
            QCOMPARE(PanelText(*a.window, 1) + PanelText(*a.window, 2), panels);
        }
        // A new drop shows the archive's order, with no indicator.
        ClickHeader(list, 0);
        DropFiles(list, {a.path});
        QCOMPARE(Names(list), archiveOrder);
        QCOMPARE(list.horizontalHeader()->sortIndicatorSection(), -1);
    }

    // Sorted downwards by name, the restore still asks about the archive's
    // entries in the archive's order, and each answer goes to its entry: the
    // same files as a restore of the list in the archive's order.
    void restoreAfterSortTakesTheArchivesOrder() {
        Archive a;
        const QList<Reply> replies = {Reply::Yes, Reply::No, Reply::Yes, Reply::No, Reply::Yes};
        auto restoreInto = [&](const QString& folder, std::map<QString, QByteArray>& files) {
            for (const QString& name : kStored)
                a.box.Write(folder + "/" + name, "old");
            a.window->txtUnPack->setText(a.box.path(folder));
            ModalDriver driver(a.window.get());
            for (Reply reply : replies)
                driver.Then(reply);
            driver.Then(Reply::Ok);
            Click(a.window->cmdUnPack);
            QStringList asked;
            for (const Seen& seen : driver.seen) {
                if (seen.kind == "frmMsg")
                    asked << QDir(a.box.path(folder)).relativeFilePath(seen.text);
            }
            QCOMPARE(driver.unexpected, 0);
            QCOMPARE(asked, kStored);
            files = FilesBelow(a.box.path(folder));
        };
        std::map<QString, QByteArray> unsorted;
        restoreInto("plain", unsorted);
        ClickHeader(a.list(), 0);
        ClickHeader(a.list(), 0);
        QCOMPARE(Names(a.list()).front(), QStringLiteral("_u.txt"));
        std::map<QString, QByteArray> sorted;
        restoreInto("sorted", sorted);
        QVERIFY(sorted == unsorted);
        for (int i = 0; i < kStored.size(); ++i) {
            const QByteArray expected =
                i % 2 == 0 ? Pattern(kSizes[static_cast<size_t>(i)], i + 1) : QByteArray("old");
            QVERIFY2(sorted.at(kStored[i]) == expected, qPrintable(kStored[i]));
        }
        // The restore left the view as the user sorted it.
        QCOMPARE(Names(a.list()).front(), QStringLiteral("_u.txt"));
    }

    // The selection and the current row follow their entries through every
    // sort; a row picked in a sorted view is the entry it shows; a drag
    // restores exactly the entries selected.
    void selectionFollowsTheEntries() {
        Archive a;
        ContentsList& list = a.list();
        SelectEntries(list, {1, 3});  // _u.txt, a.txt
        const QStringList selected = {"_u.txt", "a.txt"};
        for (int column : {0, 0, 1, 1, 1}) {
            ClickHeader(list, column);
            QCOMPARE(SelectedNames(list), selected);
            QCOMPARE(list.SelectedEntries(), (std::vector<size_t>{1, 3}));
            QCOMPARE(list.currentIndex().data().toString(), QStringLiteral("a.txt"));
        }
        ClickHeader(list, 0);  // A.txt a.txt b.txt sub\C.txt _u.txt
        const QStringList dragged = a.window->lvwUnPack_DragOut();
        QStringList names;
        for (const QString& file : dragged)
            names << QFileInfo(file).fileName();
        names.sort();
        QCOMPARE(names, selected);
        for (const QString& file : dragged) {
            const int entry = static_cast<int>(kStored.indexOf(QFileInfo(file).fileName()));
            QCOMPARE(ReadAll(file), Pattern(kSizes[static_cast<size_t>(entry)], entry + 1));
        }
        // A click on the first row of the sorted view picks A.txt, entry 2.
        const QRect first = list.visualRect(list.model()->index(0, 0));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(list.SelectedEntries(), std::vector<size_t>{2});
        // The keyboard moves through the rows as shown: Down is a.txt, entry 3.
        QTest::keyClick(&list, Qt::Key_Down);
        QCOMPARE(list.SelectedEntries(), std::vector<size_t>{3});
        QTest::keyClick(&list, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(list.SelectedEntries(), (std::vector<size_t>{0, 1, 3, 4}));
    }

    // The window's title names the archive on the list; a refused drop keeps it.
    void titleNamesTheOpenArchive() {
        Archive a;
        QCOMPARE(a.window->windowTitle(), QStringLiteral("Harvelin - five.pac"));
        const QString text = a.box.Write("note.txt", "not an archive");
        {
            ModalDriver driver(a.window.get());
            driver.Then(Reply::Ok);
            DropFiles(a.list(), {text});
            QCOMPARE(driver.seen.size(), size_t(1));
        }
        QCOMPARE(a.window->windowTitle(), QStringLiteral("Harvelin - five.pac"));
        QVERIFY(QFile::copy(a.path, a.box.path("other name.pac")));
        DropFiles(a.list(), {a.box.path("other name.pac")});
        QCOMPARE(a.window->windowTitle(), QStringLiteral("Harvelin - other name.pac"));
        auto fresh = a.box.Start();
        QCOMPARE(fresh->windowTitle(), QStringLiteral("Harvelin"));
    }
};

QTEST_MAIN(ContentsOrderTest)
#include "contents_order_test.moc"
