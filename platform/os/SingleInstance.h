#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

// One instance per user: the first start listens on a local socket whose name is built from the
// program's identifier and the user id; a later start connects, hands over its arguments and ends.
class TSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit TSingleInstance(const QString& id = QStringLiteral("{8ED8991C-48F9-481A-83E8-0CC832F7561E}"),
                             QObject* parent = nullptr);
    ~TSingleInstance() override;

    // True when another instance answered and took the arguments; the caller then ends at once.
    // False when this process became the first instance (or the slot could not be had, in which
    // case several instances may run side by side).
    bool AlreadyRunning(const QStringList& args);
    QString ServerName() const { return m_name; }

signals:
    // A later start handed over its arguments (without the program name).
    void Restore(const QStringList& args);

private:
    void onConnection();
    QString m_name;
    QLocalServer* m_server = nullptr;
};
