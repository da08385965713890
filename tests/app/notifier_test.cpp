// The desktop notification goes out on the session bus as the freedesktop
// Notify call, to whatever service holds the name; run on a bus of its own
// (dbus-run-session), with this test holding the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

#include "notifier.h"

using namespace harvelin;

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    QStringList calls;  // app|icon|summary|body|desktop-entry|timeout

  public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        calls.push_back(
            QStringList({app, QString::number(replaces), icon, summary, body,
                         QString::number(actions.size()), hints.value("desktop-entry").toString(),
                         QString::number(timeout)})
                .join('|'));
        return 1;
    }
};

class NotifierTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus: run under dbus-run-session");
    }

    // With nobody holding the name, the call goes nowhere and nothing waits.
    void withoutAServiceNothingHappens() {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            "org.freedesktop.Notifications"));
        DesktopNotifier().Notify("結合が成功しました。");
    }

    void theResultReachesTheNotificationService() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        FakeNotifications service;
        QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &service,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService("org.freedesktop.Notifications"));
        DesktopNotifier().Notify("復元が失敗しました。\nエラー番号 53");
        QTRY_COMPARE(service.calls.size(), 1);
        QCOMPARE(
            service.calls.front(),
            QStringLiteral("Harvelin|0|harvelin|Harvelin|復元が失敗しました。\nエラー番号 53|0|"
                           "harvelin|-1"));
        bus.unregisterService("org.freedesktop.Notifications");
        bus.unregisterObject("/org/freedesktop/Notifications");
    }
};

QTEST_GUILESS_MAIN(NotifierTest)
#include "notifier_test.moc"
