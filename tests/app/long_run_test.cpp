// Long runs through the real window: the engine works on a worker thread
// while the window keeps handling its events, stays disabled as a run wants
// it, and paints.
#include <QCursor>
#include <QEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "app_test_support.h"
#include "startup.h"

using namespace harvelin;
using namespace harvelin::apptest;

namespace {

// What the window's own event loop did while a run had the window disabled.
struct DuringRun : public QObject {
    explicit DuringRun(frmMain& window) : m_window(window) {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (!Running())
                return;
            ++ticks;
            if (m_window.cursor().shape() == Qt::WaitCursor && !m_window.statusBar()->isEnabled())
                ++busyTicks;
        });
        m_timer.start(0);
        m_window.prgProgress->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && Running())
            ++paints;
        return QObject::eventFilter(watched, event);
    }
    bool Running() const { return !m_window.centralWidget()->isEnabled(); }

    int ticks = 0;
    int busyTicks = 0;
    int paints = 0;

  private:
    frmMain& m_window;
    QTimer m_timer;
};

}  // namespace

class LongRunTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { InstallJapaneseTranslation(*QCoreApplication::instance()); }

    // With the engine on the window's thread no timer fires and nothing is
    // painted until the run ends; on a worker both go on all the while.
    void windowLivesDuringARun_data() {
        QTest::addColumn<bool>("pack");
        QTest::newRow("pack") << true;
        QTest::newRow("restore") << false;
    }
    void windowLivesDuringARun() {
        QFETCH(bool, pack);
        Sandbox box;
        const QString a = box.Write("src/a.bin", Pattern(3 << 20, 1));
        const QString b = box.Write("src/b.bin", Pattern(3 << 20, 2));
        const QString archive = box.path("arc.pac");
        auto window = box.Start();
        if (pack) {
            DropFiles(*window->lvwPack, {a, b});
            window->txtPack_Save->setText(archive);
        } else {
            const std::string src = box.spath("src") + "/";
            QVERIFY(WriteTestArchive({src, src}, {"a.bin", "b.bin"}, archive.toStdString(), 0));
            DropFiles(*window->lvwUnPack, {archive});
            window->txtUnPack->setText(box.path("dest"));
        }
        ModalDriver driver(window.get());
        driver.Then(Reply::Ok);
        DuringRun during(*window);
        Click(pack ? window->cmdPack : window->cmdUnPack);

        QVERIFY(driver.finished());
        QCOMPARE(driver.seen.back().text, pack ? QStringLiteral("結合が成功しました。")
                                               : QStringLiteral("復元が成功しました。"));
        QVERIFY2(during.ticks > 0, "the event loop went on during the run");
        QVERIFY2(during.busyTicks > 0, "hourglass and a disabled status bar during the run");
        QVERIFY2(during.paints > 0, "the bar was painted during the run");
        QVERIFY(window->centralWidget()->isEnabled());
        QVERIFY(window->statusBar()->isEnabled());
        QVERIFY(window->cursor().shape() != Qt::WaitCursor);
        if (!pack)
            QCOMPARE(ReadAll(box.path("dest/b.bin")), ReadAll(b));
    }
};

QTEST_MAIN(LongRunTest)
#include "long_run_test.moc"
