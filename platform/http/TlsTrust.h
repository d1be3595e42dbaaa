#pragma once

// Trust and certificate errors for the program's TLS connections.

#include <QList>
#include <QString>

class QSslError;

// Sets the process's default TLS configuration once, before the first secure request. Without
// SSL_CERT_FILE and SSL_CERT_DIR the system's store stays the default. As with the OpenSSL tools,
// SSL_CERT_FILE (a PEM bundle) stands in for the system's bundle and SSL_CERT_DIR (folders, ':'
// between them) for its folder; one of them alone therefore adds its authorities to the system's.
// Thread-safe; later calls do nothing.
void EnsureTlsTrust();

// Starts decoding those authorities on a thread of their own, so that the first secure request
// (EnsureTlsTrust) need not wait for it; the environment is read now. A program calls it at an idle
// moment before its first secure request; without it EnsureTlsTrust decodes them itself.
// Thread-safe, once.
void PrepareTlsTrust();

// Ends a decoding PrepareTlsTrust started (each of its threads finishes the certificate it is at) and
// waits for it. A program that called PrepareTlsTrust calls this before it returns from main: OpenSSL's
// exit handlers would otherwise tear down what the decoding threads still use, and the exit would hang
// on them. Secure requests after it keep the system's store only.
void EndTlsTrustLoad();

// The user's text for the certificate errors of host, e.g. "the certificate of example.org is not
// trusted: self-signed"; empty when errors holds none.
QString DescribeCertificateErrors(const QList<QSslError>& errors, const QString& host);
