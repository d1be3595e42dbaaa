// tvd get over https as a real process against nginx serving TLS with certificates of a test
// authority: five ranges, a move from http to https, SIGINT and continuing, certificate failures,
// proxies. nginx's access log shows which connections and peers the requests came on.
#include "platform/ini/IniFile.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <signal.h>

using namespace TestSupport;

namespace {
// Fields of an access log line (see TNginxServer::LogRequests).
enum { fConnection, fReused, fMethod, fUri, fStatus, fRange, fCompletion, fPeer, fScheme };

// The TLS servers are in TTestCertKind order.

// How the test authority reaches tvd.
enum TTrust { trFile, trDir, trNone };

enum TProxyKind { pkSquidBasic, pkSquidNtlm, pkSocks };

struct TRun {
    int code = -1;
    QByteArray out, err;
};
}  // namespace

class TestTvdGetTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fiveRanges();
    void movedToHttps();
    void interrupted();
    void certificates_data();
    void certificates();
    void throughProxies_data();
    void throughProxies();

private:
    QProcess* Start(const QStringList& args, TTrust trust = trFile, const QString& home = {});
    TRun Run(const QStringList& args, TTrust trust = trFile, const QString& home = {});
    TTestHome m_home;
    TTestCertificates m_certs;
    TNginxServer m_nginx;
    QByteArray m_big, m_slow, m_small;
    QString m_tvd, m_caDir;
};

void TestTvdGetTls::initTestCase() {
    // The files here are small: they still start with one part per connection.
    qputenv("TVD_MIN_PART_SIZE", "1024");
    m_tvd = BinPath(QStringLiteral("tvd"));
    QVERIFY2(QFile::exists(m_tvd), "tvd is not built");
    QString error;
    QVERIFY2(m_certs.Make(&error), qPrintable(error));
    for (const auto& c : m_certs.All()) m_nginx.AddTls(c.cert, c.key);
    m_nginx.LogRequests = true;
    m_nginx.SlowRate = QStringLiteral("200k");
    TVD_START_NGINX(m_nginx);
    m_big = m_nginx.AddFile(QStringLiteral("big.bin"), 24 * 1024 * 1024 + 17);
    m_slow = m_nginx.AddFile(QStringLiteral("slow.bin"), 8 * 1024 * 1024);
    m_small = m_nginx.AddFile(QStringLiteral("small.bin"), 3 * 1024 * 1024);
    // A folder of authorities as SSL_CERT_DIR names it: nothing but the test authority.
    m_caDir = m_home.File(QStringLiteral("authorities"));
    QVERIFY(QDir().mkpath(m_caDir));
    QVERIFY(QFile::copy(m_certs.Ca().CaFile(), m_caDir + QStringLiteral("/tvd-test.pem")));
}

QProcess* TestTvdGetTls::Start(const QStringList& args, TTrust trust, const QString& home) {
    auto* p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("SSL_CERT_FILE"));
    env.remove(QStringLiteral("SSL_CERT_DIR"));
    if (trust == trFile)
        env.insert(QStringLiteral("SSL_CERT_FILE"), m_certs.Ca().CaFile());
    else if (trust == trDir)
        env.insert(QStringLiteral("SSL_CERT_DIR"), m_caDir);
    p->setProcessEnvironment(env);
    p->start(m_tvd, QStringList{QStringLiteral("--home"), home.isEmpty() ? m_home.Path() : home, QStringLiteral("get"),
                                QStringLiteral("--verbose")} +
                        args);
    return p;
}

TRun TestTvdGetTls::Run(const QStringList& args, TTrust trust, const QString& home) {
    std::unique_ptr<QProcess> p(Start(args, trust, home));
    TRun run;
    if (!p->waitForFinished(90000))
        return run;
    run.out = p->readAllStandardOutput();
    run.err = p->readAllStandardError();
    run.code = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    return run;
}

void TestTvdGetTls::fiveRanges() {
    // Five ranges over TLS, byte-exact; the ranges take over the probe's connection, and a part
    // split off later goes on a connection that is free. A new connection is only made for one that
    // was closed because its part was split while its reply ran (HTTP/1.1 cannot end a reply early
    // and keep the connection).
    const QString dir = m_home.File(QStringLiteral("five"));
    const int before = int(m_nginx.AccessLines().size());
    const TRun run = Run({QStringLiteral("--dir"), dir, m_nginx.TlsUrl(QStringLiteral("/files/big.bin"))});
    QVERIFY2(run.code == 0, run.err.constData());
    QCOMPARE(QString::fromUtf8(run.out).trimmed(), dir + QStringLiteral("/big.bin"));
    QVERIFY(ReadAll(dir + QStringLiteral("/big.bin")) == m_big);
    QVERIFY(run.err.contains("Download task has completed."));
    // The cuts: "Part 1 split: part 5 takes A-B" cuts the request whose range holds A and more
    // below it.
    QList<QPair<qint64, qint64>> splits;
    static const QRegularExpression splitLine(QStringLiteral("split: part \\d+ takes (\\d+)-(\\d+)"));
    for (auto it = splitLine.globalMatch(QString::fromUtf8(run.err)); it.hasNext();) {
        const auto m = it.next();
        splits.append({m.captured(1).toLongLong(), qMin<qint64>(m.captured(2).toLongLong(), m_big.size() - 1)});
    }
    // cut: a request whose range held a split point, which may end its connection; cutShort: one of
    // those nginx did not send whole, whose connection did end.
    QSet<QString> connections, rangeConnections, cutConnections, cutShort, reused;
    int gets = 0;
    QString probeConnection;
    for (const QStringList& l : m_nginx.AccessLines(before)) {
        QCOMPARE(l.value(fScheme), QStringLiteral("https"));
        const QString c = l.value(fConnection);
        QVERIFY2(!cutShort.contains(c), "a request went on a connection that was closed");
        connections << c;
        if (l.value(fMethod) == QLatin1String("HEAD")) {
            probeConnection = c;
            continue;
        }
        ++gets;
        if (rangeConnections.contains(c))
            reused << c;
        rangeConnections << c;
        QCOMPARE(l.value(fStatus), QStringLiteral("206"));
        const QStringList ends = l.value(fRange).mid(6).split(QLatin1Char('-'));  // "bytes=a-b"
        // A reply nginx sent whole may have reached the client before the split: its connection
        // stays open and may carry the next request.
        for (const auto& cut : splits) {
            if (ends.value(0).toLongLong() < cut.first && cut.first <= ends.value(1).toLongLong()) {
                cutConnections << c;
                if (l.value(fCompletion) != QLatin1String("OK"))
                    cutShort << c;
            }
        }
    }
    QVERIFY(gets >= 5);
    QVERIFY(!probeConnection.isEmpty());
    QVERIFY2(rangeConnections.contains(probeConnection), "the probe's connection was not reused");
    // The first split comes when a part is done, before any cut: its request goes on that connection.
    QVERIFY2(splits.isEmpty() || !reused.isEmpty(), "no connection carried a second range");
    QVERIFY2(connections.size() <= 5 + cutConnections.size(),
             qPrintable(QStringLiteral("%1 connections for %2 requests, %3 cut short")
                            .arg(connections.size())
                            .arg(gets)
                            .arg(cutConnections.size())));
}

void TestTvdGetTls::movedToHttps() {
    // A plain address that redirects to https: the probe follows the move, and every range asks
    // the final address over TLS.
    const QString dir = m_home.File(QStringLiteral("moved"));
    const int before = int(m_nginx.AccessLines().size());
    const TRun run = Run({QStringLiteral("--dir"), dir, m_nginx.Url(QStringLiteral("/tohttps/big.bin"))});
    QVERIFY2(run.code == 0, run.err.constData());
    QCOMPARE(QString::fromUtf8(run.out).trimmed(), dir + QStringLiteral("/big.bin"));
    QVERIFY(ReadAll(dir + QStringLiteral("/big.bin")) == m_big);
    int plain = 0, gets = 0;
    for (const QStringList& l : m_nginx.AccessLines(before)) {
        if (l.value(fScheme) == QLatin1String("http")) {
            ++plain;
            QCOMPARE(l.value(fUri), QStringLiteral("/tohttps/big.bin"));
            QCOMPARE(l.value(fStatus), QStringLiteral("302"));
            continue;
        }
        QCOMPARE(l.value(fScheme), QStringLiteral("https"));
        QCOMPARE(l.value(fUri), QStringLiteral("/files/big.bin"));
        if (l.value(fMethod) == QLatin1String("GET")) {
            ++gets;
            QCOMPARE(l.value(fStatus), QStringLiteral("206"));
        }
    }
    QCOMPARE(plain, 1);  // the probe
    QVERIFY(gets >= 5);
}

void TestTvdGetTls::interrupted() {
    // SIGINT during an https download saves the part table; the same command continues over TLS and
    // asks only for what is missing.
    const QString dir = m_home.File(QStringLiteral("stopped"));
    const QString url = m_nginx.TlsUrl(QStringLiteral("/slow/slow.bin"));
    const QString cfg = dir + QStringLiteral("/slow.bin.cfg");
    std::unique_ptr<QProcess> p(Start({QStringLiteral("--dir"), dir, url}));
    QVERIFY(p->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(cfg) && StoredBytes(cfg) > 0, 30000);
    QTest::qWait(700);
    ::kill(pid_t(p->processId()), SIGINT);
    QVERIFY(p->waitForFinished(30000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 130);
    const qint64 stored = StoredBytes(cfg);
    QVERIFY(stored > 0 && stored < m_slow.size());

    const int before = int(m_nginx.AccessLines().size());
    const TRun run = Run({QStringLiteral("--dir"), dir, url});
    QVERIFY2(run.code == 0, run.err.constData());
    QCOMPARE(QString::fromUtf8(run.out).trimmed(), dir + QStringLiteral("/slow.bin"));
    QVERIFY(ReadAll(dir + QStringLiteral("/slow.bin")) == m_slow);
    QVERIFY2(!run.err.contains("starting again"), run.err.constData());
    QVERIFY(!QFile::exists(cfg));
    qint64 asked = 0;
    for (const QStringList& l : m_nginx.AccessLines(before)) {
        QCOMPARE(l.value(fScheme), QStringLiteral("https"));
        if (l.value(fMethod) != QLatin1String("GET"))
            continue;
        const QStringList ends = l.value(fRange).mid(6).split(QLatin1Char('-'));  // "bytes=a-b"
        QCOMPARE(ends.size(), 2);
        asked += ends[1].toLongLong() - ends[0].toLongLong() + 1;
    }
    QVERIFY2(asked <= m_slow.size() - stored,
             qPrintable(QStringLiteral("asked for %1 bytes, %2 were stored").arg(asked).arg(stored)));
}

void TestTvdGetTls::certificates_data() {
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("trust");
    QTest::addColumn<QString>("message");  // empty: the download succeeds
    const QString prefix = QStringLiteral("the certificate of 127.0.0.1 is not trusted: ");
    // clang-format off
    QTest::newRow("self-signed")       << int(tcSelfSigned)     << int(trFile) << prefix + "self-signed";
    QTest::newRow("unknown authority") << int(tcOtherAuthority) << int(trFile)
                                       << prefix + "issued by an unknown authority (tvd test authority)";
    QTest::newRow("expired")           << int(tcExpired)        << int(trFile) << prefix + "expired on 2020-02-01";
    QTest::newRow("other host")        << int(tcOtherHost)      << int(trFile)
                                       << prefix + "it is for another host (video.example)";
    QTest::newRow("no SSL_CERT_FILE")  << int(tcGood)           << int(trNone)
                                       << prefix + "issued by an unknown authority (tvd test authority)";
    QTest::newRow("SSL_CERT_DIR")      << int(tcGood)           << int(trDir)  << QString();
    // clang-format on
}

void TestTvdGetTls::certificates() {
    QFETCH(int, server);
    QFETCH(int, trust);
    QFETCH(QString, message);
    const QString dir = m_home.File(QStringLiteral("cert-%1-%2").arg(server).arg(trust));
    const QString url = m_nginx.TlsUrl(QStringLiteral("/files/small.bin"), server);
    const int before = int(m_nginx.AccessLines().size());
    const TRun run = Run({QStringLiteral("--dir"), dir, url}, TTrust(trust));
    if (message.isEmpty()) {
        QVERIFY2(run.code == 0, run.err.constData());
        QVERIFY(ReadAll(dir + QStringLiteral("/small.bin")) == m_small);
        return;
    }
    QCOMPARE(run.code, 1);
    QVERIFY(run.out.isEmpty());
    const QString err = QString::fromUtf8(run.err);
    // The task's log (printed by --verbose) and its closing line.
    QVERIFY2(err.contains(QStringLiteral("Range probe failed: ") + message), qPrintable(err));
    QVERIFY2(err.contains(url + QStringLiteral(": Download failed: ") + message), qPrintable(err));
    // No request got through the failed handshakes.
    QVERIFY(m_nginx.AccessLines(before).isEmpty());
}

void TestTvdGetTls::throughProxies_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    // squid checks alice's password "wonder"; its NTLM helper takes any; microsocks wants bob/pw1.
    // clang-format off
    QTest::newRow("squid, Basic")                 << int(pkSquidBasic) << "wonder" << true;
    QTest::newRow("squid, Basic, wrong password") << int(pkSquidBasic) << "nope"   << false;
    QTest::newRow("squid, NTLM")                  << int(pkSquidNtlm)  << "secret" << true;
    QTest::newRow("socks 5")                      << int(pkSocks)      << "pw1"    << true;
    QTest::newRow("socks 5, wrong password")      << int(pkSocks)      << "nope"   << false;
    // clang-format on
}

void TestTvdGetTls::throughProxies() {
    // The proxy settings of the user's config.ini; every request reaches nginx from the proxy's
    // address, and a refused password reaches it not at all.
    QFETCH(int, kind);
    QFETCH(QString, password);
    QFETCH(bool, ok);
    QString startError;
    TSquid squid;
    TMicroSocks socks;
    std::unique_ptr<TNtlmChallengeFix> fix;
    QByteArray proxy;
    if (kind == pkSocks) {
        TVD_REQUIRE_TOOL(TMicroSocks::Tool(), QStringLiteral("microsocks"));
        QVERIFY2(socks.Start(QStringLiteral("bob"), QStringLiteral("pw1"), &startError), qPrintable(startError));
        proxy = "Type=2\r\nHost=127.0.0.1\r\nProt=" + QByteArray::number(socks.Port()) + "\r\nUser=bob\r\n";
    } else {
        TVD_REQUIRE_TOOL(TSquid::Tool(), QStringLiteral("squid"));
        QVERIFY2(squid.Start(kind == pkSquidNtlm ? sqNtlm : sqBasic, &startError), qPrintable(startError));
        quint16 port = squid.Port();
        if (kind == pkSquidNtlm) {
            fix = std::make_unique<TNtlmChallengeFix>(squid.Port());
            port = fix->Port();
        }
        proxy = "Type=1\r\nHost=127.0.0.1\r\nProt=" + QByteArray::number(port) + "\r\nUser=alice\r\n";
    }
    TTestHome home;
    home.Write(QStringLiteral("config.ini"), "[Proxy]\r\n" + proxy + "Password=" + password.toUtf8() + "\r\n");
    const QString dir = home.File(QStringLiteral("out"));
    const QString url = m_nginx.TlsUrl(QStringLiteral("/files/small.bin"));
    const int before = int(m_nginx.AccessLines().size());
    const TRun run = Run({QStringLiteral("--dir"), dir, url}, trFile, home.Path());
    // nginx logs a request once its reply is out, which may be a moment after the client has it.
    auto getsLogged = [&] {
        int n = 0;
        for (const QStringList& l : m_nginx.AccessLines(before)) n += l.value(fMethod) == QLatin1String("GET") ? 1 : 0;
        return n;
    };
    if (ok)
        QTRY_VERIFY_WITH_TIMEOUT(getsLogged() >= 5, 30000);
    else
        QTest::qWait(100);  // a request that got through would be logged by now
    const QList<QStringList> lines = m_nginx.AccessLines(before);
    if (!ok) {
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(url.toUtf8() + ": "), run.err.constData());
        QVERIFY2(lines.isEmpty(), qPrintable(lines.value(0).join(QLatin1Char(' '))));
        return;
    }
    QVERIFY2(run.code == 0, run.err.constData());
    QVERIFY(ReadAll(dir + QStringLiteral("/small.bin")) == m_small);
    int gets = 0;
    for (const QStringList& l : lines) {
        QCOMPARE(l.value(fPeer), QString::fromLatin1(kProxyOutAddress));
        QCOMPARE(l.value(fScheme), QStringLiteral("https"));
        gets += l.value(fMethod) == QLatin1String("GET") ? 1 : 0;
    }
    QVERIFY(gets >= 5);
}

QTEST_GUILESS_MAIN(TestTvdGetTls)
#include "test_tvdget_tls.moc"
