/*
 * Adds certificate authorities named by environment variables to Qt's default TLS configuration,
 * and puts certificate errors into words. PrepareTlsTrust starts one background load, in which
 * LoadAuthorities collects blocks in TCertificateBlocks and decodes them on several threads.
 * EnsureTlsTrust waits for the result and installs it once; EndTlsTrustLoad cuts the load short.
 * The three share the TTrustLoad that TrustLoad returns. With neither variable set, nothing is
 * loaded and Qt's default stays as it is.
 */
#include "platform/http/TlsTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>

#include <algorithm>
#include <atomic>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// The system's own bundle and folder of authorities, the first that exists of each (Debian's first):
// what the OpenSSL tools read when SSL_CERT_FILE and SSL_CERT_DIR are not set.
const char* const kSystemBundles[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                      "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"};
const char* const kSystemFolders[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// Returns the first path that is a folder or a plain file, as asked, and an empty string if there
// is none.
QString FirstExisting(const char* const* paths, size_t n, bool folder) {
    for (size_t i = 0; i < n; ++i) {
        const QFileInfo fi(QString::fromLatin1(paths[i]));
        if (folder ? fi.isDir() : fi.isFile())
            return fi.filePath();
    }
    return {};
}

// The certificates of a store, each once: a system's folder holds every authority two or three times
// (its own file, a link named by its hash, the bundle), and decoding is the costly part.
class TCertificateBlocks {
public:
    // A PEM file's certificate blocks; a file without one is taken as one DER certificate.
    void AddFile(const QString& path) {
        // A file that can't be opened is skipped, so one bad entry does not spoil the rest of a
        // folder.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QByteArray data = f.readAll();
        static const QByteArray begin("-----BEGIN CERTIFICATE-----");
        static const QByteArray end("-----END CERTIFICATE-----");
        qsizetype at = data.indexOf(begin);
        // No PEM marker: the whole content counts as one DER certificate. If it is something else,
        // decoding yields nothing and Decode leaves it out.
        if (at < 0) {
            Add(data, QSsl::Der);
            return;
        }
        while (at >= 0) {
            const qsizetype stop = data.indexOf(end, at);
            // A block without its end marker is cut off; the blocks before it are kept.
            if (stop < 0)
                break;
            // Only the text from marker to marker is taken, so notes around a certificate don't
            // hide that two copies are equal.
            Add(data.mid(at, stop + end.size() - at), QSsl::Pem);
            at = data.indexOf(begin, stop);
        }
    }
    void AddFolder(const QString& folder) {
        const QDir dir(folder);
        // Subfolders are not entered.
        for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Readable)) AddFile(fi.filePath());
    }

    // OpenSSL 3 takes about half a millisecond to decode a certificate and a system's store holds
    // about 150, so they are decoded on several threads.
    // stop set: the threads end after the certificate each is decoding.
    QList<QSslCertificate> Decode(const std::atomic<bool>& stop) const {
        // One slot per block: each thread writes only the slots whose index it drew from next, so
        // no lock is needed, and the result keeps the order of the blocks whichever thread
        // finishes first.
        std::vector<QSslCertificate> certs(m_blocks.size());
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t i; !stop && (i = next++) < m_blocks.size();) {
                const QList<QSslCertificate> one = QSslCertificate::fromData(m_blocks[i].first, m_blocks[i].second);
                if (!one.isEmpty())
                    certs[i] = one.first();
            }
        };
        // At most 8 threads, one per core, and one more for each 16 blocks: 150 blocks allow 10,
        // so 4 cores give 4 threads and 16 cores give 8. The 1u covers hardware_concurrency
        // returning 0 when it is unknown.
        const size_t threads =
            std::min<size_t>({8, std::max(1u, std::thread::hardware_concurrency()), m_blocks.size() / 16 + 1});
        std::vector<std::thread> helpers;
        // Starts at 1 because the calling thread does its share in work() too.
        for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
        work();
        for (std::thread& t : helpers) t.join();
        QList<QSslCertificate> out;
        // Empty slots are blocks that could not be decoded, or were not reached before stop.
        for (const QSslCertificate& c : certs)
            if (!c.isNull())
                out.append(c);
        return out;
    }

private:
    void Add(const QByteArray& block, QSsl::EncodingFormat format) {
        // Duplicates are found byte for byte before decoding; the same certificate once as PEM and
        // once as DER counts as two.
        if (block.isEmpty() || m_seen.contains(block))
            return;
        m_seen.insert(block);
        m_blocks.push_back({block, format});
    }

    QSet<QByteArray> m_seen;
    std::vector<std::pair<QByteArray, QSsl::EncodingFormat>> m_blocks;
};

QString NameOf(const QSslCertificate& cert) {
    const QStringList cn = cert.subjectInfo(QSslCertificate::CommonName);
    return cn.isEmpty() ? QString() : cn.first();
}

// Gives the end of the sentence that DescribeCertificateErrors builds. An error may carry no
// certificate, so each case that quotes one has wording without it.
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
                // The common name is quoted only when the certificate lists no alternative names.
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

namespace {
// The authorities SSL_CERT_FILE and SSL_CERT_DIR name, with the system's half that they leave.
QList<QSslCertificate> LoadAuthorities(const QString& file, const QString& dirs, const std::atomic<bool>& stop) {
    if (!QSslSocket::supportsSsl())
        return {};
    // With SSL_CERT_FILE=/tmp/a.pem and no SSL_CERT_DIR, the store gets a.pem and the system's
    // folder, but not the system's bundle file by its own path.
    TCertificateBlocks store;
    // The half that is not replaced comes from the system: its folder (which here holds its bundle
    // too) or its bundle.
    if (file.isEmpty()) {
        const QString bundle = FirstExisting(kSystemBundles, std::size(kSystemBundles), false);
        if (!bundle.isEmpty())
            store.AddFile(bundle);
    } else {
        store.AddFile(file);
    }
    if (dirs.isEmpty()) {
        const QString folder = FirstExisting(kSystemFolders, std::size(kSystemFolders), true);
        if (!folder.isEmpty())
            store.AddFolder(folder);
    }
    // SSL_CERT_DIR may name several folders, separated by colons; an empty value gives no round
    // here.
    for (const QString& d : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) store.AddFolder(d);
    return store.Decode(stop);
}

// authorities stays the last member: it is destroyed first, and the state made by std::async then
// waits for its task, which still reads stop.
struct TTrustLoad {
    std::once_flag started;
    std::atomic<bool> stop{false};
    std::shared_future<QList<QSslCertificate>> authorities;  // not valid: nothing to add
};

TTrustLoad& TrustLoad() {
    static TTrustLoad load;
    return load;
}
}  // namespace

// Returns without waiting, so an early call lets the decoding run while the program starts.
// Further calls do nothing.
void PrepareTlsTrust() {
    TTrustLoad& load = TrustLoad();
    std::call_once(load.started, [&load] {
        const QString file = qEnvironmentVariable("SSL_CERT_FILE");
        const QString dirs = qEnvironmentVariable("SSL_CERT_DIR");
        if (file.isEmpty() && dirs.isEmpty())
            return;
        // std::async copies its arguments; std::cref lets the task see the one stop flag that
        // EndTlsTrustLoad sets.
        load.authorities = std::async(std::launch::async, LoadAuthorities, file, dirs, std::cref(load.stop)).share();
    });
}

// Waits until the load has ended, which takes at most the certificates being decoded once the
// files are read.
void EndTlsTrustLoad() {
    TTrustLoad& load = TrustLoad();
    load.stop = true;
    if (load.authorities.valid())
        load.authorities.wait();
}

// Must run before a request copies the default configuration, as OfferTlsSession does: copies made
// earlier keep the old authorities. The first call blocks until the load is done, and calls made
// meanwhile wait with it.
void EnsureTlsTrust() {
    static std::once_flag once;
    std::call_once(once, [] {
        PrepareTlsTrust();
        const TTrustLoad& load = TrustLoad();
        // After EndTlsTrustLoad the list may be incomplete, so the default is left alone.
        if (!load.authorities.valid() || load.stop || !QSslSocket::supportsSsl())
            return;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // This replaces the whole list, which is why LoadAuthorities also fetches the system's
        // half.
        config.setCaCertificates(load.authorities.get());
        QSslConfiguration::setDefaultConfiguration(config);
    });
}

// Names one error only: for a certificate both expired and self-signed, the text ends in
// "self-signed". The result is empty if the list holds no real error.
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
    // Kinds missing from the order are used only if none of the listed ones occurred; the first of
    // them is taken.
    for (const QSslError& e : errors)
        if (!pick && e.error() != QSslError::NoError)
            pick = &e;
    if (!pick)
        return {};
    return QStringLiteral("the certificate of %1 is not trusted: %2").arg(host, Reason(*pick));
}
