#pragma once
// A private D-Bus session bus for a test: a dbus-daemon of its own, whose address the test puts in
// DBUS_SESSION_BUS_ADDRESS before the first use of the session bus (before QApplication), so the
// program's calls reach only the services the test offers there.
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QString>

class TSessionBus {
public:
    // Starts the daemon and sets DBUS_SESSION_BUS_ADDRESS; false when dbus-daemon is missing.
    bool Start() {
        const QString daemon = TestSupport::FindTool(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return false;
        m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
        m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1"), QStringLiteral("--nopidfile")});
        if (!m_daemon.waitForStarted(15000))
            return false;
        while (!m_address.contains('\n')) {
            if (!m_daemon.waitForReadyRead(15000))
                return false;
            m_address += m_daemon.readAllStandardOutput();
        }
        m_address = m_address.trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
        return true;
    }
    ~TSessionBus() {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    QString Address() const { return QString::fromUtf8(m_address); }

private:
    QProcess m_daemon;
    QByteArray m_address;
};
