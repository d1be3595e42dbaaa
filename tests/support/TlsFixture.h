/*
 * Drives the openssl command line to build certificate files in temporary folders, one folder per
 * authority. An authority has to be created before it can sign anything, because signing reads the
 * config, database, serial and key that creation leaves behind; a self-signed certificate needs
 * none of these. Steps report through a bool and fill the error text on failure. A second class
 * runs the whole sequence with two authorities and keeps the resulting paths in a list indexed by
 * the certificate kind.
 */
#pragma once

// A certificate authority of the tests' own, made with the openssl tool, and server certificates it
// signs (valid, expired, for another host) or that sign themselves. The program is pointed at the
// authority through SSL_CERT_FILE, so the system's store is never touched.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The paths handed out stay valid only while the object lives, since its temporary folder goes
// with it. Names given to Issue and SelfSigned become file names there, so they must differ from
// each other and from "ca", which would overwrite the authority's own ca.pem and ca.key.
class TTestCa {
public:
    // Holds paths, not contents.
    struct Cert {
        QString cert;  // PEM files
        QString key;
    };

    // Makes the authority ("tvd test authority"). False, with the reason, when openssl fails.
    bool Create(QString* error) {
        const QString d = m_dir.path();
        QFile conf(d + QStringLiteral("/ca.cnf"));
        if (!conf.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write ca.cnf");
            return false;
        }
        // This config serves the "openssl ca" call in Issue. copy_extensions carries the
        // subjectAltName from the request into the certificate; without it the host names would be
        // dropped. The policy asks for a common name only, and unique_subject = no lets the same
        // name be signed more than once.
        conf.write("[ca]\ndefault_ca = tca\n[tca]\ndatabase = " + d.toLocal8Bit() +
                   "/index.txt\nnew_certs_dir = " + d.toLocal8Bit() + "\nserial = " + d.toLocal8Bit() +
                   "/serial\ndefault_md = sha256\npolicy = pol\ncopy_extensions = copy\nunique_subject = no\n"
                   "x509_extensions = leaf\n[pol]\ncommonName = supplied\n"
                   "[leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature\n"
                   "extendedKeyUsage = serverAuth\n");
        conf.close();
        // "openssl ca" wants its database file to exist, even if empty. Opening for writing
        // creates it, and the temporary QFile closes it at the end of the statement.
        QFile(d + QStringLiteral("/index.txt")).open(QIODevice::WriteOnly);
        // The serial file holds the next number in hexadecimal: the first certificate signed gets
        // 1000, the next 1001, and openssl updates the file itself.
        QFile serial(d + QStringLiteral("/serial"));
        if (serial.open(QIODevice::WriteOnly))
            serial.write("1000\n");
        serial.close();
        // "req -x509" makes the key and its self-signed certificate in one call. -nodes leaves the
        // key unencrypted, so no later signing stops to ask for a passphrase. CA:TRUE and
        // keyCertSign are what let a verifier accept this certificate as an issuer.
        return Run(
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), CaKey(), QStringLiteral("-out"), CaFile(), QStringLiteral("-days"),
             QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=tvd test authority"),
             QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
             QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
            error);
    }

    // The authority's certificate, for SSL_CERT_FILE.
    QString CaFile() const { return m_dir.path() + QStringLiteral("/ca.pem"); }

    // A server certificate named name for the subject alternative names sans ("IP:127.0.0.1",
    // "DNS:localhost"), signed by the authority; expired: valid only in January 2020.
    bool Issue(const QString& name, const QStringList& sans, bool expired, Cert* out, QString* error) {
        // With name "good" the files are good.pem, good.key and the request good.csr. The paths in
        // out are set before openssl runs, so they say nothing about success; only the return
        // value does.
        const QString base = m_dir.path() + QLatin1Char('/') + name;
        out->cert = base + QStringLiteral(".pem");
        out->key = base + QStringLiteral(".key");
        if (!Run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                  QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                  QStringLiteral("-keyout"), out->key, QStringLiteral("-out"), base + QStringLiteral(".csr"),
                  QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                  QStringLiteral("subjectAltName=") + sans.join(QLatin1Char(','))},
                 error))
            return false;
        // Second step: the authority signs the request. -batch suppresses the confirmation
        // questions, which nobody would answer here, and -notext keeps the readable dump out of
        // the PEM file.
        QStringList args{QStringLiteral("ca"),
                         QStringLiteral("-batch"),
                         QStringLiteral("-notext"),
                         QStringLiteral("-config"),
                         m_dir.path() + QStringLiteral("/ca.cnf"),
                         QStringLiteral("-cert"),
                         CaFile(),
                         QStringLiteral("-keyfile"),
                         CaKey(),
                         QStringLiteral("-in"),
                         base + QStringLiteral(".csr"),
                         QStringLiteral("-out"),
                         out->cert};
        // Explicit dates, written as YYYYMMDDHHMMSSZ, put the whole validity period in the past;
        // otherwise it runs for 30 days from now.
        if (expired)
            args << QStringLiteral("-startdate") << QStringLiteral("20200101000000Z") << QStringLiteral("-enddate")
                 << QStringLiteral("20200201000000Z");
        else
            args << QStringLiteral("-days") << QStringLiteral("30");
        return Run(args, error);
    }

    // A certificate that signs itself (no authority vouches for it).
    bool SelfSigned(const QString& name, const QStringList& sans, Cert* out, QString* error) {
        // Uses neither ca.cnf nor the database, so it works without a prior Create.
        const QString base = m_dir.path() + QLatin1Char('/') + name;
        out->cert = base + QStringLiteral(".pem");
        out->key = base + QStringLiteral(".key");
        return Run(
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), out->key, QStringLiteral("-out"), out->cert, QStringLiteral("-days"),
             QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=") + sans.join(QLatin1Char(','))},
            error);
    }

private:
    QString CaKey() const { return m_dir.path() + QStringLiteral("/ca.key"); }

    // Runs openssl to completion, at most 30 seconds. Standard error is merged into the output so
    // that openssl's own message ends up in the error text, as in "openssl req failed: ...", where
    // "req" is the first argument.
    bool Run(const QStringList& args, QString* error) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        // The wait has to be tested first: it is false when openssl could not be started or is
        // still running, and the exit status and code mean something only after a finished run.
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            *error = QStringLiteral("openssl %1 failed: %2")
                         .arg(args.value(0), QString::fromLocal8Bit(p.readAll()).trimmed());
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
};

// The server certificates the TLS tests share, in this order: trusted, self-signed, from an
// authority the program is not given, expired, for another host ("video.example"). The trusted ones
// are for 127.0.0.1 and localhost.
enum TTestCertKind { tcGood, tcSelfSigned, tcOtherAuthority, tcExpired, tcOtherHost };

// Owns both authorities, and with them the folders that the listed paths point into, so it must
// outlive any server using the files.
class TTestCertificates {
public:
    bool Make(QString* error) {
        const QStringList here{QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost")};
        // One slot for each kind, tcGood = 0 to tcOtherHost = 4. The size is fixed before element
        // addresses are passed on, so none of them moves while the list is filled.
        m_certs.resize(5);
        // The chain stops at the first failure, leaving that step's message in error. Both
        // authorities carry the same subject name but have different keys, so the "other"
        // certificate fails on its signature when only the first authority is known.
        return m_ca.Create(error) && m_otherCa.Create(error) &&
               m_ca.Issue(QStringLiteral("good"), here, false, &m_certs[tcGood], error) &&
               m_ca.SelfSigned(QStringLiteral("self"), here, &m_certs[tcSelfSigned], error) &&
               m_otherCa.Issue(QStringLiteral("other"), here, false, &m_certs[tcOtherAuthority], error) &&
               m_ca.Issue(QStringLiteral("expired"), here, true, &m_certs[tcExpired], error) &&
               m_ca.Issue(QStringLiteral("elsewhere"), {QStringLiteral("DNS:video.example")}, false,
                          &m_certs[tcOtherHost], error);
    }
    // The authority to hand to the program; the second one has no accessor, which keeps its
    // certificate untrusted.
    const TTestCa& Ca() const { return m_ca; }
    const QList<TTestCa::Cert>& All() const { return m_certs; }  // by TTestCertKind
    // Valid only after Make has sized the list.
    const TTestCa::Cert& Get(TTestCertKind kind) const { return m_certs[kind]; }

private:
    TTestCa m_ca, m_otherCa;
    QList<TTestCa::Cert> m_certs;
};
