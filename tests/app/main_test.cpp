// The built program without a display: one plain line that says how to start
// it on a virtual screen, instead of Qt's platform-plugin error.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class MainTest : public QObject {
    Q_OBJECT
  private slots:
    void noDisplaySaysSoInOneLine_data() {
        QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM, "-" for unset
        QTest::newRow("no platform asked for") << "-";
        QTest::newRow("empty platform") << "";
        QTest::newRow("xcb") << "xcb";
        QTest::newRow("xcb with an option") << "xcb:nomitshm";
        QTest::newRow("wayland, then xcb") << "wayland;xcb";
    }
    void noDisplaySaysSoInOneLine() {
        QFETCH(QString, platform);
        const QString program = QCoreApplication::applicationDirPath() + "/harvelin";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        if (platform != "-")
            env.insert("QT_QPA_PLATFORM", platform);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, {});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.endsWith("\n"), qPrintable(err));
        QVERIFY2(err.startsWith("No display found"), qPrintable(err));
        QVERIFY2(err.contains("xvfb-run -a " + program + "\n"), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(MainTest)
#include "main_test.moc"
