// How THttpCli fails: the text that names the cause, whether the server could not be reached, and
// that a failed or aborted reply raises its error once.

#include "platform/http/HttpCli.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using namespace TestSupport;

namespace {
// Filled by Catch and read by abortAfterErrorRaisesOnce. It is a global because a Qt message
// handler is a plain function and cannot carry state of its own.
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;
void Catch(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (type == QtWarningMsg)
        g_warnings << msg;
    // The message goes on to the handler installed before, so collecting warnings does not take
    // them out of the test log.
    if (g_previous)
        g_previous(type, ctx, msg);
}

// Builds the head alone. With length 100000 it gives "bytes 0-99999/100000" and a Content-Length
// of 100000; callers then send fewer bytes on purpose, so the reply stays unfinished.
QByteArray Head206(int length) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + QByteArray::number(length - 1) + '/' +
           QByteArray::number(length) + "\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
}
}  // namespace

class TestHttpErrors : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void abortAfterErrorRaisesOnce();
    void failures_data();
    void failures();

private:
    TTestHome m_home;
};

void TestHttpErrors::initTestCase() {
    g_previous = qInstallMessageHandler(Catch);
}

void TestHttpErrors::abortAfterErrorRaisesOnce() {
    // Replies cut by the server while other handlers abort them: the network thread's error for a
    // reply may already be queued when it is aborted, and must find no live reply to raise it again.
    g_warnings.clear();
    // Promises 100000 bytes and sends 3000. The write has to reach the system before abort(),
    // which drops whatever is still buffered; otherwise the client might see no head at all.
    TFixtureServer server([](QTcpSocket* s, const QByteArray&) {
        s->write(Head206(100000) + QByteArray(3000, 'x'));
        s->flush();
        s->waitForBytesWritten(1000);
        s->abort();
    });
    // The clash depends on timing between threads, so one round could miss it.
    for (int round = 0; round < 20; ++round) {
        QList<THttpCli*> clients;
        int done = 0;
        for (int i = 0; i < 12; ++i) {
            auto* c = new THttpCli(this);
            c->URL = server.Url(QStringLiteral("/x"));
            // The first client to end aborts all twelve, itself included, from inside its own
            // signal. The aborted ones raise their own end in turn, which re-enters this handler.
            connect(c, &THttpCli::OnRequestDone, this, [&](int) {
                ++done;
                for (THttpCli* o : clients) o->Abort();
            });
            clients << c;
        }
        // Requests start once the list is complete; a client that ended earlier would abort just
        // those added so far.
        for (THttpCli* c : clients) c->GetASync();
        // The count has to land on 12. A client that raised its end twice before the check would
        // push it past that and fail the comparison.
        QTRY_COMPARE_WITH_TIMEOUT(done, 12, 20000);
        qDeleteAll(clients);
    }
    // Leaves time for errors still queued from the last round to be delivered, so that their
    // warnings are in the list before it is checked.
    QTest::qWait(200);
    // Other warnings do not fail the test. The failure text gives the number of all warnings
    // collected and the first of them, which need not be the matching one.
    QVERIFY2(g_warnings.filter(QStringLiteral("only be called once")).isEmpty(),
             qPrintable(QStringLiteral("%1 warnings: ").arg(g_warnings.size()) + g_warnings.value(0)));
}

void TestHttpErrors::failures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");     // -1: any
    QTest::addColumn<QString>("text");  // %1: the proxy's or the server's address
    QTest::addColumn<bool>("unreachable");
    // clang-format off
    QTest::newRow("refused") << "refused" << int(httpErrConnectionRefused) << "Connection refused" << true;
    // Here %1 becomes the proxy's host and port, since the proxy refused and the server was never
    // asked.
    QTest::newRow("HTTP proxy refused") << "proxy" << int(httpErrConnectionRefused) << "the proxy %1 refused the connection" << true;
    // An empty text means the wording is not compared; the error code and the unreachable flag
    // still are.
    QTest::newRow("closed before a byte") << "close" << int(httpErrRemoteClosed) << "" << true;
    QTest::newRow("cut after the head") << "cut" << -1 << "" << false;  // Qt may even call it complete
    // No byte of a reply came, so the server counts as unreachable. In the next row the head did
    // arrive, and the same timeout leaves the flag false.
    QTest::newRow("silent after the request") << "silent" << int(httpErrTimeout) << "No reply within 1 s of the request" << true;
    QTest::newRow("silent after the head") << "stall" << int(httpErrTimeout) << "No data for 1 s" << false;
    QTest::newRow("10,000 header lines") << "headers" << int(httpErrTimeout) << "No data for 1 s: the server's reply head has too many lines to be read (over 100)" << false;
    // The server answers /a with /b and /b with /a, so the address named is the one that comes
    // round again.
    QTest::newRow("redirect loop") << "loop" << int(httpErrTooManyRedirects) << "Too many redirections: the address redirects in a loop (%1/a)" << false;
    // Every hop has a new address (/a, /ax, /axx and so on), so the limit on the number of hops
    // has to stop it, not the loop check.
    QTest::newRow("too many redirections") << "chain" << int(httpErrTooManyRedirects) << "Too many redirections (more than 5)" << false;
    // clang-format on
}

void TestHttpErrors::failures() {
    QFETCH(QString, kind);
    QFETCH(int, error);
    QFETCH(QString, text);
    QFETCH(bool, unreachable);
    TFixtureServer server([kind](QTcpSocket* s, const QByteArray& head) {
        const QByteArray path = TFixtureServer::RequestPath(head);
        if (kind == QLatin1String("close")) {
            s->abort();
        } else if (kind == QLatin1String("cut")) {
            s->write(Head206(100000) + QByteArray(1000, 'x'));
            s->flush();
            s->waitForBytesWritten(1000);
            s->abort();
        } else if (kind == QLatin1String("stall")) {
            // The connection stays open after 3 of the promised 100000 bytes, so the idle timeout
            // is what ends the request.
            s->write(Head206(100000) + "abc");
        } else if (kind == QLatin1String("headers")) {
            // The reply is complete and well formed, body included; the sheer number of header
            // lines is what keeps it from being read.
            QByteArray h = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n";
            for (int i = 0; i < 10000; ++i) h += "X-Filler-" + QByteArray::number(i) + ": x\r\n";
            s->write(h + "\r\n0123456789");
        } else if (kind == QLatin1String("loop")) {
            s->write("HTTP/1.1 302 Found\r\nLocation: " + QByteArray(path == "/a" ? "/b" : "/a") +
                     "\r\nContent-Length: 0\r\n\r\n");
        } else if (kind == QLatin1String("chain")) {
            s->write("HTTP/1.1 302 Found\r\nLocation: " + path + "x\r\nContent-Length: 0\r\n\r\n");
        }
        // "silent": never answers
    });
    THttpCli cli;
    cli.URL = server.Url(QStringLiteral("/a"));
    // The expected texts say "1 s", so this value and the table must change together.
    cli.IdleTimeoutMs = 1000;
    QString where = QStringLiteral("http://127.0.0.1:%1").arg(server.Port());
    const TClosedPort closed;
    // For "refused" the address itself points at the closed port. For "proxy" the address stays
    // that of the running server and the proxy is the closed port.
    if (kind == QLatin1String("refused")) {
        cli.URL = QStringLiteral("http://127.0.0.1:%1/a").arg(closed.Port());
    } else if (kind == QLatin1String("proxy")) {
        cli.Proxy = QStringLiteral("127.0.0.1");
        cli.ProxyPort = closed.Port();
        where = cli.Proxy + QLatin1Char(':') + QString::number(cli.ProxyPort);
    }
    QSignalSpy done(&cli, &THttpCli::OnRequestDone);
    QVERIFY(cli.GetASync());
    QTRY_VERIFY_WITH_TIMEOUT(done.size() == 1, 20000);
    if (error >= 0)
        QCOMPARE(done.first().first().toInt(), error);
    // arg() is called just for texts with a marker, because QString::arg() logs a warning when
    // there is nothing to replace.
    if (!text.isEmpty())
        QCOMPARE(cli.ErrorText(), text.contains(QLatin1String("%1")) ? text.arg(where) : text);
    QCOMPARE(cli.Unreachable(), unreachable);
}

QTEST_GUILESS_MAIN(TestHttpErrors)
#include "test_httperrors.moc"
