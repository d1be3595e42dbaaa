#include "platform/http/TlsTrust.h"
#include "tests/support/TlsFixture.h"

#include <QTemporaryDir>
#include <QtTest>

// A program that ends while the authorities of SSL_CERT_FILE are still being decoded: the decoding
// stops and the process exits (it hung in OpenSSL's exit handlers before).
class TestTlsTrustEnd : public QObject {
    Q_OBJECT
private slots:
    void endsADecodingInProgress();
};

void TestTlsTrustEnd::endsADecodingInProgress() {
    TTestCa ca;
    QString err;
    QVERIFY2(ca.Create(&err), qPrintable(err));
    QFile caFile(ca.CaFile());
    QVERIFY(caFile.open(QIODevice::ReadOnly));
    const QByteArray begin("-----BEGIN CERTIFICATE-----"), end("-----END CERTIFICATE-----");
    const QByteArray pem = caFile.readAll();
    const qsizetype from = pem.indexOf(begin) + begin.size();
    QByteArray body = pem.mid(from, pem.indexOf(end) - from);
    body.replace('\n', QByteArray());
    QVERIFY(body.size() > 200);

    // Many distinct blocks of the same certificate (line breaks at other places), each decoded
    // on its own: far more than the decoding threads get through before they are told to end.
    QTemporaryDir dir;
    QFile bundle(dir.filePath(QStringLiteral("bundle.pem")));
    QVERIFY(bundle.open(QIODevice::WriteOnly));
    for (int i = 1; i < 150; ++i)
        for (int j = i + 1; j < i + 140; ++j)
            bundle.write(begin + '\n' + body.left(i) + '\n' + body.mid(i, j - i) + '\n' + body.mid(j) + '\n' + end +
                         '\n');
    bundle.close();
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("none"))));
    qputenv("SSL_CERT_FILE", QFile::encodeName(bundle.fileName()));
    qputenv("SSL_CERT_DIR", QFile::encodeName(dir.filePath(QStringLiteral("none"))));

    PrepareTlsTrust();
    EndTlsTrustLoad();
    EnsureTlsTrust();  // after the end the system's store stays; no wait, no crash
}

QTEST_GUILESS_MAIN(TestTlsTrustEnd)
#include "test_tlstrustend.moc"
