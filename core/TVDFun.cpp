/*
 * Small helpers for paths, files, random names and the embedded version record. Failures come back
 * as plain values, such as 0, empty text or an untouched output, so callers must test for those.
 * TempFolder resolves its path through LongPathName and ExpandLongPath before WithTrailingSlash
 * completes it, and ReadFileVersion fills the record that VersionCaption turns into text.
 */
#include "core/TVDFun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

int LastCharPos(const QString& text, const QString& ch) {
    if (ch.size() != 1)
        return 0;
    // lastIndexOf gives -1 when nothing is found, so adding 1 yields both the 1-based position and
    // the 0 for absent: "a/b/c" with "/" gives 4.
    return int(text.lastIndexOf(ch.front())) + 1;
}

QString ExpandLongPath(const QString& path, int* length) {
    QString result;
    if (!path.isEmpty()) {
        const QFileInfo fi(path);
        if (fi.exists()) {
            result = fi.canonicalFilePath();
            // canonicalFilePath drops a trailing slash, so the caller's is put back; the root "/"
            // already ends in one and is not doubled.
            if (path.endsWith(QLatin1Char('/')) && !result.endsWith(QLatin1Char('/')))
                result += QLatin1Char('/');
        }
    }
    if (length)
        *length = int(result.size());
    return result;
}

QString LongPathName(const QString& path) {
    return ExpandLongPath(path);
}

QString TempFolder() {
    const QString t = LongPathName(QDir::tempPath());
    return t.isEmpty() ? QString() : WithTrailingSlash(t);
}

namespace {
// The record sits behind this marker in the executable (see VersionRecord.cpp); the marker is
// assembled at run time so this search key is not itself a match.
QByteArray versionMarker() {
    QByteArray m("TVD-FILE-VERSION");
    // The zero bytes are appended one by one because a C string literal would end at the first of
    // them. The result is 20 bytes long, as the marker field of the embedded record is.
    m.append('\0');
    m.append("##");
    m.append('\0');
    return m;
}
constexpr uint32_t kVersionSignature = 0xFEEF04BD;
}  // namespace

void ReadFileVersion(const QString& fileName, TFileVersionInfo& record) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const qint64 size = f.size();
    uchar* data = f.map(0, size);
    if (!data)
        return;
    const QByteArray marker = versionMarker();
    const QByteArrayView hay(reinterpret_cast<const char*>(data), size);
    for (qsizetype at = hay.indexOf(marker); at >= 0; at = hay.indexOf(marker, at + 1)) {
        const qsizetype rec = at + marker.size();
        // The 44 bytes of the record must fit behind the marker; later matches lie even nearer the
        // end, so the search can stop here.
        if (rec + qsizetype(sizeof(TFileVersionInfo)) > size)
            break;
        uint32_t sig;
        // Copied rather than read through a cast, since a match may lie at an unaligned offset. A
        // marker without the signature behind it is passed over and the search goes on.
        memcpy(&sig, data + rec, sizeof sig);
        if (sig == kVersionSignature) {
            memcpy(&record, data + rec, sizeof(TFileVersionInfo));
            break;
        }
    }
    f.unmap(data);
}

QString WithTrailingSlash(const QString& text) {
    if (text.isEmpty() || text.endsWith(QDir::separator()))
        return text;
    return text + QDir::separator();
}

void RandomLetters(int count, QString& out) {
    if (count <= 0)
        return;
    out.resize(count);
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < count; ++i) out[i] = QChar(u'a' + int(rng->bounded(26)));
}

bool IsFileLocked(const QString& fileName) {
    const QFileInfo fi(fileName);
    if (!fi.exists())
        return false;
    // A directory or other non-regular file counts as locked, and so does a file that cannot be
    // opened for reading and writing.
    if (!fi.isFile())
        return true;
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    // Another process's advisory lock counts as "in use".
    bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!locked) {
        // F_GETLK sets no lock: it overwrites l_type with F_UNLCK when nothing conflicts. The
        // zeroed start and length cover the whole file.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK)
            locked = true;
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return locked;
}

qint64 FileSizeOf(const QString& fileName) {
    QFile f(fileName);
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return 0;
    return f.size();
}

QString FormatExtension(const QString& name) {
    const qsizetype p = name.indexOf(QLatin1Char('('));
    // For example, "mp4(HD)" gives ".mp4".
    return QLatin1Char('.') + (p < 0 ? name : name.left(p));
}

QString VersionCaption(const TFileVersionInfo& v) {
    return QStringLiteral("%1.%2%3").arg(v.Major()).arg(v.Minor()).arg(v.Release());
}
