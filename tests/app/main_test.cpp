// The built program without a display: one plain line that says how to start
// it on a virtual screen, instead of Qt's platform-plugin error.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include "harvelin_version.h"

// Starts the built program, found in the test's own folder, as a child process and judges it by
// its exit code and what it prints. The environment handed to the child decides whether a display
// can be found: the display variables are taken out, or the offscreen platform is put in. Three
// outcomes are kept apart: 0 for help and version, 1 for no display, 2 for a refused command line.
class MainTest : public QObject {
    Q_OBJECT
  private slots:
    void noDisplaySaysSoInOneLine_data() {
        QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM, "-" for unset
        QTest::newRow("no platform asked for") << "-";
        QTest::newRow("empty platform") << "";
        QTest::newRow("xcb") << "xcb";
        // Qt takes what follows the colon as options of the platform plugin, so this still asks
        // for xcb.
        QTest::newRow("xcb with an option") << "xcb:nomitshm";
        // A semicolon separates platforms that Qt tries in turn; here both need a display that is
        // not there.
        QTest::newRow("wayland, then xcb") << "wayland;xcb";
    }
    void noDisplaySaysSoInOneLine() {
        QFETCH(QString, platform);
        const QString program = QCoreApplication::applicationDirPath() + "/harvelin";
        // The rest of the environment is passed on; only the variables that could lead to a real
        // screen go, so the result is the same on a desktop and on a build machine.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        // Removed above and not set again for "-", while the empty row sets the variable to an
        // empty string, which is not the same as unset.
        if (platform != "-")
            env.insert("QT_QPA_PLATFORM", platform);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, {});
        // Also false when the program cannot be started, or when it stays running instead of
        // giving up.
        QVERIFY(process.waitForFinished(30000));
        // Checked before the exit code, which means nothing after a crash; Qt's own
        // platform-plugin error ends in an abort.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // One newline here and one at the very end below leave exactly one line, with no room for
        // a message of Qt's beside it.
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.endsWith("\n"), qPrintable(err));
        QVERIFY2(err.startsWith("No display found"), qPrintable(err));
        // The suggested command ends the line and names the program by the full path it was
        // started with, ready to be copied.
        QVERIFY2(err.contains("xvfb-run -a " + program + "\n"), qPrintable(err));
    }

    // The command line is read before any display is needed.
    void helpAndVersionWithoutADisplay_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("starts");
        QTest::newRow("--help") << "--help"
                                << "使い方:\n  harvelin [PATH...]\n";
        QTest::newRow("-h") << "-h"
                            << "使い方:\n";
        QTest::newRow("--version")
            << "--version" << QString::fromUtf8(harvelin::kVersionText) + "\n";
    }
    void helpAndVersionWithoutADisplay() {
        QFETCH(QString, option);
        QFETCH(QString, starts);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationDirPath() + "/harvelin", {option});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(out.startsWith(starts), qPrintable(out));
        // Nothing about the missing display may come along with the answer.
        QCOMPARE(process.readAllStandardError(), QByteArray());
    }

    void unknownOptionIsAUsageError() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With a platform that needs no display, the exit code 1 for no display cannot get in the
        // way of the 2 expected here.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationDirPath() + "/harvelin", {"--bogus"});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains("harvelin: 不明なオプションです: --bogus\n"), qPrintable(err));
    }

    // The file managers' switches: each takes what its action gives, and no
    // window opens for anything else.
    void fileManagerSwitchesRefuseWhatTheyCannotTake_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        // The refusal names both switches, in the order given.
        QTest::newRow("two modes") << QStringList({"--pack", "--restore-here", "a.pac"})
                                   << "同時に指定できないオプションです: --pack --restore-here";
        QTest::newRow("restore-here without an archive")
            << QStringList({"--restore-here"})
            << "アーカイブを 1 つ指定してください: --restore-here";
        QTest::newRow("restore-here with two")
            << QStringList({"--restore-here", "a.pac", "b.pac"})
            << "アーカイブを 1 つ指定してください: --restore-here";
        // Worded differently from the rows above: --restore-here asks for one archive, --restore
        // for no more than one.
        QTest::newRow("restore with two") << QStringList({"--restore", "a.pac", "b.pac"})
                                          << "アーカイブは 1 つだけ指定してください: --restore";
    }
    void fileManagerSwitchesRefuseWhatTheyCannotTake() {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationDirPath() + "/harvelin", args);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains("harvelin: " + said + "\n"), qPrintable(err));
    }
};

// Runs on a QCoreApplication, so the test itself needs no display, yet applicationDirPath() works.
QTEST_GUILESS_MAIN(MainTest)
#include "main_test.moc"
