// Tasks of one https server, one after the other: the next task goes on the connections the last one
// left open, and every new connection resumes the TLS session of an earlier one (nginx logs
// $ssl_session_reused as "r").

#include "download/DownloadScheduler.h"
#include "download/HostManagers.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsFixture.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QtTest>

using namespace TestSupport;

namespace {
// Fields of an access log line (see TNginxServer::LogRequests).
enum { fConnection, fReused, fMethod, fUri };

struct TConnections {
    QSet<QString> all;
    QSet<QString> full;  // those the file's requests opened with a full handshake
};
}  // namespace

class TestHostPool : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void taskAfterTask_data();
    void taskAfterTask();

private:
    // Downloads name to completion in a task of job, and waits until the task has let go of its
    // connection managers.
    void Download(TDownloadScheduler& job, const QString& name);
    // The connections nginx logged the requests for name on.
    TConnections ConnectionsOf(const QString& name) const;

    TTestHome m_home;
    TTestCertificates m_certs;
    TNginxServer m_nginx;
    QHash<QString, QByteArray> m_files;
};

void TestHostPool::initTestCase() {
    QString error;
    QVERIFY2(m_certs.Make(&error), qPrintable(error));
    m_nginx.AddTls(m_certs.All()[tcGood].cert, m_certs.All()[tcGood].key);
    m_nginx.LogRequests = true;
    TVD_START_NGINX(m_nginx);
    qputenv("SSL_CERT_FILE", m_certs.Ca().CaFile().toLocal8Bit());
}

void TestHostPool::Download(TDownloadScheduler& job, const QString& name) {
    const QString dir = m_home.File(name + QLatin1Char('/'));
    QDir().mkpath(dir);
    TDownItemInfo info;
    info.URL = m_nginx.TlsUrl(QStringLiteral("/files/") + name);
    info.SaveDir = dir;
    info.Log = std::make_shared<QStringList>();
    info.RowId = 0;
    job.AddTask(info);
    TDownloadTask* t = job.Tasks().last();
    const QNetworkAccessManager* used = t->Downloader->Manager();  // the probe's, taken at the start
    QTRY_VERIFY2_WITH_TIMEOUT(t->Status() == TTaskStatus::Finished || t->Status() == TTaskStatus::Failed,
                              qPrintable(t->ItemInfo.Log->join('\n')), 60000);
    QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(t->ItemInfo.Log->join('\n')));
    QVERIFY(ReadAll(t->FilePath) == m_files.value(name));
    QTRY_VERIFY2_WITH_TIMEOUT(t->Downloader->Manager() != used, qPrintable(t->ItemInfo.Log->join('\n')), 30000);
    QVERIFY(THostManagers::Kept() >= 1 && THostManagers::Kept() <= job.Connections);
}

TConnections TestHostPool::ConnectionsOf(const QString& name) const {
    TConnections c;
    QSet<QString> seen;  // a connection's handshake came before its first request
    for (const QStringList& l : m_nginx.AccessLines()) {
        const QString connection = l.value(fConnection);
        const bool opened = !seen.contains(connection);
        seen << connection;
        if (l.value(fUri) != QStringLiteral("/files/") + name)
            continue;
        if (opened && l.value(fReused) != QLatin1String("r"))
            c.full << connection;
        c.all << connection;
    }
    return c;
}

void TestHostPool::taskAfterTask_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("onePart");
    QTest::newRow("one part each") << qint64(200 * 1024) << true;
    QTest::newRow("five parts each") << qint64(5 * 1024 * 1024) << false;
}

void TestHostPool::taskAfterTask() {
    QFETCH(qint64, size);
    QFETCH(bool, onePart);
    const QString first = QStringLiteral("%1-a.bin").arg(size), second = QStringLiteral("%1-b.bin").arg(size);
    m_files[first] = m_nginx.AddFile(first, size);
    m_files[second] = m_nginx.AddFile(second, size);
    TDownloadScheduler job;
    Download(job, first);
    Download(job, second);
    // Logged once the replies are out, which may be a moment after the client has them.
    QTRY_VERIFY_WITH_TIMEOUT(!ConnectionsOf(second).all.isEmpty(), 30000);
    const TConnections a = ConnectionsOf(first), b = ConnectionsOf(second);
    const QString seen = QStringLiteral("first task on %1 (full handshakes %2), second on %3 (full %4)")
                             .arg(a.all.values().join(','), a.full.values().join(','), b.all.values().join(','),
                                  b.full.values().join(','));
    // Only the very first connection of the process makes a full handshake.
    QVERIFY2(a.full.size() <= 1 && b.full.isEmpty(), qPrintable(seen));
    QVERIFY2(a.all.intersects(b.all), qPrintable(seen));
    if (onePart)
        QVERIFY2(a.all.contains(b.all), qPrintable(seen));
}

QTEST_GUILESS_MAIN(TestHostPool)
#include "test_hostpool.moc"
