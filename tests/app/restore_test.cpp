// The restore tab through the real window: the unpack command's checks, the
// overwrite dialog answered for every row of the outcome table, and the files
// on disk afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdlib>

#include "app_test_support.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

// Lets a list of replies travel through QVariant, which is how QTest stores a data column and
// hands it back to QFETCH. It has to stand outside any namespace and ahead of the first addColumn
// of that type.
Q_DECLARE_METATYPE(QList<harvelin::apptest::Reply>)

namespace {

// One sandbox with three source files, the archive packed from them and a started window whose
// destination box is filled. Members are destroyed in reverse order of declaration, so the window
// goes before the sandbox it works in; keep box first and window last.
struct Fixture {
    Sandbox box;
    QByteArray a = Pattern(10, 1);
    QByteArray b = Pattern(20, 2);
    QByteArray c = Pattern(30, 3);
    QString archive;
    std::unique_ptr<frmMain> window;

    // Packs the sources, starts the window and types the destination. The folder dest is only
    // named here, not created, and checksBeforeRestoring depends on that when it expects src to be
    // the sole folder.
    explicit Fixture(int32_t options = 0, const std::string& password = std::string()) {
        box.Write("src/a.txt", a);
        box.Write("src/sub/b.txt", b);
        box.Write("src/c.txt", c);
        // The base folder is passed once for each file, in step with the list of names. The part
        // after it, such as sub/b.txt, is what the tests later look for under the destination.
        const std::string src = box.spath("src") + "/";
        archive = box.path("arc.pac");
        if (!WriteTestArchive({src, src, src}, {"a.txt", "sub/b.txt", "c.txt"},
                              archive.toStdString(), options, password)) {
            // A QVERIFY here would merely return from the constructor and let the test carry on
            // with a half-built fixture, so the process is ended instead.
            qFatal("the test archive could not be written");
        }
        window = box.Start();
        window->txtUnPack->setText(box.path("dest"));
    }
    QString dest(const QString& name) const { return box.path("dest/" + name); }
    // What an entry must hold once restored. Anything other than the first two names yields c, so
    // pass the stored names exactly, sub/ included.
    QByteArray fresh(const QString& name) const {
        if (name == "a.txt")
            return a;
        if (name == "sub/b.txt")
            return b;
        return c;
    }
};

// Because of its length, a shorter entry written over it without cutting the file would leave a
// tail of old bytes, and the comparison with fresh() would fail.
const QByteArray kOld = "old contents, longer than some of the entries";

}  // namespace

class RestoreTest : public QObject {
    Q_OBJECT
  private slots:
    // Runs once before the first test. The expected texts below are the Japanese ones, so the
    // translation must be in place before a window shows a message.
    void initTestCase() { InstallJapaneseTranslation(*QCoreApplication::instance()); }

    // Existing files (letters a, b, c), the replies to frmMsg, and the outcome
    // of each file: n new contents, o old contents, - absent.
    void outcomeTable_data() {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QList<Reply>>("replies");
        QTest::addColumn<QString>("newName");
        // The letters of the files a question is expected for, in the order of asking. A file that
        // exists but is missing here must have been settled by an earlier answer.
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("newNameWritten");
        using L = QList<Reply>;
        QTest::newRow("no file exists") << "" << L{} << ""
                                        << ""
                                        << "nnn" << false;
        QTest::newRow("Yes") << "a" << L{Reply::Yes} << ""
                             << "a"
                             << "nnn" << false;
        QTest::newRow("No") << "a" << L{Reply::No} << ""
                            << "a"
                            << "onn" << false;
        // b does not exist, so it is restored without a question between the two; a keeps its old
        // contents and c is replaced.
        QTest::newRow("No, then Yes") << "ac" << L{Reply::No, Reply::Yes} << ""
                                      << "ac"
                                      << "onn" << false;
        // All three files exist, yet only a is asked about: the answer stands for b and c too.
        QTest::newRow("Yes to all") << "abc" << L{Reply::YesToAll} << ""
                                    << "a"
                                    << "nnn" << false;
        // Nothing is in the way of b and c, but the answer ends the writing for them as well,
        // hence the two dashes.
        QTest::newRow("No to all, later files not even created") << "a" << L{Reply::NoToAll} << ""
                                                                 << "a"
                                                                 << "o--" << false;
        // The answer does not reach back: a was already replaced after the first Yes, b keeps its
        // old contents and c is never created.
        QTest::newRow("No to all at the second question")
            << "ab" << L{Reply::Yes, Reply::NoToAll} << ""
            << "ab"
            << "no-" << false;
        // The entry sub/b.txt lands in dest/new.txt, not in dest/sub/new.txt, and the existing
        // sub/b.txt stays old, which is the o in the middle.
        QTest::newRow("new name replaces the whole stored name")
            << "b" << L{Reply::NewName} << "new.txt"
            << "b"
            << "non" << true;
        // With the box unticked the typed name no longer counts, so a.txt itself is overwritten
        // and new.txt must not appear.
        QTest::newRow("new name, box unticked again")
            << "a" << L{Reply::NewNameThenUntick} << "new.txt"
            << "a"
            << "nnn" << false;
        // No outweighs a name already typed: a stays old and nothing is written under the new
        // name.
        QTest::newRow("new name, then No") << "a" << L{Reply::NewNameThenNo} << "new.txt"
                                           << "a"
                                           << "onn" << false;
        // The Yes queued for c shows that closing the box refuses one file only. Had it counted as
        // No to all, c would not be asked about and would stay old.
        QTest::newRow("the close box counts as No") << "ac" << L{Reply::CloseBox, Reply::Yes} << ""
                                                    << "ac"
                                                    << "onn" << false;
        QTest::newRow("Escape counts as No") << "ac" << L{Reply::Escape, Reply::Yes} << ""
                                             << "ac"
                                             << "onn" << false;
    }
    void outcomeTable() {
        QFETCH(QString, existing);
        QFETCH(QList<Reply>, replies);
        QFETCH(QString, newName);
        QFETCH(QString, asked);
        QFETCH(QString, outcome);
        QFETCH(bool, newNameWritten);
        Fixture f;
        const QStringList names = {"a.txt", "sub/b.txt", "c.txt"};
        // A letter serves as an index into names: c minus a is 2, which gives c.txt. The same
        // mapping is used for the expected questions further down.
        for (QChar letter : existing)
            f.box.Write("dest/" + names[letter.unicode() - 'a'], kOld);
        DropFiles(*f.window->lvwUnPack, {f.archive});

        ModalDriver driver(f.window.get());
        for (Reply r : replies)
            driver.Then(r, newName);
        driver.Then(Reply::Ok);  // the result box
        Click(f.window->cmdUnPack);

        QStringList askedPaths;
        // seen holds the result box as well as the overwrite questions, so the records are
        // filtered by kind before the paths are collected.
        for (const Seen& s : driver.seen) {
            if (s.kind != "frmMsg")
                continue;
            askedPaths << s.text;
            // Every showing starts afresh, whatever the last one left.
            QCOMPARE(s.title, QStringLiteral("Harvelin"));
            // The proposed new name is the bare file name: for dest/sub/b.txt the dialog must
            // offer b.txt.
            QCOMPARE(s.newNameShown, QFileInfo(s.text).fileName());
            QVERIFY(!s.boxTicked);
            QVERIFY(s.yesAllEnabled);
            QCOMPARE(s.focus, QStringLiteral("txtName"));
            // Centred over frmMain, at the first showing too: half a pixel of rounding each way.
            QVERIFY(s.offCentre.manhattanLength() <= 1);
            QVERIFY(!s.mainTopMost);
        }
        QStringList expectedAsked;
        for (QChar letter : asked)
            expectedAsked << f.dest(names[letter.unicode() - 'a']);
        // Compares full target paths and their order, so a surplus, missing or swapped question
        // fails here.
        QCOMPARE(askedPaths, expectedAsked);
        // The result box comes last. Skipping files is not a failure, so even the rows with No to
        // all expect the success text.
        QCOMPARE(driver.seen.back().text, QStringLiteral("復元が成功しました。"));
        QCOMPARE(driver.seen.back().icon, QMessageBox::NoIcon);
        QCOMPARE(driver.unexpected, 0);

        for (int i = 0; i < 3; ++i) {
            const QString path = f.dest(names[i]);
            // The outcome letters are in archive order, one for each name; anything but n or o
            // means that the file must not exist.
            switch (outcome[i].unicode()) {
                case 'n':
                    QCOMPARE(ReadAll(path), f.fresh(names[i]));
                    break;
                case 'o':
                    QCOMPARE(ReadAll(path), kOld);
                    break;
                default:
                    QVERIFY2(!QFile::exists(path), qPrintable(path));
            }
        }
        // Checked in the rows without a new name too, so a name that was typed and then dropped by
        // unticking or by No must leave no file behind.
        QCOMPARE(QFile::exists(f.dest("new.txt")), newNameWritten);
        // The one row that writes new.txt gives the name to b, so b's contents are expected in it.
        if (newNameWritten)
            QCOMPARE(ReadAll(f.dest("new.txt")), f.b);
        // No answer carries over to the next run.
        QVERIFY(!f.window->answers().AnswerYes);
        QVERIFY(!f.window->answers().YesToAll);
        QVERIFY(!f.window->answers().NoToAll);
        // Rows without a question leave the dialog pointer alone, since they give no reason for
        // the dialog to have been created.
        if (!asked.isEmpty())
            QVERIFY(f.window->overwriteDialog()->isHidden());
    }

    // The first run answers Yes to all at a.txt and leaves all three targets on disk. The second
    // must ask about a.txt again, then about b.txt, where No to all spares c.txt a question. As
    // seen keeps growing over both runs, the expected list is a, a, b.
    void secondRunAsksAgain() {
        Fixture f;
        f.box.Write("dest/a.txt", kOld);
        f.box.Write("dest/c.txt", kOld);
        DropFiles(*f.window->lvwUnPack, {f.archive});
        ModalDriver driver(f.window.get());
        driver.Then(Reply::YesToAll).Then(Reply::Ok);
        Click(f.window->cmdUnPack);
        // Kept so that the end of the test can show that the second run used the same dialog
        // object.
        frmMsg* first = f.window->overwriteDialog();
        QVERIFY(first != nullptr);
        // Every target exists now; the standing answer of the first run is gone.
        driver.Then(Reply::No).Then(Reply::NoToAll).Then(Reply::Ok);
        Click(f.window->cmdUnPack);
        QStringList asked;
        for (const Seen& s : driver.seen) {
            if (s.kind == "frmMsg")
                asked << QFileInfo(s.text).fileName();
        }
        QCOMPARE(asked, QStringList({"a.txt", "a.txt", "b.txt"}));
        QCOMPARE(f.window->overwriteDialog(), first);  // created once, hidden between uses
        QCOMPARE(driver.unexpected, 0);
    }

    // The dialog is only hidden between questions; closing the main window
    // still ends the program, and the dialog goes with it.
    void closingEndsTheProgramWithTheDialog() {
        Fixture f;
        f.box.Write("dest/a.txt", kOld);
        DropFiles(*f.window->lvwUnPack, {f.archive});
        ModalDriver driver(f.window.get());
        driver.Then(Reply::Yes).Then(Reply::Ok);
        Click(f.window->cmdUnPack);
        // The scripted replies must be used up first; otherwise the state of the dialog checked
        // next would not be the state after a completed run.
        QVERIFY(driver.finished());
        frmMsg* dialog = f.window->overwriteDialog();
        QVERIFY(dialog != nullptr && dialog->isHidden());
        // A dialog of the main window: the window manager keeps it above its
        // owner and minimises the two together.
        QCOMPARE(dialog->parentWidget(), f.window.get());
        // A widget has a window handle only once its native window exists, and the next line
        // dereferences it.
        QVERIFY(dialog->windowHandle() != nullptr);
        QCOMPARE(dialog->windowHandle()->transientParent(), f.window->windowHandle());
        QVERIFY(f.window->close());
        // Qt quits when no window that may keep it alive is visible any more.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            QVERIFY2(!w->isVisible() || !w->testAttribute(Qt::WA_QuitOnClose),
                     qPrintable(w->objectName()));
        }
        // The settings file is expected on disk once the window has closed.
        QVERIFY(QFile::exists(f.box.path("Setting.ini")));
    }

    // The sandbox path is not known while the rows are built, so {dest} stands for it and is
    // filled in by the test. Apart from the first two rows the archive is in order and the
    // destination alone is at fault.
    void checksBeforeRestoring_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing dropped") << "nodrop"
                                         << "{dest}"
                                         << "Packファイルが指定されていません。";
        QTest::newRow("archive gone") << "gone"
                                      << "{dest}"
                                      << "指定されたPackファイルが存在しません";
        QTest::newRow("empty destination") << ""
                                           << ""
                                           << "有効なドライブが指定されていません。";
        QTest::newRow("relative destination") << ""
                                              << "folder"
                                              << "有効なドライブが指定されていません。";
        // A drive letter does not make a path absolute here: x: and q:\out are refused with the
        // same text as a relative folder.
        QTest::newRow("drive letter") << ""
                                      << "x:"
                                      << "有効なドライブが指定されていません。";
        QTest::newRow("windows path") << ""
                                      << "q:\\out"
                                      << "有効なドライブが指定されていません。";
    }
    void checksBeforeRestoring() {
        QFETCH(QString, setup);
        QFETCH(QString, destination);
        QFETCH(QString, message);
        Fixture f;
        if (setup != "nodrop")
            DropFiles(*f.window->lvwUnPack, {f.archive});
        // Deleted after the drop, so the click is what has to notice that the file has gone.
        if (setup == "gone")
            QFile::remove(f.archive);
        destination.replace("{dest}", f.box.path("dest"));
        f.window->txtUnPack->setText(destination);
        ModalDriver driver(f.window.get());
        driver.Then(Reply::Ok);
        const QString cwd = QDir::currentPath();
        // With the sandbox as current directory, a relative destination created by mistake would
        // turn up in the folder listing at the end. The old directory is put back before the
        // comparisons, because a failing one returns from the test at once.
        QDir::setCurrent(f.box.path());
        Click(f.window->cmdUnPack);
        QDir::setCurrent(cwd);
        // Exactly one box: the warning ends the command, and no result box follows.
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].text, message);
        QCOMPARE(driver.seen[0].icon, QMessageBox::Warning);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Harvelin"));
        // Nothing was created, neither the destination nor a relative folder.
        QCOMPARE(QDir(f.box.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList({"src"}));
    }

    // Neither new nor new/deep exists beforehand, and sub/ is needed beneath them, so three levels
    // of folders have to be made in one restore.
    void createsDeepDestination() {
        Fixture f;
        DropFiles(*f.window->lvwUnPack, {f.archive});
        f.window->txtUnPack->setText(f.box.path("new/deep"));
        ModalDriver driver(f.window.get());
        driver.Then(Reply::Ok);
        Click(f.window->cmdUnPack);
        QCOMPARE(driver.seen.back().text, QStringLiteral("復元が成功しました。"));
        QCOMPARE(ReadAll(f.box.path("new/deep/sub/b.txt")), f.b);
        QCOMPARE(f.window->txtUnPack->text(), f.box.path("new/deep"));  // box left as typed
    }

    // Queues two visits to the folder dialog, the first cancelled and the second accepted, and
    // checks the destination box after each.
    void folderPicker() {
        Fixture f;
        const QString chosen = f.box.MakeFolder("picked");
        QString title;
        ModalDriver driver(f.window.get());
        // The title is copied out and compared after the click, when the dialog is done and a
        // failure can end the test itself rather than this callback.
        driver.ThenFileDialog([&](QFileDialog& dialog) {
            title = dialog.windowTitle();
            dialog.reject();
        });
        driver.ThenFileDialog([&](QFileDialog& dialog) {
            dialog.setDirectory(chosen);
            // fileNameEdit is the object name of the line edit inside Qt's own file dialog. A
            // native dialog has no such child.
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name != nullptr);
            name->setText(chosen);
            // QFileDialog declares accept as protected, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        const QString before = f.window->txtUnPack->text();
        Click(f.window->cmdUnPack_Save);  // cancelled: the box keeps its text
        QCOMPARE(title, QStringLiteral("フォルダの選択"));
        QCOMPARE(f.window->txtUnPack->text(), before);
        Click(f.window->cmdUnPack_Save);
        QCOMPARE(f.window->txtUnPack->text(), chosen);
        QVERIFY(driver.finished());
    }

    void enciphered_data() {
        QTest::addColumn<QString>("packedWith");
        QTest::addColumn<QString>("typed");
        // Whether c.txt must come out equal to the source. The last row expects false: without a
        // check value the wrong key goes unnoticed, the run reports success and the contents
        // differ.
        QTest::addColumn<bool>("same");
        QTest::addColumn<bool>("checkValue");
        QTest::newRow("password") << "secret"
                                  << "secret" << true << true;
        QTest::newRow("default key, box left empty") << ""
                                                     << "" << true << true;
        QTest::newRow("wrong password, archive without a check value") << "secret"
                                                                       << "nope" << false << false;
    }
    void enciphered() {
        QFETCH(QString, packedWith);
        QFETCH(QString, typed);
        QFETCH(bool, same);
        QFETCH(bool, checkValue);
        Fixture f(1, packedWith.toStdString());
        if (!checkValue) {
            // As archives written elsewhere: Reserved2 0, so no key is refused.
            QFile file(f.archive);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // ReadWrite keeps the existing contents, so only the four bytes at offsets 17 to 20
            // change and the archive keeps its length.
            QVERIFY(file.seek(17));
            QCOMPARE(file.write(QByteArray(4, '\0')), qint64(4));
            file.close();
        }
        DropFiles(*f.window->lvwUnPack, {f.archive});
        // Dropping an archive packed with option 1 must bring up the password box. isHidden tells
        // whether the box itself was hidden, whereas isVisible would also depend on its parents.
        QVERIFY(!f.window->txtUnCipherPass->isHidden());
        QTest::keyClicks(f.window->txtUnCipherPass, typed);
        ModalDriver driver(f.window.get());
        driver.Then(Reply::Ok);
        Click(f.window->cmdUnPack);
        QCOMPARE(driver.seen.back().text, QStringLiteral("復元が成功しました。"));
        // Compares the equality with the expected flag, so the wrong password row fails if the
        // contents come out right after all.
        QCOMPARE(ReadAll(f.dest("c.txt")) == f.c, same);
    }

    // The archive's key check value refuses a wrong password before the
    // destination is made; the box keeps what was typed and takes the focus.
    void wrongPasswordIsRefusedBeforeAnythingIsMade_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << "nope"
                                        << "Harvelin"
                                        << "パスワードが違います。";
        QTest::newRow("box left empty: the default key") << ""
                                                         << "Harvelin"
                                                         << "パスワードが違います。";
        // The box that packing shows for the same password.
        QTest::newRow("not in code page 932") << "café"
                                              << "エラー番号 52"
                                              << "パスワードに使用できない文字が含まれています。";
    }
    void wrongPasswordIsRefusedBeforeAnythingIsMade() {
        QFETCH(QString, typed);
        QFETCH(QString, title);
        QFETCH(QString, message);
        Fixture f(1, "secret");
        // Two missing levels, so the later check for new alone shows whether any part of the
        // destination was made.
        f.window->txtUnPack->setText(f.box.path("new/dest"));
        DropFiles(*f.window->lvwUnPack, {f.archive});
        f.window->txtUnCipherPass->insert(typed);  // é has no key of its own to click
        // Moves the focus away from the password box; otherwise finding it there afterwards would
        // prove nothing.
        f.window->txtUnPack->setFocus();
        ModalDriver driver(f.window.get());
        driver.Then(Reply::Ok);
        Click(f.window->cmdUnPack);
        // The refusal stands alone: a second box, such as a failed result, would make this two.
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen[0].kind, QStringLiteral("box"));
        QCOMPARE(driver.seen[0].text, message);
        QCOMPARE(driver.seen[0].title, title);
        QCOMPARE(driver.seen[0].icon, QMessageBox::Warning);
        QCOMPARE(driver.unexpected, 0);
        QCOMPARE(f.window->txtUnCipherPass->text(), typed);
        // The window remembers its focus widget even while it is not the active window, so this
        // does not depend on the desktop giving it the focus.
        QCOMPARE(f.window->focusWidget(), static_cast<QWidget*>(f.window->txtUnCipherPass));
        QVERIFY(!QFile::exists(f.box.path("new")));
        // The controls must be usable again after the refusal, or the corrected password below
        // could not be tried.
        QVERIFY(f.window->centralWidget()->isEnabled());

        // Corrected, the same click restores.
        f.window->txtUnCipherPass->setText("secret");
        driver.Then(Reply::Ok);
        Click(f.window->cmdUnPack);
        QCOMPARE(driver.seen.back().text, QStringLiteral("復元が成功しました。"));
        QCOMPARE(ReadAll(f.box.path("new/dest/c.txt")), f.c);
    }

    // A folder the restore cannot reach or make is named in the result box
    // with the system's reason: a file where sub/ belongs, a link there, a
    // new destination on a read-only mount.
    void aFolderThatCannotBeReachedIsNamedInTheResultBox_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("line");  // after the design's text; {dest} and {ro}
        // The entry is named with a backslash, while the folder in brackets is the path on disk
        // with forward slashes and a closing one.
        QTest::newRow("a file where a folder belongs")
            << "file"
            << "sub\\b.txt: エラー番号 76: パスが見つかりません。 ({dest}sub/: Not a directory)";
        QTest::newRow("a folder link") << "link"
                                       << "sub\\b.txt: エラー番号 75: パス名が無効です。 "
                                          "({dest}sub/: a symbolic link, not followed)";
        // The destination itself cannot be made, so no entry name stands in front of the error;
        // the mount point follows the system's reason.
        QTest::newRow("a read-only mount")
            << "readonly"
            << "エラー番号 76: パスが見つかりません。 ({dest}: Read-only file system: {ro})";
    }
    void aFolderThatCannotBeReachedIsNamedInTheResultBox() {
        QFETCH(QString, setup);
        QFETCH(QString, line);
        Fixture f;
        // Ends in a slash because the messages print folders that way, although the text in the
        // destination box has none.
        QString dest = f.box.path("dest") + "/";
        const QString ro = f.box.path("ro");
        bool mounted = false;
        if (setup == "file")
            f.box.Write("dest/sub", "a file");
        if (setup == "link") {
            f.box.MakeFolder("dest");
            f.box.MakeFolder("elsewhere");
            // The link leads out of the destination. Following it would put b.txt into elsewhere,
            // which the last check rules out.
            QVERIFY(QFile::link(f.box.path("elsewhere"), f.box.path("dest/sub")));
        }
        if (setup == "readonly") {
            f.box.MakeFolder("ro");
            const std::string at = ro.toStdString();
            // Mounting needs root, and each command runs only if the step before it succeeded.
            // Without a read-only mount the row is skipped, not failed.
            mounted = ::geteuid() == 0 &&
                      std::system(("mount -t tmpfs -o size=1m none '" + at + "'").c_str()) == 0 &&
                      std::system(("mount -o remount,ro '" + at + "'").c_str()) == 0;
            if (!mounted)
                QSKIP("no read-only mount here");
            dest = ro + "/new/dest/";
            f.window->txtUnPack->setText(ro + "/new/dest");
        }
        DropFiles(*f.window->lvwUnPack, {f.archive});
        ModalDriver driver(f.window.get());
        driver.Then(Reply::Ok);
        Click(f.window->cmdUnPack);
        // Unmounted before the first comparison, since a failing one would return and leave the
        // mount inside the sandbox.
        if (mounted)
            (void)std::system(("umount '" + ro.toStdString() + "'").c_str());
        // {dest} goes in first and already carries the real path of the mount in the read-only
        // row, so the second replacement only touches the {ro} written in the message.
        line.replace("{dest}", dest).replace("{ro}", ro);
        QCOMPARE(driver.seen.size(), size_t(1));
        QCOMPARE(driver.seen.back().text, QStringLiteral("復元が失敗しました。\n") + line);
        QCOMPARE(driver.seen.back().icon, QMessageBox::Warning);
        QVERIFY(!QFile::exists(f.box.path("elsewhere/b.txt")));
    }

    void failedRestoreIsReported() {
        Fixture f;
        DropFiles(*f.window->lvwUnPack, {f.archive});
        // Cut the last block short after the drop: the directory is whole, the data is not.
        QFile file(f.archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Five bytes off the end reach only the data of c, the last entry, so c.txt is the name
        // expected in the box.
        QVERIFY(file.resize(file.size() - 5));
        file.close();
        ModalDriver driver(f.window.get());
        driver.Then(Reply::Ok);
        Click(f.window->cmdUnPack);
        // The result box names the failure that decided it.
        QCOMPARE(driver.seen.back().text,
                 QStringLiteral("復元が失敗しました。\nc.txt: エラー番号 62: ") +
                     QString::fromStdString(ErrorDescription(62)));
        QCOMPARE(driver.seen.back().icon, QMessageBox::Warning);
        QVERIFY(f.window->centralWidget()->isEnabled());
        // Neither the disabled controls nor the wait cursor may outlast a failed run.
        QVERIFY(f.window->cursor().shape() != Qt::WaitCursor);
    }

    // The result box keeps the design's text and adds what the restore did,
    // as the command line counts it: a run whose every file was skipped
    // still succeeds, but says so.
    void resultBoxCountsTheEntries_data() {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QList<Reply>>("replies");
        // The three numbers add up to the three entries of the archive in each row. Entries passed
        // over by No to all count as skipped, so the last row reads 0 restored and 3 skipped.
        QTest::addColumn<QString>("counts");
        using L = QList<Reply>;
        QTest::newRow("all restored") << "" << L{} << "復元 3 件、スキップ 0 件、失敗 0 件";
        QTest::newRow("one kept") << "b" << L{Reply::No} << "復元 2 件、スキップ 1 件、失敗 0 件";
        QTest::newRow("every file skipped")
            << "abc" << L{Reply::NoToAll} << "復元 0 件、スキップ 3 件、失敗 0 件";
    }
    void resultBoxCountsTheEntries() {
        QFETCH(QString, existing);
        QFETCH(QList<Reply>, replies);
        QFETCH(QString, counts);
        Fixture f;
        const QStringList names = {"a.txt", "sub/b.txt", "c.txt"};
        for (QChar letter : existing)
            f.box.Write("dest/" + names[letter.unicode() - 'a'], kOld);
        DropFiles(*f.window->lvwUnPack, {f.archive});
        ModalDriver driver(f.window.get());
        for (Reply r : replies)
            driver.Then(r);
        driver.Then(Reply::Ok);
        Click(f.window->cmdUnPack);
        QCOMPARE(driver.unexpected, 0);
        QCOMPARE(driver.seen.back().text, QStringLiteral("復元が成功しました。"));
        QCOMPARE(driver.seen.back().icon, QMessageBox::NoIcon);
        // The counts are held apart from the main text, which stays the plain success message
        // compared above.
        QCOMPARE(driver.seen.back().details, counts);
        QVERIFY(driver.seen.back().openFolderOffered);
    }

    // The box's other button opens the destination in the file manager and
    // closes the box; OK opens nothing.
    void resultBoxOpensTheDestination() {
        // Runs the same restore twice with a new fixture, first closing the box with OK and then
        // with the folder button.
        for (const bool press : {false, true}) {
            Fixture f;
            QStringList opened;
            // Replaces the opener with a recorder, so no file manager starts and the requested
            // folder can be compared.
            f.window->folderOpener = [&](const QString& folder) { opened << folder; };
            DropFiles(*f.window->lvwUnPack, {f.archive});
            ModalDriver driver(f.window.get());
            driver.Then(press ? Reply::OpenFolder : Reply::Ok);
            Click(f.window->cmdUnPack);
            QCOMPARE(driver.unexpected, 0);
            QCOMPARE(driver.seen.size(), size_t(1));
            // The opener receives the destination with a closing slash, although it was typed
            // without one. After OK the list must stay empty.
            QCOMPARE(opened, press ? QStringList{f.box.path("dest") + "/"} : QStringList{});
            QVERIFY(f.window->centralWidget()->isEnabled());
        }
    }

    // Of several failures the box names the first, with the counts under it.
    void failedRestoreNamesTheFirstFailure() {
        Fixture f;
        DropFiles(*f.window->lvwUnPack, {f.archive});
        // Cut into b's block: b and c both fail, a is whole.
        QFile file(f.archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Takes away as many bytes as c holds and five more, so the cut passes through all of c
        // and into the end of b.
        QVERIFY(file.resize(file.size() - f.c.size() - 5));
        file.close();
        ModalDriver driver(f.window.get());
        driver.Then(Reply::Ok);
        Click(f.window->cmdUnPack);
        QCOMPARE(driver.seen.size(), size_t(1));
        // b comes before c in the archive, so its error 62 is the one shown; the failure of c
        // appears only in the count of 2.
        QCOMPARE(driver.seen.back().text,
                 QStringLiteral("復元が失敗しました。\nsub\\b.txt: エラー番号 62: ") +
                     QString::fromStdString(ErrorDescription(62)));
        QCOMPARE(driver.seen.back().details, QStringLiteral("復元 1 件、スキップ 0 件、失敗 2 件"));
        QCOMPARE(driver.seen.back().icon, QMessageBox::Warning);
        QVERIFY(driver.seen.back().openFolderOffered);
        // A later failure does not undo an entry that was already restored.
        QCOMPARE(ReadAll(f.dest("a.txt")), f.a);
    }

    // An archive that cannot be read is no format error: the box names the
    // failure, the path and the system's reason before the result box.
    void unreadableArchiveIsNamed() {
        Fixture f;
        DropFiles(*f.window->lvwUnPack, {f.archive});
        QVERIFY(QFile::remove(f.archive));
        // Puts a named pipe at the dropped path: the path exists, so the missing file message does
        // not apply, but it is not a regular file. Opening a pipe for reading can wait for a
        // writer indefinitely, so it has to be recognised before that.
        QCOMPARE(::mkfifo(QFile::encodeName(f.archive).constData(), 0600), 0);
        ModalDriver driver(f.window.get());
        // Two boxes are expected, the one naming the archive and then the result box.
        driver.Then(Reply::Ok).Then(Reply::Ok);
        Click(f.window->cmdUnPack);
        QCOMPARE(driver.seen.size(), size_t(2));
        QCOMPARE(driver.seen[0].text,
                 QStringLiteral("パス名が無効です。\n") + f.archive + "\nnot a regular file");
        QCOMPARE(driver.seen[0].title, QStringLiteral("エラー番号 75"));
        QCOMPARE(driver.seen[0].icon, QMessageBox::Warning);
        // The reason was given in the first box, so the result text carries no further line.
        QCOMPARE(driver.seen[1].text, QStringLiteral("復元が失敗しました。"));
        QVERIFY(f.window->centralWidget()->isEnabled());
    }

    // With the option ticked, the main window must give up staying on top while the question and
    // the result are shown, and have the flag again after the run.
    void topMostComesBackAfterRestore() {
        Fixture f;
        f.box.Write("dest/a.txt", kOld);
        f.window->chkTopMost->setChecked(true);
        DropFiles(*f.window->lvwUnPack, {f.archive});
        ModalDriver driver(f.window.get());
        driver.Then(Reply::Yes).Then(Reply::Ok);
        Click(f.window->cmdUnPack);
        QCOMPARE(driver.seen.size(), size_t(2));
        QVERIFY(!driver.seen[0].mainTopMost);  // the question
        QVERIFY(!driver.seen[1].mainTopMost);  // the result
        QVERIFY(f.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }
};

// Supplies main with the application object that the widgets need. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(RestoreTest)
#include "restore_test.moc"
