// The pack tab through the real window: drops, the context menu, the pack
// command with its checks, questions and options, and the archive on disk.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "app_test_support.h"
#include "archive_reader.h"
#include "errors.h"
#include "options.h"
#include "platform/platform.h"
#include "platform/posix/sys_calls.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

namespace {

// The click lands 6 pixels from the left edge at mid height, on the indicator. A QCheckBox reacts
// to clicks on its indicator and caption, so QTest's default, the centre of the widget, could miss
// in a box stretched wider than its caption.
void Tick(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Builds the text a list row is compared with: name, size in bytes and base folder joined by bars,
// so "report.doc", 512 and "/x/data/" give "report.doc|512|/x/data/". The base has to end in a
// slash, which the callers append themselves.
QString SizeRow(const QString& name, qint64 size, const QString& base) {
    return name + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') + base;
}

// Names the .part files directly in the folder; subfolders are not searched. QDir::Hidden is
// needed because the listing otherwise leaves out names that begin with a dot, and a leftover of
// that kind would go unnoticed.
QStringList PartFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

// f0300.txt is found by the folder scan and gone when the drop looks at it.
std::atomic<int> g_looksAtVanishing{0};
// Replaces statx in the system call table while vanishedInsideFolderNamed runs. The post-increment
// makes the first look at f0300.txt see 0 and pass, so the scan finds the file; later looks fail
// as if it had been deleted. The counter has to be set back to 0 before each run, and it is atomic
// because the test also runs with eight threads.
int VanishAfterScan(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
    const std::string text = path;
    // The file may be named relative to dirfd or by a longer path, hence the two comparisons. The
    // counter stands after the && so that looks at other files do not move it.
    if ((text == "f0300.txt" || text.ends_with("/f0300.txt")) && g_looksAtVanishing++ > 0) {
        // statx reports its reason through errno, so the faked failure has to set it as well as
        // return -1.
        errno = ENOENT;
        return -1;
    }
    // Calls the system function directly; going through the table would lead straight back here.
    return ::statx(dirfd, path, flags, mask, out);
}

// The file of inode g_rewriteInode is rewritten in place as it is first read.
std::atomic<ino_t> g_rewriteInode{0};
// A plain string without a lock: the test sets it before the pack command starts, and the hook
// just reads it while packing runs.
std::string g_rewritePath;
// Serves twice: as the latch that lets a single read do the rewriting, and as the test's proof
// that the rewrite took place.
std::atomic<bool> g_rewritten{false};
// Holds the table's read function while the hook is installed. It has to be filled in before the
// hook goes into the table, since the hook calls it without a check.
ssize_t (*g_realRead)(int, void*, size_t) = nullptr;
// Replaces read in the system call table. The real read comes first, so the caller gets the old
// bytes and the file changes right behind it. With "old bytes" on disk, writing "NEW" at offset 0
// leaves "NEW bytes": still 9 bytes, so the size does not give the change away.
ssize_t RewriteOnFirstRead(int fd, void* buf, size_t count) {
    const ssize_t n = g_realRead(fd, buf, count);
    struct stat st {};
    // The order of the tests matters. A failed read stops at n > 0, which leaves its errno
    // untouched for the caller, and the exchange is reached just for the chosen inode. If several
    // threads get that far, one of them sees false and does the rewrite.
    if (n > 0 && ::fstat(fd, &st) == 0 && st.st_ino == g_rewriteInode &&
        !g_rewritten.exchange(true)) {
        // Opened without O_TRUNC or O_CREAT, so the inode and the length stay the same and just
        // the first three bytes change.
        const int out = ::open(g_rewritePath.c_str(), O_WRONLY);
        if (out >= 0 && ::pwrite(out, "NEW", 3, 0) != 3)
            g_rewritten = false;
        ::close(out);
    }
    // The caller gets the result of the real read, whatever the rewrite did.
    return n;
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending. A test that uses the window builds its own Sandbox
// and starts the window from it, so tests share no files. Replies to message boxes are queued on a
// ModalDriver before the action that raises them; afterwards driver.seen tells which boxes
// appeared and in which order. The two tests that swap an entry of the system call table have to
// put it back themselves.
class PackTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test runs this once before the other tests. The expected texts below are Japanese
    // literals, so the translation has to be in place before the first window is built.
    void initTestCase() { InstallJapaneseTranslation(*QCoreApplication::instance()); }

    // Checks how a drop becomes rows: a file gives one row, a folder one row for each file found
    // at any depth below it, and an empty folder none.
    void dropListsFilesAndFolders() {
        Sandbox box;
        const QString report = box.Write("data/report.doc", Pattern(512, 1));
        box.Write("data/photos/a.jpg", Pattern(10, 2));
        box.Write("data/photos/sub/b.jpg", Pattern(20, 3));
        box.MakeFolder("data/empty");
        auto window = box.Start();
        ModalDriver driver(window.get());

        DropFiles(*window->lvwPack, {report});
        // One folder is given with a trailing slash and one without; the slash must not change the
        // names listed, which still begin with "photos/".
        DropFiles(*window->lvwPack, {box.path("data/photos/"), box.path("data/empty")});
        // The base is the folder that holds the dropped item, not the dropped folder itself, which
        // is why photos stays part of the listed names.
        const QString base = box.path("data") + "/";
        QStringList rows = Rows(*window->lvwPack);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0], SizeRow("report.doc", 512, base));
        QCOMPARE(rows.mid(1), QStringList({SizeRow("photos/a.jpg", 10, base),
                                           SizeRow("photos/sub/b.jpg", 20, base)}));
        QCOMPARE(PanelText(*window, 1), QStringLiteral("ﾌｧｲﾙ数:3"));
        // The total covers both drops: 512 + 10 + 20 = 542.
        QCOMPARE(PanelText(*window, 2), QStringLiteral("合計ｻｲｽﾞ:542"));
        // The same file dropped again is listed again; the empty folder said nothing.
        DropFiles(*window->lvwPack, {report});
        QCOMPARE(Rows(*window->lvwPack).size(), 4);
        QVERIFY(driver.seen.empty());
    }

    // Names that an archive entry cannot carry. The backslash is refused because entry names use
    // it as the folder separator (see "photos\b.bin" in packWritesArchive), so a file name
    // containing one would read as a path.
    void dropRefusesUnstorableNames_data() {
        QTest::addColumn<QString>("bad");
        QTest::newRow("outside code page 932") << QStringLiteral("caf\u00e9.txt");
        QTest::newRow("yen sign") << QStringLiteral("\u00a5.txt");
        QTest::newRow("backslash in the name") << QStringLiteral("back\\slash.txt");
    }
    // The bad file is dropped between two good ones, so the result tells "stop here" apart from
    // both "refuse the whole drop" and "skip this one and go on".
    void dropRefusesUnstorableNames() {
        QFETCH(QString, bad);
        Sandbox box;
        const QString good = box.Write("good.txt", Pattern(7, 1));
        const QString badPath = box.Write(bad, Pattern(9, 2));
        const QString later = box.Write("later.txt", Pattern(11, 3));
        auto window = box.Start();
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        DropFiles(*window->lvwPack, {good, badPath, later});
        // What came before stays; the unusable file and the rest of the drop are not added.
        QCOMPARE(Rows(*window->lvwPack), QStringList({SizeRow("good.txt", 7, box.path() + "/")}));
        QCOMPARE(driver.seen.size(), size_t(1));
        // The refusal names the file on a line of its own.
        QCOMPARE(driver.seen[0].text,
                 QStringLiteral("ドロップできないファイルが含まれています。\n") + badPath);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Harvelin"));
        QCOMPARE(driver.seen[0].icon, QMessageBox::Warning);
        // The count has to be brought up to date even though the drop was broken off, or the panel
        // would disagree with the one row listed.
        QCOMPARE(PanelText(*window, 1), QStringLiteral("ﾌｧｲﾙ数:1"));
        // The refusal leaves the drop early, and this checks that the wait cursor does not stay
        // behind on that path.
        QVERIFY(window->cursor().shape() != Qt::WaitCursor);
    }

    // Only local files are taken: a drop holding any other link is ignored.
    void nonLocalDropIgnored() {
        // The events are built by hand here instead of through DropFiles, because the test has to
        // read whether each one was accepted.
        Sandbox box;
        const QString local = box.Write("a.txt", Pattern(5, 1));
        auto window = box.Start();
        ModalDriver driver(window.get());
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(local), QUrl("https://example.com/b.txt")});
        QWidget* viewport = window->lvwPack->viewport();
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        // In a real drag a refused enter means that no drop follows. The drop event below is sent
        // all the same, to check that the drop handler does not take the local half of a mixed
        // list by itself.
        QVERIFY(!enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        QCOMPARE(window->lvwPack->topLevelItemCount(), 0);
        QVERIFY(driver.seen.empty());
    }

    // The lists only read what is dropped: a drop offered as a move (Shift held)
    // is taken as a copy, so the file manager never deletes the originals.
    void dropTakenAsCopy() {
        // Both lists are checked for enter and move events, and the pack list for the drop as
        // well. The unpack list has to come last in the loop, because its turn ends in a break.
        Sandbox box;
        const QString file = box.Write("a.txt", Pattern(5, 1));
        auto window = box.Start();
        for (QAbstractItemView* list : {static_cast<QAbstractItemView*>(window->lvwPack),
                                        static_cast<QAbstractItemView*>(window->lvwUnPack)}) {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(file)});
            QWidget* viewport = list->viewport();
            const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
            QDragEnterEvent enter(QPoint(10, 10), offered, &mime, Qt::LeftButton,
                                  Qt::ShiftModifier);
            // Checks the test's own setup: with Shift held and both actions offered, Qt proposes a
            // move. Without that, the copy seen further down would prove nothing.
            QCOMPARE(enter.proposedAction(), Qt::MoveAction);
            QCoreApplication::sendEvent(viewport, &enter);
            QVERIFY(enter.isAccepted());
            QCOMPARE(enter.dropAction(), Qt::CopyAction);
            // Move events are answered separately from the enter event during a drag, so a handler
            // that turned the action into a copy just on enter would fail here.
            QDragMoveEvent move(QPoint(12, 12), offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
            QCoreApplication::sendEvent(viewport, &move);
            QVERIFY(move.isAccepted());
            QCOMPARE(move.dropAction(), Qt::CopyAction);
            if (list == static_cast<QAbstractItemView*>(window->lvwUnPack)) {
                // The drop itself refuses the text file; only the action is looked at here.
                break;
            }
            QDropEvent drop(QPointF(12, 12), offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
            QCoreApplication::sendEvent(viewport, &drop);
            QVERIFY(drop.isAccepted());
            // This is the action reported back to the source of the drag. A source that is told
            // "move" may delete its originals, so copy has to hold up to the end.
            QCOMPARE(drop.dropAction(), Qt::CopyAction);
            QCOMPARE(list->model()->rowCount(), 1);
        }
        // A source that offers nothing but a move gets no drop.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file)});
        // With copy missing from the offer there is no action the list could take, so it has to
        // refuse instead of falling back to the move.
        QDragEnterEvent moveOnly(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton,
                                 Qt::NoModifier);
        QCoreApplication::sendEvent(window->lvwPack->viewport(), &moveOnly);
        QVERIFY(!moveOnly.isAccepted());
        QVERIFY(QFile::exists(file));
    }

    // Inside a dropped folder the scan reports the name itself and goes on.
    void unstorableNameInsideFolder() {
        // Differs from dropRefusesUnstorableNames in where the bad name lies. Dropped directly, it
        // ends the drop; met by the scan of a dropped folder, it raises error 52 with its path,
        // and later.txt is still added.
        Sandbox box;
        const QString good = box.Write("good.txt", Pattern(7, 1));
        box.Write(QStringLiteral("dir/caf\u00e9.txt"), Pattern(9, 2));
        const QString later = box.Write("later.txt", Pattern(11, 3));
        auto window = box.Start();
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        DropFiles(*window->lvwPack, {good, box.path("dir"), later});
        // These are good.txt and later.txt; dir adds no row, since its one file was refused.
        QCOMPARE(Rows(*window->lvwPack).size(), 2);
        QCOMPARE(window->lvwPack->topLevelItem(1)->text(0), QStringLiteral("later.txt"));
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].text, QStringLiteral("エラーっス\n[52]\n") +
                                          QString::fromStdString(ErrorDescription(52)) + "\n" +
                                          box.path(QStringLiteral("dir/caf\u00e9.txt")));
    }

    // A file gone between the file manager's drag and the drop names itself.
    void vanishedFileNamed() {
        // The path gone.txt is never created, which looks to the drop like a file deleted during
        // the drag. The same good file stands before and after it, so one row instead of two shows
        // that the drop stopped there.
        Sandbox box;
        const QString good = box.Write("good.txt", Pattern(7, 1));
        auto window = box.Start();
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        DropFiles(*window->lvwPack, {good, box.path("gone.txt"), good});
        QCOMPARE(Rows(*window->lvwPack).size(), 1);
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(
            driver.seen[0].text,
            QStringLiteral("ドロップできないファイルが含まれています。\n") + box.path("gone.txt"));
    }

    // A dropped folder's files are looked at in one batch; the items before
    // the first that cannot be taken are listed, and the refusal names it.
    void vanishedInsideFolderNamed_data() {
        // The rows listed and the file named have to be the same for both thread counts, whatever
        // order the threads finish in.
        QTest::addColumn<int>("threads");
        QTest::newRow("1 thread") << 1;
        QTest::newRow("8 threads") << 8;
    }
    // The statx hook lets the scan find f0300.txt and then reports it gone when the batch looks at
    // it. This needs a file that disappears at an exact moment, which deleting it from the test
    // could not time reliably.
    void vanishedInsideFolderNamed() {
        QFETCH(int, threads);
        Sandbox box;
        const QString first = box.Write("first.txt", Pattern(7, 1));
        // Four digits with leading zeros make name order equal number order, so f0300.txt comes
        // right after f0299.txt. The sizes i % 50 differ between neighbours, which lets a row
        // carrying another file's size be noticed.
        for (int i = 0; i < 600; ++i)
            box.Write(QStringLiteral("many/f%1.txt").arg(i, 4, 10, QLatin1Char('0')),
                      Pattern(i % 50, 2));
        const QString later = box.Write("later.txt", Pattern(11, 3));
        auto window = box.Start();
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        window->SetRunOptions(RunOptions{.threads = threads});
        // Static state outlives a data row: without the reset the second run would start above 0
        // and the scan itself would already miss the file.
        g_looksAtVanishing = 0;
        auto& table = platform::SysCalls();
        const auto savedStatx = table.statx;
        table.statx = VanishAfterScan;
        DropFiles(*window->lvwPack, {first, box.path("many"), later});
        // Put back before the first QCOMPARE. A failing QCOMPARE returns from the test at once,
        // and the hook would then stay in the table for the tests that follow.
        table.statx = savedStatx;
        const QStringList rows = Rows(*window->lvwPack);
        // first.txt plus f0000.txt to f0299.txt make 1 + 300 = 301 rows; later.txt comes after the
        // refusal and is missing.
        QCOMPARE(rows.size(), 301);
        // first.txt takes row 0, so file number n stands in row n + 1: row 299 holds f0298.txt
        // with 298 % 50 = 48 bytes, and row 300 holds f0299.txt with 49.
        QCOMPARE(rows[299], SizeRow("many/f0298.txt", 298 % 50, box.path() + "/"));
        QCOMPARE(rows[300], SizeRow("many/f0299.txt", 299 % 50, box.path() + "/"));
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].text,
                 QStringLiteral("ドロップできないファイルが含まれています。\n") +
                     box.path("many/f0300.txt"));
        QCOMPARE(PanelText(*window, 1), QStringLiteral("ﾌｧｲﾙ数:301"));
    }

    // A dropped folder lists its files folder by folder in name order,
    // whatever order the file system keeps them in.
    void folderListedInNameOrder() {
        // The files are created out of order, so a listing in creation order would fail.
        Sandbox box;
        const QStringList names = {"f0985.txt", "f0292.txt", "秋/紅葉.jpg", "夏.jpg",
                                   "b.txt",     "A.txt",     "B1.txt",      "a2.txt"};
        for (const QString& name : names)
            box.Write("photos/" + name, Pattern(3, 1));
        auto window = box.Start();
        DropFiles(*window->lvwPack, {box.path("photos")});
        QStringList listed;
        for (int i = 0; i < window->lvwPack->topLevelItemCount(); ++i)
            listed << window->lvwPack->topLevelItem(i)->text(0);
        // Letter case does not count: by plain character values B1.txt would stand before a2.txt.
        // Where the letters are equal the next character decides, and a full stop sorts before a
        // digit, so A.txt precedes a2.txt and b.txt precedes B1.txt. The subfolder's file follows
        // the files of photos itself.
        QCOMPARE(listed, QStringList({"photos/A.txt", "photos/a2.txt", "photos/b.txt",
                                      "photos/B1.txt", "photos/f0292.txt", "photos/f0985.txt",
                                      "photos/夏.jpg", "photos/秋/紅葉.jpg"}));
    }

    // One file still fits a signed 32-bit number, but the sum of three does not fit even an
    // unsigned one, so a total kept in 32 bits would show up here.
    void totalsBeyond32Bits() {
        Sandbox box;
        // Sparse files, each as large as a block can hold: the sizes are
        // real, the disk holds nothing.
        QStringList paths;
        for (const char* name : {"big1.bin", "big2.bin", "big3.bin"}) {
            QFile file(box.path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The shift has to be done in 64 bits, as 2 << 30 does not fit an int. Less one byte
            // it is 2147483647, the largest size the list accepts; tooLargeFileIsRefusedWhenAdded
            // takes the next byte.
            QVERIFY(file.resize((qint64(2) << 30) - 1));
            paths << box.path(name);
        }
        auto window = box.Start();
        DropFiles(*window->lvwPack, paths);
        QCOMPARE(window->lvwPack->topLevelItem(0)->text(1), QStringLiteral("2147483647"));
        // 3 x 2147483647 = 6442450941. The panel groups the digits with commas, while the size
        // column above shows them plain.
        QCOMPARE(PanelText(*window, 2), QStringLiteral("合計ｻｲｽﾞ:6,442,450,941"));
    }

    // Letters name files: a drop of "a,a,b" lists a, a, b.
    void menuCommands_data() {
        // The selection columns hold one character for each row, '1' for selected, so "101" over
        // a,b,c selects a and c. The item column is the number at the end of the action's object
        // name, which counts separators too: 1 select all, 2 invert, 4 unregister, 6 remove
        // duplicates.
        QTest::addColumn<QString>("drops");
        QTest::addColumn<QString>("selectedBefore");
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("reply");  // -1 no question expected, 0 No, 1 Yes
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("selectedAfter");
        QTest::addColumn<bool>("totalsRewritten");
        QTest::newRow("select all") << "a,b,c"
                                    << "010" << 1 << -1 << ""
                                    << "a,b,c"
                                    << "111" << false;
        QTest::newRow("invert") << "a,b,c"
                                << "101" << 2 << -1 << ""
                                << "a,b,c"
                                << "010" << false;
        // a and c are selected, so the question counts 2. Only b remains, and it does not take
        // over the selection, hence "0".
        QTest::newRow("unregister, Yes")
            << "a,b,c"
            << "101" << 4 << 1
            << "現在 2個のファイルが選択されています。\n選択されたファイルの登録を解除しますか？"
            << "b"
            << "0" << true;
        // Answering No leaves the rows and the selection alone, but the totals are still written
        // again.
        QTest::newRow("unregister, No")
            << "a,b,c"
            << "010" << 4 << 0
            << "現在 1個のファイルが選択されています。\n選択されたファイルの登録を解除しますか？"
            << "a,b,c"
            << "010" << true;
        // With nothing selected no question is asked, yet the totals are rewritten, unlike in the
        // empty list further down.
        QTest::newRow("unregister, nothing selected") << "a,b"
                                                      << "00" << 4 << -1 << ""
                                                      << "a,b"
                                                      << "00" << true;
        QTest::newRow("duplicates, a run of three") << "a,a,a"
                                                    << "000" << 6 << -1 << ""
                                                    << "a"
                                                    << "0" << true;
        QTest::newRow("duplicates, not neighbours") << "a,b,a"
                                                    << "000" << 6 << -1 << ""
                                                    << "a,b,a"
                                                    << "000" << true;
        // Only neighbours are compared, so each run shrinks to one: a,a,b,b,a becomes a,b,a. The
        // last a stays because b stands between it and the first.
        QTest::newRow("duplicates, two runs") << "a,a,b,b,a"
                                              << "00000" << 6 << -1 << ""
                                              << "a,b,a"
                                              << "000" << true;
        // A single item has no neighbour to compare with, and the command ends without touching
        // the totals.
        QTest::newRow("duplicates, one item") << "a"
                                              << "0" << 6 << -1 << ""
                                              << "a"
                                              << "0" << false;
        QTest::newRow("empty list, select all") << ""
                                                << "" << 1 << -1 << ""
                                                << ""
                                                << "" << false;
        QTest::newRow("empty list, unregister") << ""
                                                << "" << 4 << -1 << ""
                                                << ""
                                                << "" << false;
    }
    // Builds the list from letters, sets the selection, runs one command from the context menu and
    // compares rows, selection, question and totals with the data row.
    void menuCommands() {
        QFETCH(QString, drops);
        QFETCH(QString, selectedBefore);
        QFETCH(int, item);
        QFETCH(int, reply);
        QFETCH(QString, question);
        QFETCH(QString, after);
        QFETCH(QString, selectedAfter);
        QFETCH(bool, totalsRewritten);
        Sandbox box;
        auto window = box.Start();
        // Without SkipEmptyParts an empty string would split into one empty part, and letter[0]
        // would be read from it.
        for (const QString& letter : drops.split(',', Qt::SkipEmptyParts)) {
            // One drop for each letter. A repeated letter writes the same file again with the same
            // bytes and lists it once more, which is how the duplicates come about.
            DropFiles(*window->lvwPack,
                      {box.Write(letter + ".txt", Pattern(10, letter[0].unicode()))});
        }
        QTreeWidget* list = window->lvwPack;
        for (int i = 0; i < selectedBefore.size(); ++i) {
            list->topLevelItem(i)->setSelected(selectedBefore[i] == '1');
        }
        // Marks the panel that PanelText reads as number 1. If the command rewrites the totals the
        // mark is gone, otherwise it is still there at the end. It has to come after the drops,
        // which write the totals themselves.
        window->staPanel[0]->setText("unchanged");
        ModalDriver driver(window.get());
        if (reply >= 0)
            driver.Then(reply == 1 ? Reply::Yes : Reply::No);

        RightPressWithMenu(*window, [&](QMenu& menu) {
            QCOMPARE(menu.objectName(), QStringLiteral("mnuPack"));
            QCOMPARE(menu.title(), QStringLiteral("編集"));
            // Four commands and two separators.
            QCOMPARE(menu.actions().size(), 6);
            ClickMenuItem(menu, QStringLiteral("mnuPackKill%1").arg(item));
        });

        QStringList names;
        QString selected;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            // Cuts off ".txt", which leaves the letter the data row uses.
            names << list->topLevelItem(i)->text(0).chopped(4);
            selected += list->topLevelItem(i)->isSelected() ? '1' : '0';
        }
        QCOMPARE(names.join(','), after);
        QCOMPARE(selected, selectedAfter);
        QCOMPARE(driver.seen.size(), size_t(reply >= 0 ? 1 : 0));
        if (reply >= 0) {
            QCOMPARE(driver.seen[0].text, question);
            QCOMPARE(driver.seen[0].icon, QMessageBox::Question);
            QCOMPARE(driver.seen[0].title, QStringLiteral("Harvelin"));
        }
        QCOMPARE(PanelText(*window, 1), totalsRewritten
                                            ? QStringLiteral("ﾌｧｲﾙ数:%1").arg(names.size())
                                            : QStringLiteral("unchanged"));
        QCOMPARE(driver.unexpected, 0);
    }

    // Fixes the order the item numbers in menuCommands rely on: counted from 1 with the separators
    // included, unregistering is the fourth entry and removing duplicates the sixth.
    void menuItemCaptions() {
        Sandbox box;
        auto window = box.Start();
        QStringList captions;
        for (QAction* action : window->mnuPack->actions()) {
            captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        QCOMPARE(captions, QStringList({"全て選択(&A)", "選択の反転(&I)", "-", "登録解除(&D)", "-",
                                        "重複削除"}));
        QVERIFY(window->menuBar()->actions().isEmpty());  // never in the menu bar
    }

    // Options 0, 2, 3 and the cipher with and without a password.
    void packWritesArchive_data() {
        // The expected flags are a sum: 1 for the cipher and 2 for the write times, so both ticked
        // give 3.
        QTest::addColumn<bool>("cipher");
        QTest::addColumn<bool>("times");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("flags");
        QTest::newRow("options 0") << false << false << "" << 0;
        // A password left in the box must not switch the cipher on; the tick box alone decides.
        QTest::newRow("options 0, password typed but cipher off")
            << false << false << "secret" << 0;
        QTest::newRow("options 2") << false << true << "" << 2;
        QTest::newRow("options 1, default key") << true << false << "" << 1;
        QTest::newRow("options 1, password") << true << false << "secret" << 1;
        QTest::newRow("options 3, password") << true << true << "パス" << 3;
    }
    // Packs two files through the window, then reads the archive's directory and extracts it
    // again, so that both the stored form and the round trip are checked.
    void packWritesArchive() {
        QFETCH(bool, cipher);
        QFETCH(bool, times);
        QFETCH(QString, typed);
        QFETCH(int, flags);
        Sandbox box;
        const QByteArray a = Pattern(100, 1);
        const QByteArray b = Pattern(3000, 2);
        box.Write("src/a.txt", a);
        box.Write("src/photos/b.bin", b);
        auto window = box.Start();
        DropFiles(*window->lvwPack, {box.path("src/a.txt"), box.path("src/photos")});
        if (cipher)
            Tick(window->chkCipher);
        // isHidden() tells whether the box itself was hidden, whereas isVisible() would also
        // depend on the windows around it. The password box shows exactly when the cipher is
        // ticked.
        QCOMPARE(window->txtCipherPass->isHidden(), !cipher);
        // setText works on a hidden box too, which is how the row with a password but no cipher
        // gets its text in.
        if (!typed.isEmpty())
            window->txtCipherPass->setText(typed);
        if (times)
            Tick(window->chkTime);
        const QString target = box.path("out.pac");
        // Typed over the name suggested beside the files, as a user types over it.
        QTest::keyClick(window->txtPack_Save, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(window->txtPack_Save, target);
        const QStringList rowsBefore = Rows(*window->lvwPack);

        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        Click(window->cmdPack);

        // One box and no more: the target is new, so no question about replacing it may come up.
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].text, QStringLiteral("結合が成功しました。"));
        QCOMPARE(driver.seen[0].icon, QMessageBox::NoIcon);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Harvelin"));
        // Packing leaves the list as it was, ready for another run, with the progress bar back at
        // 0 and the window enabled again.
        QCOMPARE(Rows(*window->lvwPack), rowsBefore);
        QCOMPARE(window->prgProgress->value(), 0);
        QVERIFY(window->centralWidget()->isEnabled());

        platform::File file;
        ArchiveDirectory directory;
        Error error;
        QCOMPARE(int(ReadArchiveDirectory(target.toStdString(), file, directory, error)),
                 int(DirectoryStatus::Ok));
        file.Close();
        QCOMPARE(directory.header.OptionFlags, flags);
        QCOMPARE(directory.entries.size(), size_t(2));
        QCOMPARE(QString::fromStdString(directory.entries[0].name), QStringLiteral("a.txt"));
        // Entry names keep the path below the folder that holds the dropped item, with a backslash
        // between the parts.
        QCOMPARE(QString::fromStdString(directory.entries[1].name),
                 QStringLiteral("photos\\b.bin"));
        // The time field is zero unless the option was ticked, so a non-zero value has to match
        // the times column exactly.
        QCOMPARE(directory.entries[0].lastWriteTime != 0, times);

        const QByteArray raw = ReadAll(target);
        // Without the cipher the 3000 bytes of b.bin stand in the archive unchanged and in one
        // piece; with it they must not be found. A pattern of that length will not turn up by
        // chance.
        QCOMPARE(raw.contains(b), !cipher);
        // A password typed while the cipher was off had no effect on the archive, so none is given
        // for extracting.
        const std::string password = cipher ? typed.toStdString() : std::string();
        box.MakeFolder("back");
        QCOMPARE(ExtractQuietly(target.toStdString(), box.spath("back"), password), 1);
        QCOMPARE(ReadAll(box.path("back/a.txt")), a);
        QCOMPARE(ReadAll(box.path("back/photos/b.bin")), b);
    }

    // The missing source is paired with Yes alone, because No ends the command before the sources
    // matter. The test that uses these rows stands further down, after failedWriteKeepsOldArchive.
    void existingTarget_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("sourceMissing");
        QTest::newRow("No keeps the old file") << false << false;
        QTest::newRow("Yes replaces it") << true << false;
        QTest::newRow("Yes with a missing source keeps it") << true << true;
    }

    // A file of 2 GiB or more is refused as it is added, with the box the
    // pack command shows for it, naming the file; the drop stops there as
    // at any refusal. Given on the command line, the same.
    void tooLargeFileIsRefusedWhenAdded_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("dropped") << "drop";
        QTest::newRow("in a dropped folder") << "folder";
        QTest::newRow("given to the program") << "open";
    }
    // The three ways of adding files get the same three files in the same order, with the large
    // one in the middle, so each has to end with a.txt listed and c.txt left out.
    void tooLargeFileIsRefusedWhenAdded() {
        QFETCH(QString, how);
        Sandbox box;
        const QString small = box.Write("dir/a.txt", "a");
        QFile big(box.path("dir/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // 2147483648 bytes, one more than the largest size totalsBeyond32Bits gets into the list.
        // The file is sparse and takes next to no disk space.
        QVERIFY(big.resize(qint64(2) << 30));
        big.close();
        box.Write("dir/c.txt", "c");
        auto window = box.Start();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        if (how == "drop")
            DropFiles(*window->lvwPack, {small, big.fileName(), box.path("dir/c.txt")});
        else if (how == "folder")
            DropFiles(*window->lvwPack, {box.path("dir")});
        else
            window->OpenPaths({small, big.fileName(), box.path("dir/c.txt")});
        QCOMPARE(driver.unexpected, 0);
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].title, QStringLiteral("エラー番号 6"));
        QVERIFY2(driver.seen[0].text.contains(QStringLiteral("大きすぎます")) &&
                     driver.seen[0].text.contains(big.fileName()),
                 qPrintable(driver.seen[0].text));
        QCOMPARE(driver.seen[0].icon, QMessageBox::Warning);
        // The files before it stay; the folder's are in name order, a.txt first.
        QCOMPARE(Rows(*window->lvwPack),
                 QStringList({how == "folder" ? "dir/a.txt|1|" + box.path() + "/"
                                              : "a.txt|1|" + box.path("dir") + "/"}));
    }

    // The writer's own failure (here a source grown to 2 GiB after it was
    // added) is reported by the writer and the command, and the old archive
    // survives it.
    void failedWriteKeepsOldArchive() {
        // The file is one byte long when dropped and so passes the size check made on adding; it
        // grows afterwards, which leaves the writer as the one to find it too large.
        Sandbox box;
        box.Write("big.bin", "x");
        const QByteArray old = "the old archive";
        const QString target = box.Write("old.pac", old);
        auto window = box.Start();
        DropFiles(*window->lvwPack, {box.path("big.bin")});
        QFile big(box.path("big.bin"));
        // ReadWrite opens the file without emptying it, and resize then extends it with a hole.
        QVERIFY(big.open(QIODevice::ReadWrite));
        QVERIFY(big.resize(qint64(2) << 30));
        big.close();
        window->txtPack_Save->setText(target);
        ModalDriver driver(window.get());
        // Three boxes in this order: the question about replacing old.pac, the writer's error, and
        // the command's own report of failure.
        driver.Then(Reply::Yes).Then(Reply::Ok).Then(Reply::Ok);
        Click(window->cmdPack);
        QCOMPARE(driver.seen.size(), size_t(3));
        QCOMPARE(driver.seen[1].title, QStringLiteral("エラー番号 6"));
        QCOMPARE(driver.seen[2].text, QStringLiteral("結合が失敗しました。"));
        QCOMPARE(driver.seen[2].icon, QMessageBox::Warning);
        QCOMPARE(ReadAll(target), old);
        // An unfinished archive must not stay beside the old one after the failure.
        QVERIFY(PartFiles(box.path()).isEmpty());
        QVERIFY(window->centralWidget()->isEnabled());
        QVERIFY(window->cursor().shape() != Qt::WaitCursor);
    }
    // Packs over an existing file and checks that its bytes change in one case alone: the answer
    // was Yes and the source is still there.
    void existingTarget() {
        QFETCH(bool, yes);
        QFETCH(bool, sourceMissing);
        Sandbox box;
        const QString source = box.Write("a.txt", Pattern(40, 1));
        const QByteArray old = "the old archive";
        const QString target = box.Write("old.pac", old);
        auto window = box.Start();
        DropFiles(*window->lvwPack, {source});
        window->txtPack_Save->setText(target);
        if (sourceMissing)
            QFile::remove(source);

        ModalDriver driver(window.get());
        driver.Then(yes ? Reply::Yes : Reply::No);
        if (yes)
            driver.Then(Reply::Ok);
        Click(window->cmdPack);

        // The question comes first even when a source is missing; the missing file is reported
        // after the answer Yes.
        QCOMPARE(driver.seen[0].text,
                 target + QStringLiteral(" は既に存在しています。\n置き換えますか？"));
        QCOMPARE(driver.seen[0].icon, QMessageBox::Question);
        QCOMPARE(driver.seen.size(), size_t(yes ? 2 : 1));
        if (!yes || sourceMissing) {
            QCOMPARE(ReadAll(target), old);
        } else {
            QCOMPARE(driver.seen[1].text, QStringLiteral("結合が成功しました。"));
            // The first four bytes are enough to tell the new archive from the old text, which
            // begins with "the".
            QVERIFY(ReadAll(target).startsWith("pack"));
        }
        if (sourceMissing) {
            QCOMPARE(driver.seen[1].text, QStringLiteral("下記ファイルが存在しません\n") + source);
            QCOMPARE(driver.seen[1].icon, QMessageBox::Warning);
        }
        QVERIFY(PartFiles(box.path()).isEmpty());
        QCOMPARE(driver.unexpected, 0);
    }

    // Checks that stop the command; nothing is written and no old file is lost.
    void packRefusals_data() {
        // The sandbox's paths are not known while the rows are built, so the texts carry marks
        // such as {a} or {target}, which the test replaces with real paths.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("expected");  // title, text of the last box
        QTest::newRow("empty list, existing target")
            << "empty" << QStringList({"Harvelin", "ファイルが登録されていません。"});
        QTest::newRow("blank target")
            << "blank" << QStringList({"Harvelin", "保存先ファイル名が指定されていません。"});
        // The checks name the folder or the target they refuse, with the system's reason.
        QTest::newRow("target folder missing")
            << "nofolder"
            << QStringList({"[76]", QString::fromStdString(ErrorDescription(76)) +
                                        "\n{folder}: No such file or directory"});
        QTest::newRow("no inode left in the target's folder")
            << "full"
            << QStringList({"[61]", QString::fromStdString(ErrorDescription(61)) +
                                        "\n{full}: No space left on device"});
        QTest::newRow("a folder at the target")
            << "folder"
            << QStringList({"[75]", QString::fromStdString(ErrorDescription(75)) +
                                        "\n{target}: Is a directory"});
        QTest::newRow("a name too long")
            << "long"
            << QStringList({"[52]", QString::fromStdString(ErrorDescription(52)) +
                                        "\n{target}: File name too long"});
        QTest::newRow("a read-only file to be replaced")
            << "readonly"
            << QStringList({"[75]", QString::fromStdString(ErrorDescription(75)) +
                                        "\n{target}: read-only file"});
        QTest::newRow("two sources missing, the first named")
            << "missing" << QStringList({"Harvelin", "下記ファイルが存在しません\n{a}"});
        // old.pac is there, yet as a source that is also the target it is refused with the same
        // text as a missing one. Its old content has to survive this too.
        QTest::newRow("target among the sources")
            << "self" << QStringList({"Harvelin", "下記ファイルが存在しません\n{old}"});
    }
    // Each setup spoils one condition of an otherwise good pack command. The checks at the end are
    // shared: the last box is the expected refusal, and no file was created, replaced or left half
    // written.
    void packRefusals() {
        QFETCH(QString, setup);
        QFETCH(QStringList, expected);
        Sandbox box;
        const QString a = box.Write("a.txt", Pattern(40, 1));
        const QString b = box.Write("b.txt", Pattern(50, 2));
        const QByteArray old = "the old archive";
        const QString oldPath = box.Write("old.pac", old);
        auto window = box.Start();
        ModalDriver driver(window.get());
        QString target = box.path("new.pac");
        if (setup != "empty")
            DropFiles(*window->lvwPack, {a, b});
        // The target exists, but no Yes is queued: an empty list has to be refused before the
        // question about replacing is asked.
        if (setup == "empty")
            target = oldPath;
        // Spaces alone count as no name.
        if (setup == "blank")
            target = "   ";
        if (setup == "nofolder")
            target = box.path("nowhere/new.pac");
        // A small tmpfs whose inodes are all taken (root folder and two files).
        struct Unmount {
            std::string at;
            // Runs on each way out of the test, including the early return of a failed check. As
            // full is declared after box, it is destroyed first, so the file system is gone before
            // the sandbox is. An empty path means nothing was mounted.
            ~Unmount() {
                if (!at.empty())
                    (void)std::system(("umount '" + at + "'").c_str());
            }
        } full;
        if (setup == "full") {
            const std::string at = box.MakeFolder("full").toStdString();
            // Mounting needs root, and the || keeps the command from being tried without it. If it
            // cannot be done, this row is skipped instead of failing.
            if (::geteuid() != 0 ||
                std::system(("mount -t tmpfs -o size=1m,nr_inodes=3 none '" + at + "'").c_str()) !=
                    0) {
                QSKIP("no small file system can be mounted here");
            }
            // Set after the mount has succeeded, so the destructor does not try to unmount a plain
            // folder.
            full.at = at;
            // nr_inodes=3 is used up by the root folder and these two files (1 + 2 = 3), so no
            // further file can be created although there is free space.
            box.Write("full/1", "");
            box.Write("full/2", "");
            target = box.path("full/new.pac");
        }
        if (setup == "folder")
            target = box.MakeFolder("folder.pac");
        // 300 characters plus ".pac" make a name of 304, beyond the 255 bytes that common Linux
        // file systems allow.
        if (setup == "long")
            target = box.path(QString(300, QLatin1Char('x')) + ".pac");
        if (setup == "readonly") {
            target = oldPath;
            QVERIFY(QFile::setPermissions(oldPath, QFileDevice::ReadOwner));
            driver.Then(Reply::Yes);  // replace it?
        }
        // Both sources are gone, but the box names a.txt alone, the first in the list.
        if (setup == "missing") {
            QFile::remove(a);
            QFile::remove(b);
        }
        if (setup == "self") {
            DropFiles(*window->lvwPack, {oldPath});
            target = oldPath;
            driver.Then(Reply::Yes);  // replace it?
        }
        // Replies are queued in the order the boxes come: the Yes of the setups that ask about
        // replacing was added above, and this Ok answers the refusal that ends the command.
        driver.Then(Reply::Ok);
        window->txtPack_Save->setText(target);
        Click(window->cmdPack);

        QVERIFY(!driver.seen.empty());
        // Two setups show the question about replacing first, so the refusal is looked for in the
        // last box and not in the first.
        const Seen& last = driver.seen.back();
        QCOMPARE(last.title, expected[0]);
        QString text = expected[1];
        text.replace("{a}", a).replace("{old}", oldPath).replace("{target}", target);
        text.replace("{folder}", box.path("nowhere")).replace("{full}", box.path("full"));
        QCOMPARE(last.text, text);
        QCOMPARE(last.icon, QMessageBox::Warning);
        QCOMPARE(driver.unexpected, 0);
        QVERIFY(driver.finished());
        // Checked for each setup, including those that aim at another target.
        QCOMPARE(ReadAll(oldPath), old);
        QVERIFY(!QFile::exists(box.path("new.pac")));
        // A missing target folder is reported and must not be created on the way.
        QVERIFY(!QFile::exists(box.path("nowhere")));
        QVERIFY(PartFiles(box.path()).isEmpty());
    }

    // A window kept on top could cover its own message box, so the hint has to be off while the
    // box shows and back on once it closes.
    void topMostOffWhileResultShown() {
        Sandbox box;
        // Written before box.Start(), so the setting is there when the window starts; the check
        // after the start confirms that it took effect.
        box.Write("Setting.ini", "[Option]\r\nTopMost=1\r\n");
        const QString source = box.Write("a.txt", Pattern(40, 1));
        auto window = box.Start();
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        DropFiles(*window->lvwPack, {source});
        window->txtPack_Save->setText(box.path("out.pac"));
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        Click(window->cmdPack);
        QCOMPARE(driver.seen.size(), size_t(1));
        QVERIFY(!driver.seen[0].mainTopMost);
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }

    // Opens the dialog three times: cancel, confirm, cancel. A cancelled dialog puts back the last
    // confirmed name and not the text in the box, so the first cancel empties the box and the last
    // one replaces "edited" with the chosen path.
    void saveDialog() {
        Sandbox box;
        auto window = box.Start();
        window->txtPack_Save->setText("typed before");
        const QString chosen = box.path("chosen");
        QStringList filters;
        // Starts with a value the dialog would not give, so the comparison with an empty suffix
        // also shows that the callback ran.
        QString suffix = "unset";
        ModalDriver driver(window.get());
        driver.ThenFileDialog([&](QFileDialog& dialog) {
            filters = dialog.nameFilters();
            suffix = dialog.defaultSuffix();
            dialog.reject();
        });
        driver.ThenFileDialog([&](QFileDialog& dialog) {
            // Typed into the dialog's name box, as a user does.
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // Inside a lambda QVERIFY returns from the lambda alone. The dialog would then not be
            // accepted here, but the null pointer is not used.
            QVERIFY(name != nullptr);
            name->setText(chosen);
            // QFileDialog::accept is protected, so it cannot be called from here directly; as a
            // slot it can be reached by name.
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        driver.ThenFileDialog([](QFileDialog& dialog) { dialog.reject(); });

        Click(window->cmdPack_Save);  // cancelled at its first use: the box empties
        QCOMPARE(window->txtPack_Save->text(), QString());
        QCOMPARE(filters, QStringList({"*.pacファイル(*.pac)", "すべてのファイル(*)"}));
        QCOMPARE(suffix, QString());
        Click(window->cmdPack_Save);  // confirmed: exactly what was chosen, no extension added
        QCOMPARE(window->txtPack_Save->text(), chosen);
        window->txtPack_Save->setText("edited");
        Click(window->cmdPack_Save);  // cancelled: the last confirmed name comes back
        QCOMPARE(window->txtPack_Save->text(), chosen);
        QVERIFY(driver.finished());
    }

    // A source rewritten while it is packed is named in the result box; the
    // archive is written whole, on one thread or eight.
    void aSourceRewrittenWhilePackedIsNamedInTheResultBox_data() {
        QTest::addColumn<int>("threads");
        QTest::newRow("1 thread") << 1;
        QTest::newRow("8 threads") << 8;
    }
    // The read hook changes a.txt right after its first bytes were read. The command still has to
    // succeed and name that file, while b.txt, left alone, is not mentioned.
    void aSourceRewrittenWhilePackedIsNamedInTheResultBox() {
        QFETCH(int, threads);
        Sandbox box;
        const QString a = box.Write("src/a.txt", "old bytes");
        box.Write("src/b.txt", Pattern(3000, 2));
        // An old write time, so the rewrite shows whatever the clock's grain.
        const struct timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, a.toLocal8Bit().constData(), old, 0), 0);
        auto window = box.Start();
        DropFiles(*window->lvwPack, {box.path("src")});
        const QString target = box.path("out.pac");
        // Typed over the name suggested beside the files, as a user types over it.
        QTest::keyClick(window->txtPack_Save, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(window->txtPack_Save, target);

        struct stat st {};
        QCOMPARE(::stat(a.toLocal8Bit().constData(), &st), 0);
        // The inode, the path and the real read function have to be in place before the hook
        // enters the table, as the first read may come from any thread once packing starts.
        g_rewriteInode = st.st_ino;
        g_rewritePath = a.toStdString();
        g_rewritten = false;
        auto& table = platform::SysCalls();
        g_realRead = table.read;
        table.read = RewriteOnFirstRead;
        window->SetRunOptions(RunOptions{.threads = threads});
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        Click(window->cmdPack);
        // Put back before the checks, for a failing one would leave the test with the hook still
        // installed.
        table.read = g_realRead;
        // Without this, a hook that never fired would look like a fault in the window's report.
        QVERIFY(g_rewritten.load());

        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].text,
                 QStringLiteral("結合が成功しました。\n結合中に変更されたファイルがあります"
                                "（格納された内容は変更の前後が混ざっていることがあります）:\n") +
                     a);
        // The pack succeeded, but the box carries a warning icon, unlike the plain result box in
        // packWritesArchive, which has none.
        QCOMPARE(driver.seen[0].icon, QMessageBox::Warning);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Harvelin"));
        platform::File file;
        ArchiveDirectory directory;
        Error error;
        QCOMPARE(int(ReadArchiveDirectory(target.toStdString(), file, directory, error)),
                 int(DirectoryStatus::Ok));
        QCOMPARE(directory.entries.size(), size_t(2));
        // "old bytes" and "NEW bytes" are both 9 long, so the entry's size is right whichever
        // content was stored.
        QCOMPARE(directory.entries[0].size, 9);
    }
};

// Supplies main() with a QApplication and runs the slots. The .moc file has to be included here
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(PackTest)
#include "pack_test.moc"
