/*
 * Encrypts and authenticates text under one random key kept in a file, and reverses it. Both
 * directions fetch the key through loadKey, which a mutex serialises; only encryption lets it
 * create a missing key. The stored text carries nonce, tag and cipher text behind a prefix, and
 * that prefix alone decides whether decryption is attempted or the text is passed through as it
 * is.
 */
#include "platform/os/ProtectData.h"

#include "platform/ini/AtomicFile.h"

#include <sodium.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {
// Held across both reading and creating, so two threads cannot each write a different key.
QMutex g_keyLock;

// Loads the key, creating it on first use. Returns false when it cannot be read or made.
bool loadKey(unsigned char key[crypto_secretbox_KEYBYTES], bool create) {
    QMutexLocker l(&g_keyLock);
    if (sodium_init() < 0)
        return false;
    const QString path = ProtectKeyPath();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray k = f.readAll();
        if (k.size() == crypto_secretbox_KEYBYTES) {
            memcpy(key, k.constData(), crypto_secretbox_KEYBYTES);
            return true;
        }
        return false;  // a damaged key is never replaced silently: it would orphan stored values
    }
    if (!create)
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    crypto_secretbox_keygen(key);
    // Masks the group and other permission bits of files created during the save; the earlier mask
    // returns whether or not the save succeeds.
    const mode_t old = umask(077);
    const bool ok = SaveFileAtomically(path, QByteArray(reinterpret_cast<const char*>(key), crypto_secretbox_KEYBYTES));
    umask(old);
    if (ok)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return ok;
}
}  // namespace

QString ProtectKeyPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QLatin1String("/.config");
    return base + QLatin1String("/TovelVideoDownload/secret.key");
}

bool IsProtectedText(const QString& stored) {
    return stored.startsWith(QLatin1String(kProtectedPrefix));
}

bool ProtectText(const QString& plain, QString* stored, QString* error) {
    // Empty text needs no key and gets no prefix, so it reads back as empty.
    if (plain.isEmpty()) {
        if (stored)
            stored->clear();
        return true;
    }
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!loadKey(key, true)) {
        if (error)
            *error = QStringLiteral("The key file %1 cannot be read or created.").arg(ProtectKeyPath());
        return false;
    }
    const QByteArray msg = plain.toUtf8();
    // Nonce, tag and cipher text share one buffer: 5 bytes of text take 24 + 16 + 5 = 45.
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + msg.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(msg.constData()),
                          msg.size(), nonce, key);
    sodium_memzero(key, sizeof key);
    if (stored)
        *stored = QLatin1String(kProtectedPrefix) + QString::fromLatin1(box.toBase64());
    return true;
}

QString UnprotectText(const QString& stored) {
    if (!IsProtectedText(stored))
        return stored;
    const QByteArray box = QByteArray::fromBase64(stored.mid(int(strlen(kProtectedPrefix))).toLatin1());
    // With fewer than 24 + 16 = 40 bytes the lengths computed below would go negative.
    if (box.size() < int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return QString();
    unsigned char key[crypto_secretbox_KEYBYTES];
    // No key is created here: a new one could not open a value sealed with another.
    if (!loadKey(key, false))
        return QString();
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    const qsizetype cipherLen = box.size() - crypto_secretbox_NONCEBYTES;
    QByteArray plain(cipherLen - crypto_secretbox_MACBYTES, '\0');
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                              nonce + crypto_secretbox_NONCEBYTES, cipherLen, nonce, key);
    sodium_memzero(key, sizeof key);
    // A nonzero rc means the tag did not match, through a wrong key or altered bytes.
    return rc == 0 ? QString::fromUtf8(plain) : QString();
}
