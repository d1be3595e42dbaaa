#pragma once

// Notifications through the desktop's notification service (org.freedesktop.Notifications on the
// session bus): they land in the desktop's history and follow its do-not-disturb setting. Silent
// without a session bus or a service; the caller then shows its own notice.

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class TDesktopNotifier : public QObject {
    Q_OBJECT
public:
    struct TAction {
        QString Key;    // what ActionInvoked reports
        QString Label;  // what the user reads
    };

    explicit TDesktopNotifier(QObject* parent = nullptr);

    // Whether a notification service answers on the session bus now.
    static bool Available();
    // Sends a notification; tag comes back with the action the user picks. False when no service
    // answers (nothing is sent then).
    bool Notify(const QString& appName, const QString& icon, const QString& summary, const QString& body,
                const QList<TAction>& actions, const QString& tag);

signals:
    void ActionInvoked(const QString& tag, const QString& action);

private slots:
    void OnActionInvoked(uint id, const QString& action);
    void OnClosed(uint id, uint reason);

private:
    QHash<uint, QString> m_tags;  // the notifications still up, by the service's id
};
