/*
 * Works directly on Linux system calls to claim file names without overwriting, to identify open
 * files and to probe process limits. Failures travel as errno values, which SystemText turns into
 * readable text. TFolderLock ties an flock to an object's lifetime.
 */
#include "platform/os/FileOps.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int RenameNoReplace(const QString& from, const QString& to) {
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Other errors, EEXIST included, are final; these two mean the flag or call is unsupported.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without that flag: a hard link cannot replace either.
    if (::link(f.constData(), t.constData()) == 0) {
        ::unlink(f.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Hard links can be unsupported too, and a plain rename would replace the target.
    if (QFileInfo::exists(to))
        return EEXIST;
    return ::rename(f.constData(), t.constData()) == 0 ? 0 : errno;
}

bool SameFile(int fd, const QString& path) {
    struct stat a {
    }, b{};
    // Inode numbers repeat across devices, so both must match.
    return ::fstat(fd, &a) == 0 && ::stat(QFile::encodeName(path).constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

QString SystemText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

bool RoomToStart(int count, QString* error) {
    std::vector<int> fds;
    int err = 0;
    // Descriptors stay open together, testing simultaneous demand: with count 3 and two free, the
    // third eventfd fails and both are closed.
    for (int i = 0; i < count && err == 0; ++i) {
        const int fd = ::eventfd(0, EFD_CLOEXEC);
        if (fd < 0)
            err = errno;
        else
            fds.push_back(fd);
    }
    for (int fd : fds) ::close(fd);
    if (err == 0) {
        try {
            // A failed start throws; a started thread must be joined before destruction.
            std::thread([] {}).join();
        } catch (const std::system_error& e) {
            err = e.code().value();
        }
    }
    if (err != 0 && error)
        *error = SystemText(err);
    return err == 0;
}

TFolderLock::TFolderLock(const QString& folder) {
    m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    int rc;
    // A signal can interrupt the wait, so it is retried.
    do rc = ::flock(m_fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

TFolderLock::~TFolderLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}
