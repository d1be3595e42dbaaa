/*
 * Saves in a fixed order of system calls: make the folder, create a temporary file, set its
 * permissions, write, flush, close, rename. A failing step ends the save, and the exits differ by
 * what must be undone: fail only reports, while abandon first closes and deletes the temporary
 * file.
 */
#include "platform/ini/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString SystemText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}
}  // namespace

bool SaveFileAtomically(const QString& path, const QByteArray& data, QString* error) {
    auto fail = [&](const QString& what, int err) {
        if (error)
            *error = QStringLiteral("Cannot save %1: %2")
                         .arg(QDir::toNativeSeparators(path), what.isEmpty() ? SystemText(err) : what);
        return false;
    };
    const QFileInfo fi(path);
    if (!QDir().mkpath(fi.absolutePath()))
        return fail(QStringLiteral("cannot create the folder %1").arg(fi.absolutePath()), 0);
    // The temporary file sits in the target's folder because rename works only within one file
    // system. For a.ini the template is .a.ini.XXXXXX, whose X's mkostemp replaces in place.
    QByteArray tmpl = QFile::encodeName(fi.absolutePath() + QStringLiteral("/.") + fi.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(QString(), errno);
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.constData());
        return fail(QString(), err);
    };
    // The new file keeps the old one's permissions; a new one gets the usual 0666 less the umask.
    struct stat st {};
    mode_t mode = 0;
    if (::stat(QFile::encodeName(fi.absoluteFilePath()).constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so it is put back at once; with 022 a new file
        // gets 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        return abandon(errno);
    const char* p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(errno);
        }
        // Without this a write that makes no progress would repeat forever.
        if (n == 0)
            return abandon(ENOSPC);
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0)
        return abandon(errno);
    // Close can still report a failed write, so it is checked before the rename. The descriptor is
    // spent either way, hence no abandon here.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.constData());
        return fail(QString(), err);
    }
    if (::rename(tmpl.constData(), QFile::encodeName(fi.absoluteFilePath()).constData()) != 0) {
        const int err = errno;
        ::unlink(tmpl.constData());
        return fail(QString(), err);
    }
    return true;
}
