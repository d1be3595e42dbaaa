#include "platform/http/TlsTrust.h"

#include <QDir>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>

#include <mutex>

namespace {
QList<QSslCertificate> CertificatesInFolder(const QString& folder) {
    QList<QSslCertificate> certs;
    const QDir dir(folder);
    for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Readable)) {
        const QList<QSslCertificate> pem = QSslCertificate::fromPath(fi.filePath(), QSsl::Pem);
        certs += pem.isEmpty() ? QSslCertificate::fromPath(fi.filePath(), QSsl::Der) : pem;
    }
    return certs;
}

QString NameOf(const QSslCertificate& cert) {
    const QStringList cn = cert.subjectInfo(QSslCertificate::CommonName);
    return cn.isEmpty() ? QString() : cn.first();
}

QString Reason(const QSslError& e) {
    const QSslCertificate cert = e.certificate();
    switch (e.error()) {
        case QSslError::SelfSignedCertificate:
            return QStringLiteral("self-signed");
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted: {
            const QStringList issuer = cert.isNull() ? QStringList() : cert.issuerInfo(QSslCertificate::CommonName);
            return issuer.isEmpty() ? QStringLiteral("issued by an unknown authority")
                                    : QStringLiteral("issued by an unknown authority (%1)").arg(issuer.first());
        }
        case QSslError::CertificateExpired:
            return cert.isNull() ? QStringLiteral("expired")
                                 : QStringLiteral("expired on %1")
                                       .arg(cert.expiryDate().toUTC().toString(QStringLiteral("yyyy-MM-dd")));
        case QSslError::CertificateNotYetValid:
            return cert.isNull() ? QStringLiteral("not valid yet")
                                 : QStringLiteral("not valid before %1")
                                       .arg(cert.effectiveDate().toUTC().toString(QStringLiteral("yyyy-MM-dd")));
        case QSslError::HostNameMismatch: {
            QStringList names;
            if (!cert.isNull()) {
                const auto alt = cert.subjectAlternativeNames();
                for (auto it = alt.cbegin(); it != alt.cend(); ++it) names << it.value();
                if (names.isEmpty() && !NameOf(cert).isEmpty())
                    names << NameOf(cert);
            }
            return names.isEmpty()
                       ? QStringLiteral("it is for another host")
                       : QStringLiteral("it is for another host (%1)").arg(names.join(QStringLiteral(", ")));
        }
        case QSslError::CertificateRevoked:
            return QStringLiteral("revoked");
        case QSslError::CertificateBlacklisted:
            return QStringLiteral("blacklisted");
        default:
            return e.errorString().isEmpty() ? QStringLiteral("rejected") : e.errorString().toLower();
    }
}
}  // namespace

void EnsureTlsTrust() {
    static std::once_flag once;
    std::call_once(once, [] {
        const QString file = qEnvironmentVariable("SSL_CERT_FILE");
        const QString dirs = qEnvironmentVariable("SSL_CERT_DIR");
        if (file.isEmpty() && dirs.isEmpty())
            return;
        if (!QSslSocket::supportsSsl())
            return;
        QList<QSslCertificate> cas;
        // The system's bundle and folder hold the same authorities here, so the half that is not
        // replaced keeps them all.
        if (file.isEmpty() || dirs.isEmpty())
            cas = QSslConfiguration::systemCaCertificates();
        if (!file.isEmpty())
            cas += QSslCertificate::fromPath(file, QSsl::Pem);
        for (const QString& d : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) cas += CertificatesInFolder(d);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(cas);
        QSslConfiguration::setDefaultConfiguration(config);
    });
}

QString DescribeCertificateErrors(const QList<QSslError>& errors, const QString& host) {
    // The most telling error first: trust, then dates, then the name.
    static const QList<QSslError::SslError> order{QSslError::SelfSignedCertificate,
                                                  QSslError::SelfSignedCertificateInChain,
                                                  QSslError::UnableToGetLocalIssuerCertificate,
                                                  QSslError::UnableToGetIssuerCertificate,
                                                  QSslError::UnableToVerifyFirstCertificate,
                                                  QSslError::CertificateUntrusted,
                                                  QSslError::CertificateRevoked,
                                                  QSslError::CertificateExpired,
                                                  QSslError::CertificateNotYetValid,
                                                  QSslError::HostNameMismatch};
    const QSslError* pick = nullptr;
    for (QSslError::SslError kind : order) {
        for (const QSslError& e : errors)
            if (e.error() == kind) {
                pick = &e;
                break;
            }
        if (pick)
            break;
    }
    for (const QSslError& e : errors)
        if (!pick && e.error() != QSslError::NoError)
            pick = &e;
    if (!pick)
        return {};
    return QStringLiteral("the certificate of %1 is not trusted: %2").arg(host, Reason(*pick));
}
