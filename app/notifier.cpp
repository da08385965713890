#include "notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace harvelin {

void DesktopNotifier::Notify(const std::string& text) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("harvelin"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    call << QStringLiteral("Harvelin") << 0u << QStringLiteral("harvelin")
         << QStringLiteral("Harvelin") << QString::fromStdString(text) << QStringList() << hints
         << -1;
    // Sent without waiting for the answer: a desktop without the service
    // answers with an error nobody needs.
    bus.send(call);
}

}  // namespace harvelin
