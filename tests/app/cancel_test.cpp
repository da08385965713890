// Stopping a run from the window: Escape, the close box or the run panel's 中止 (or Alt+A) asks
// "処理を中止しますか？"; はい stops the run at its next check and it ends with
// "処理を中止しました。", いいえ lets it go on. The question is asked at the
// moment the bar first moves inside the large file: the run waits on the
// bar's call meanwhile, so that moment is exact.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

#include "app_test_support.h"
#include "run_gauge.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

namespace {

const QString kQuestion = QStringLiteral("処理を中止しますか？");
const QString kStopped = QStringLiteral("処理を中止しました。");

// Presses Escape on the window, or asks it to close as the close box does,
// the first time the bar shows a value strictly between `from` and `to`.
class AskWhileInside : public QObject {
  public:
    AskWhileInside(frmMain& window, const QString& how, int from, int to) {
        connect(window.prgProgress, &QProgressBar::valueChanged, this,
                [&window, how, from, to, this](int value) {
                    if (asked || value <= from || value >= to)
                        return;
                    asked = true;
                    window.ShowRunProgress();
                    panelShown = window.fraRun->isVisible() && window.cmdStop->isEnabled();
                    file = window.lblRunFile->text();
                    bytes = window.lblRunBytes->text();
                    left = window.lblRunLeft->text();
                    if (how == QStringLiteral("escape")) {
                        QTest::keyClick(&window, Qt::Key_Escape);
                    } else if (how == QStringLiteral("button")) {
                        Click(window.cmdStop);
                    } else if (how == QStringLiteral("alt")) {
                        // Shortcuts go to the active window, which the
                        // offscreen screen does not give back after a box.
                        window.activateWindow();
                        if (!QTest::qWaitForWindowActive(&window))
                            qWarning("the window did not become active");
                        QTest::keyClick(&window, Qt::Key_A, Qt::AltModifier);
                        // The button shows itself pressed a moment before it clicks.
                        QTest::qWait(300);
                    } else {
                        window.close();
                    }
                });
    }
    bool asked = false;
    // The run's panel at that moment.
    bool panelShown = false;
    QString file;
    QString bytes;
    QString left;
};

// The bytes line's percent of "4.0 MB / 11.0 MB (36%)" when its total is `total`, else -1.
int PercentOf(const QString& line, const QString& total) {
    const QRegularExpression pattern(QStringLiteral("^[0-9.]+ (KB|MB) / ") +
                                     QRegularExpression::escape(total) +
                                     QStringLiteral(" \\(([0-9]+)%\\)"));
    const QRegularExpressionMatch match = pattern.match(line);
    return match.hasMatch() ? match.captured(2).toInt() : -1;
}

QStringList Texts(const ModalDriver& driver) {
    QStringList texts;
    for (const Seen& s : driver.seen)
        texts << (s.kind == QStringLiteral("frmMsg") ? QStringLiteral("frmMsg") : s.text);
    return texts;
}

QStringList Names(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Name);
}

std::unique_ptr<frmMain> StartActive(const Sandbox& box) {
    auto window = box.Start();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("the window did not become active");
    return window;
}

}  // namespace

class CancelTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { InstallJapaneseTranslation(*QCoreApplication::instance()); }

    void packAsksToStop_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("stop");
        QTest::newRow("Escape, はい") << "escape" << true;
        QTest::newRow("Escape, いいえ") << "escape" << false;
        QTest::newRow("close box, はい") << "close" << true;
        QTest::newRow("close box, いいえ") << "close" << false;
        QTest::newRow("中止, はい") << "button" << true;
        QTest::newRow("中止, いいえ") << "button" << false;
        QTest::newRow("Alt+A (中止), はい") << "alt" << true;
    }
    void packAsksToStop() {
        QFETCH(QString, how);
        QFETCH(bool, stop);
        Sandbox box;
        const QString a = box.Write("src/a.bin", Pattern(3 << 20, 1));
        const QString big = box.Write("src/big.bin", Pattern(8 << 20, 2));
        const QString c = box.Write("src/c.bin", Pattern(100, 3));
        const QString archive = box.Write("out/arc.pac", "the old archive");
        auto window = StartActive(box);
        DropFiles(*window->lvwPack, {a, big, c});
        window->txtPack_Save->setText(archive);
        window->chkTime->setChecked(true);  // a setting the close must write

        {
            // Escape with no run going asks nothing.
            ModalDriver idle(window.get());
            QTest::keyClick(window.get(), Qt::Key_Escape);
            QTest::qWait(50);
            QVERIFY(idle.seen.empty());
        }

        ModalDriver driver(window.get());
        driver.Then(Reply::Yes);  // replace the old archive
        driver.Then(stop ? Reply::Yes : Reply::No);
        driver.Then(Reply::Ok);
        AskWhileInside ask(*window, how, 33, 67);
        Click(window->cmdPack);

        QVERIFY(ask.asked);
        QVERIFY(driver.finished());
        QCOMPARE(driver.unexpected, 0);
        // Inside big.bin, after the 3 MiB before it: the panel names it and
        // counts the bytes of all three; the bar's own value was between 33 and 67.
        QVERIFY(ask.panelShown);
        QCOMPARE(ask.file, QStringLiteral("big.bin"));
        const int percent = PercentOf(ask.bytes, QStringLiteral("11.0 MB"));
        QVERIFY2(percent > 27 && percent < 100, qPrintable(ask.bytes));
        QVERIFY2(ask.left.startsWith(QStringLiteral("残り ")), qPrintable(ask.left));
        QVERIFY(!window->fraRun->isVisible());
        QCOMPARE(window->prgProgress->value(), 0);
        QCOMPARE(
            Texts(driver).mid(1),
            QStringList({kQuestion, stop ? kStopped : QStringLiteral("結合が成功しました。")}));
        QCOMPARE(driver.seen[1].icon, QMessageBox::Question);
        if (stop) {
            QCOMPARE(ReadAll(archive), QByteArray("the old archive"));
        } else {
            const QByteArray written = ReadAll(archive);
            QVERIFY(written.startsWith("pack"));
            QVERIFY(written.endsWith(Pattern(8 << 20, 2) + Pattern(100, 3)));
        }
        QCOMPARE(Names(box.path("out")), QStringList({"arc.pac"}));

        // The close box closes the window once the run has ended, after its
        // box, writing the settings as a normal close does.
        const bool closed = how == QStringLiteral("close") && stop;
        QCOMPARE(window->isVisible(), !closed);
        if (closed) {
            QVERIFY(ReadAll(box.path("Setting.ini")).contains("Time & Attr=1"));
        } else {
            QVERIFY(window->centralWidget()->isEnabled());
            QVERIFY(window->statusBar()->isEnabled());
            QVERIFY(window->cursor().shape() != Qt::WaitCursor);
        }
    }

    // A restore stopped inside a file it was replacing keeps what it restored
    // before, the old file and every old file after it, and leaves nothing
    // half-written.
    void restoreAsksToStop() {
        Sandbox box;
        const std::string src = box.spath("src") + "/";
        box.Write("src/a.bin", Pattern(100, 1));
        box.Write("src/sub/big.bin", Pattern(8 << 20, 2));
        box.Write("src/c.bin", Pattern(100, 3));
        const QString archive = box.path("arc.pac");
        QVERIFY(WriteTestArchive({src, src, src}, {"a.bin", "sub/big.bin", "c.bin"},
                                 archive.toStdString(), 0));
        box.Write("dest/sub/big.bin", "old big");
        box.Write("dest/c.bin", "old c");
        auto window = StartActive(box);
        DropFiles(*window->lvwUnPack, {archive});
        window->txtUnPack->setText(box.path("dest"));

        ModalDriver driver(window.get());
        driver.Then(Reply::Yes);  // frmMsg: replace sub/big.bin
        driver.Then(Reply::Yes);  // stop
        driver.Then(Reply::Ok);
        AskWhileInside ask(*window, QStringLiteral("escape"), 33, 67);
        Click(window->cmdUnPack);

        QVERIFY(ask.asked);
        QVERIFY(driver.finished());
        QCOMPARE(driver.unexpected, 0);
        QCOMPARE(Texts(driver), QStringList({"frmMsg", kQuestion, kStopped}));
        QVERIFY2(ask.file.endsWith(QStringLiteral("big.bin")), qPrintable(ask.file));
        QVERIFY2(PercentOf(ask.bytes, QString::fromStdString(SizeText(8 * 1048576 + 200))) >= 0,
                 qPrintable(ask.bytes));
        // Stopped part way, the bar goes back to 0 as after a finished run.
        QCOMPARE(window->prgProgress->value(), 0);
        QCOMPARE(Names(box.path("dest")), QStringList({"a.bin", "c.bin", "sub"}));
        QCOMPARE(Names(box.path("dest/sub")), QStringList({"big.bin"}));
        QCOMPARE(ReadAll(box.path("dest/a.bin")), Pattern(100, 1));
        QCOMPARE(ReadAll(box.path("dest/sub/big.bin")), QByteArray("old big"));
        QCOMPARE(ReadAll(box.path("dest/c.bin")), QByteArray("old c"));
        QVERIFY(window->centralWidget()->isEnabled());

        // The next run starts afresh: nothing of the stop is left over.
        driver.Then(Reply::YesToAll);
        driver.Then(Reply::Ok);
        Click(window->cmdUnPack);
        QVERIFY(driver.finished());
        QCOMPARE(driver.unexpected, 0);
        QCOMPARE(driver.seen.back().text, QStringLiteral("復元が成功しました。"));
        QCOMPARE(ReadAll(box.path("dest/sub/big.bin")), Pattern(8 << 20, 2));
    }

    // The close box while the overwrite question is open: the question is
    // answered first, then the stop question asked, before the run goes on;
    // はい stops it and the window closes after its box, いいえ lets it end.
    void closeDuringTheOverwriteQuestion_data() {
        QTest::addColumn<Reply>("answer");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QByteArray>("a");  // a.bin afterwards: its old text or the new bytes
        QTest::addColumn<QStringList>("made");
        QTest::newRow("いいえ to the question, はい to stop")
            << Reply::No << true << QByteArray("old a") << QStringList({"a.bin"});
        QTest::newRow("Escape to the question, はい to stop")
            << Reply::Escape << true << QByteArray("old a") << QStringList({"a.bin"});
        QTest::newRow("はい to the question, いいえ to stop")
            << Reply::Yes << false << Pattern(100, 1) << QStringList({"a.bin", "b.bin", "c.bin"});
    }
    void closeDuringTheOverwriteQuestion() {
        QFETCH(Reply, answer);
        QFETCH(bool, stop);
        QFETCH(QByteArray, a);
        QFETCH(QStringList, made);
        Sandbox box;
        const std::string src = box.spath("src") + "/";
        box.Write("src/a.bin", Pattern(100, 1));
        box.Write("src/b.bin", Pattern(200, 2));
        box.Write("src/c.bin", Pattern(300, 3));
        const QString archive = box.path("arc.pac");
        QVERIFY(WriteTestArchive({src, src, src}, {"a.bin", "b.bin", "c.bin"},
                                 archive.toStdString(), 0));
        box.Write("dest/a.bin", "old a");
        auto window = StartActive(box);
        DropFiles(*window->lvwUnPack, {archive});
        window->txtUnPack->setText(box.path("dest"));
        window->chkTime->setChecked(true);  // a setting the close must write

        ModalDriver driver(window.get());
        bool questionStayed = false;
        driver.ThenAfter(
            [&] {
                window->close();
                // Nothing opens over the question, which stays to be answered.
                QWidget* modal = QApplication::activeModalWidget();
                questionStayed = modal != nullptr && modal->objectName() == "frmMsg";
            },
            answer);
        driver.Then(stop ? Reply::Yes : Reply::No);
        if (stop)
            driver.Then(Reply::Ok);  // 処理を中止しました。
        driver.Then(Reply::Ok);      // the result box
        Click(window->cmdUnPack);

        QVERIFY(questionStayed);
        QCOMPARE(driver.unexpected, 0);
        const QStringList texts = Texts(driver);
        QCOMPARE(texts.mid(0, 2), QStringList({"frmMsg", kQuestion}));
        QCOMPARE(texts.size(), 3);
        QCOMPARE(texts[2], stop ? kStopped : QStringLiteral("復元が成功しました。"));
        QCOMPARE(ReadAll(box.path("dest/a.bin")), a);
        QCOMPARE(Names(box.path("dest")), made);
        QCOMPARE(window->isVisible(), !stop);
        if (stop)
            QVERIFY(ReadAll(box.path("Setting.ini")).contains("Time & Attr=1"));
    }
};

QTEST_MAIN(CancelTest)
#include "cancel_test.moc"
