#include "download/PartialFile.h"

#include "download/DiskWorker.h"
#include "platform/os/FileOps.h"

#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace PartTableFile;

bool RemoveUnheldPartial(const QString& filePath) {
    const QString partial = filePath + QStringLiteral(".bkd");
    const int fd = ::open(QFile::encodeName(partial).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;  // none, or not this program's to write
    // The lock a task takes on its partial file: held means another task or program works on it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !SameFile(fd, partial)) {
        ::close(fd);
        return false;
    }
    QFile::remove(partial);
    QFile::remove(partial + QStringLiteral(".Status"));
    QFile::remove(filePath + QStringLiteral(".cfg"));
    ::close(fd);
    return true;
}

TPartialFile::TPartialFile(QObject* context, std::function<void(const QString&)> log)
    : m_log(std::move(log)),
      m_disk(std::make_unique<TDiskWorker>(context, m_log)),
      m_writer(std::make_unique<TDiskWorker>(context, m_log)) {}

TPartialFile::~TPartialFile() {
    Shutdown();
}

void TPartialFile::Shutdown() {
    // The blocks, then the tables saved before, reach the disk before the file is let go.
    m_writer->Drain();
    m_disk->Drain();
    Drop(false, QString());
}

bool TPartialFile::Holds(const QString& partial) const {
    return m_lockFd >= 0 && m_path == partial && SameFile(m_lockFd, m_path);
}

bool TPartialFile::Vanished() const {
    return m_lockFd >= 0 && !SameFile(m_lockFd, m_path);
}

bool TPartialFile::LockedAndEmpty() const {
    struct stat st {};
    return m_lockFd >= 0 && ::fstat(m_lockFd, &st) == 0 && st.st_size == 0;
}

QString TPartialFile::TablePath(const QString& filePath) const {
    return m_path.isEmpty() ? filePath + QStringLiteral(".cfg")
                            : m_path.left(m_path.size() - 4) + QStringLiteral(".cfg");
}

bool TPartialFile::Take(const TClaim& claim, QString* chosen, bool* existed, QString* error) {
    chosen->clear();
    if (Holds(claim.filePath + QStringLiteral(".bkd"))) {
        *existed = true;  // held since an earlier start of the task
        return true;
    }
    Drop(false, QString());
    // The first free name of NAME, (1)NAME, (2)NAME, ...: free means no final file of that name and
    // no partial file that another task, here or in another process, holds.
    const QString base = claim.fileName;
    for (int n = 0, tries = 0; n < 100000 && tries < 100000; ++n, ++tries) {
        const QString name = n == 0 ? base : QStringLiteral("(%1)").arg(n) + base;
        switch (TryName(claim, claim.saveDir + name, existed, error)) {
            case TNameTry::Failed:
                return false;
            case TNameTry::Again:
                --n;  // renamed or replaced between the open and the lock: the same name again
                continue;
            case TNameTry::NotFree:
                continue;
            case TNameTry::Taken:
                break;
        }
        if (n > 0)
            m_log(QStringLiteral("\"%1\" is in use; the file is named \"%2\"").arg(base, name));
        *chosen = name;
        return true;
    }
    *error = QStringLiteral("EFCreateError: No free file name for \"%1\"").arg(base);
    return false;
}

TPartialFile::TNameTry TPartialFile::TryName(const TClaim& claim, const QString& final, bool* existed, QString* error) {
    const QString partial = final + QStringLiteral(".bkd");
    if (QFileInfo::exists(final) || IsSideFileName(final))
        return TNameTry::NotFree;
    // Side files that are someone else's (a user's NAME.cfg, another download's table) are never
    // read, written or deleted: the name is taken as if the final file existed.
    const TSideFile table = ClassifyTable(final + QStringLiteral(".cfg"), claim.ownAddresses, claim.playUrl);
    if (table == TSideFile::Foreign || ClassifyState(partial + QStringLiteral(".Status")) == TSideFile::Foreign)
        return TNameTry::NotFree;
    const bool there = QFileInfo::exists(partial);
    if (there && table == TSideFile::Absent)
        return TNameTry::NotFree;  // a partial file without a table is not known to be this task's
    const int fd = ::open(QFile::encodeName(partial).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && there)
        return TNameTry::NotFree;  // a partial file the task may not write counts as held by another program
    if (fd < 0) {
        *error = QStringLiteral("EFCreateError: Cannot open file \"%1\". %2").arg(partial, SystemText(errno));
        return TNameTry::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return TNameTry::NotFree;  // held elsewhere
    }
    if (!SameFile(fd, partial)) {
        ::close(fd);
        return TNameTry::Again;
    }
    m_lockFd = fd;
    m_path = partial;
    m_taken = true;
    *existed = there;
    return TNameTry::Taken;
}

bool TPartialFile::Open(TMultipartHttpDownloader* downloader, QString* error) {
    Close(downloader);
    if (m_lockFd < 0 || !SameFile(m_lockFd, m_path)) {
        *error = QStringLiteral("EFOpenError: The partial file \"%1\" is gone").arg(m_path);
        return false;
    }
    // The same open file as the lock, so the bytes go where the lock is.
    const int fd = ::fcntl(m_lockFd, F_DUPFD_CLOEXEC, 0);
    auto f = std::make_unique<QFile>();
    if (fd < 0 || !f->open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        *error = QStringLiteral("EFOpenError: Cannot open file \"%1\". %2").arg(m_path, SystemText(errno));
        return false;
    }
    m_file = std::move(f);
    downloader->FileStream = m_file.get();
    const int wfd = ::fcntl(m_lockFd, F_DUPFD_CLOEXEC, 0);
    if (wfd < 0) {
        *error = QStringLiteral("EFOpenError: Cannot open file \"%1\". %2").arg(m_path, SystemText(errno));
        Close(downloader);
        return false;
    }
    m_writer->SetFile(wfd);
    downloader->Sink = m_writer.get();
    return true;
}

void TPartialFile::Close(TMultipartHttpDownloader* downloader) {
    if (!m_file)
        return;
    if (downloader->FileStream == m_file.get())
        downloader->FileStream = nullptr;
    m_file->close();
    m_file.reset();
    m_writer->SetFile(-1);
}

void TPartialFile::Drop(bool removeFiles, const QString& tablePath) {
    if (m_lockFd < 0)
        return;
    if (removeFiles) {
        // Only the files of the partial file held.
        QFile::remove(m_path);
        QFile::remove(m_path + QStringLiteral(".Status"));
        PostRemove({tablePath});
        PostClose(m_lockFd);
    } else {
        // Closed here: the name stays, and must not look held by another program a moment longer.
        ::close(m_lockFd);
    }
    m_lockFd = -1;
    m_path.clear();
}

void TPartialFile::LetGo() {
    PostClose(m_lockFd);
    m_lockFd = -1;
    m_path.clear();
}

bool TPartialFile::Truncate(QString* error) {
    // Only a file that holds something: ext4 marks a file truncated to 0 and flushes all of its
    // data when it is closed, which at the end of a large download would hold this thread.
    struct stat st {};
    if (::fstat(m_lockFd, &st) == 0 && st.st_size > 0 && ::ftruncate(m_lockFd, 0) != 0) {
        *error = QStringLiteral("EFCreateError: Cannot open file \"%1\". %2").arg(m_path, SystemText(errno));
        return false;
    }
    return true;
}

void TPartialFile::ResetFailures() {
    m_writer->ResetFailures();
}

void TPartialFile::PostSave(TPartTable table) {
    // The worker syncs through its own descriptor, so the task may close the file meanwhile. The sync
    // starts once the writer has written every block the table counts, and the writer goes on with
    // the next blocks while it runs.
    const int fd = ::fcntl(m_lockFd, F_DUPFD_CLOEXEC, 0);
    m_writer->Post([this, fd, t = std::move(table)]() mutable {
        m_writer->Correct(t.parts);
        m_disk->Post([fd, t] {
            QString err;
            SyncThenWrite(fd, t, &err);
            if (fd >= 0)
                ::close(fd);
            return err;
        });
        return QString();
    });
}

bool TPartialFile::SaveNow(TPartTable table, QString* error) {
    m_writer->WaitWritten();
    m_writer->Correct(table.parts);
    return SyncThenWrite(m_file ? int(m_file->handle()) : -1, table, error);
}

void TPartialFile::PostClose(int fd) {
    // The last descriptor of a file just written: ext4 starts writing back its dirty pages inside
    // close() (after a truncation to 0), which takes a fifth of a second for a few hundred MiB.
    m_disk->Post([fd] {
        ::close(fd);
        return QString();
    });
}

void TPartialFile::PostRemove(const QStringList& files) {
    // Through the writer, as the saves go, so that no save queued before lands after the removal.
    m_writer->Post([this, files] {
        m_disk->Post([files] {
            for (const QString& f : files) QFile::remove(f);
            return QString();
        });
        return QString();
    });
}

bool TPartialFile::MoveTo(const QString& saveDir, QString* fileName, QString* error) {
    if (m_path.isEmpty() || !QFileInfo::exists(m_path)) {
        *error = QStringLiteral("The partial file \"%1\" is gone").arg(m_path);
        return false;
    }
    // Never over a file that appeared meanwhile (another task's finished download): the next free
    // "(n)" name instead.
    const QString base = *fileName;
    for (int n = 0; n < 100000; ++n) {
        const QString name = n == 0 ? base : QStringLiteral("(%1)").arg(n) + base;
        const QString target = saveDir + name;
        if (IsSideFileName(target))
            continue;  // another task's table or pause state
        const int rc = RenameNoReplace(m_path, target);
        if (rc == EEXIST)
            continue;
        if (rc != 0) {
            *error = QStringLiteral("Cannot rename \"%1\" to \"%2\": %3").arg(m_path, target, SystemText(rc));
            return false;
        }
        if (n > 0)
            m_log(QStringLiteral("\"%1\" exists; the file is named \"%2\"").arg(base, name));
        *fileName = name;
        return true;
    }
    *error = QStringLiteral("No free file name for \"%1\"").arg(base);
    return false;
}
