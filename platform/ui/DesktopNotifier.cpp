/*
 * Sends notifications over the session bus without waiting for the reply, and turns the service's
 * signals back into the caller's tags. The service's id arrives with the reply and is stored with
 * the tag in m_tags; an invoked action looks it up, and the closing signal removes it.
 */
#include "platform/ui/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

TDesktopNotifier::TDesktopNotifier(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // From any sender: the service may start after the program, under another unique name.
    bus.connect(QString(), kPath, kService, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(QString(), kPath, kService, QStringLiteral("NotificationClosed"), this, SLOT(OnClosed(uint, uint)));
}

bool TDesktopNotifier::Available() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // A service the bus starts on the first call counts as well.
    return bus.interface()->isServiceRegistered(kService).value() ||
           bus.interface()->activatableServiceNames().value().contains(kService);
}

bool TDesktopNotifier::Notify(const QString& appName, const QString& icon, const QString& summary, const QString& body,
                              const QList<TAction>& actions, const QString& tag) {
    if (!Available())
        return false;
    QStringList list;
    // The protocol wants one flat list with keys and labels alternating, so two actions give four
    // strings.
    for (const TAction& a : actions) list << a.Key << a.Label;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The 0 replaces no earlier notification, and -1 leaves the display time to the service. The
    // casts matter because D-Bus arguments are matched by type.
    call << appName << uint(0) << icon << summary << body << list
         << QVariantMap{{QStringLiteral("desktop-entry"), appName}} << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    // This runs after Notify has returned, so tag is captured by copy. With this as the context,
    // the lambda is not called once the notifier is gone.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, tag] {
        const QDBusPendingReply<uint> reply = *watcher;
        if (!reply.isError())
            m_tags.insert(reply.value(), tag);
        watcher->deleteLater();
    });
    // True means the call was sent; an error reply that comes later only leaves the tag unstored.
    return true;
}

void TDesktopNotifier::OnActionInvoked(uint id, const QString& action) {
    // The service's signals may also concern notifications of other programs; an id not found here
    // is ignored.
    const auto it = m_tags.constFind(id);
    if (it != m_tags.constEnd())
        emit ActionInvoked(it.value(), action);
}

void TDesktopNotifier::OnClosed(uint id, uint) {
    m_tags.remove(id);
}
