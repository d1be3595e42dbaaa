#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
struct TIncoming;

// One instance per user and home folder: the first start listens on a local socket whose name is
// built from the program's identifier, the user id and the home folder; a later start with the same
// home connects, hands over its arguments and ends. A lock file serialises the check, so of two
// simultaneous starts exactly one becomes the first instance.
class TSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit TSingleInstance(const QString& home,
                             const QString& id = QStringLiteral("{8ED8991C-48F9-481A-83E8-0CC832F7561E}"),
                             QObject* parent = nullptr);
    ~TSingleInstance() override;

    // True when another instance answered and took the arguments; the caller then ends at once.
    // False when this process became the first instance (or the slot could not be had, in which
    // case several instances may run side by side).
    bool AlreadyRunning(const QStringList& args);
    QString ServerName() const { return m_name; }

    // The largest hand-over message taken: a start's addresses and file names fit many times over.
    static constexpr qint64 kMaxHandOver = 1024 * 1024;

signals:
    // A later start handed over its arguments (without the program name). Always delivered from the
    // event loop, never from inside the socket's own handler, so a receiver may open a modal window.
    void Restore(const QStringList& args);

private:
    void onConnection();
    void readMessages(QLocalSocket* sock, TIncoming& in);
    bool handOver(const QStringList& args);
    QString m_name;
    QLocalServer* m_server = nullptr;
};
