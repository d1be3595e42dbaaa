#include "platform/media/OutputReservation.h"

#include "platform/os/FileOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A partial file of ours: the output's name, six small letters, ".part".
const QRegularExpression& PartPattern() {
    static const QRegularExpression re(QStringLiteral("^(.+)\\.[a-z]{6}\\.part$"));
    return re;
}

const QRegularExpression& NewMarker() {
    // The last marker of the name counts: greedy head.
    static const QRegularExpression re(QStringLiteral("^(.*)_\\(new(?:_(\\d+))?\\)(.*)$"),
                                       QRegularExpression::DotMatchesEverythingOption);
    return re;
}

enum class TPartState { Gone, Live, Stale };

// Whether a writer still holds the partial file path. A stale one is left as it is.
TPartState PartState(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? TPartState::Gone : TPartState::Live;  // what cannot be looked at is not ours to judge
    TPartState state = TPartState::Stale;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        state = TPartState::Live;
    ::close(fd);
    return state;
}

// Partial files in the folder of name that stand for name, other than except.
QStringList PartsOf(const QString& name, const QString& except = QString()) {
    const QFileInfo fi(name);
    QStringList out;
    const QDir dir = fi.absoluteDir();
    // Matched by hand: the output's name may hold wildcard characters.
    for (const QString& entry : dir.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch m = PartPattern().match(entry);
        if (!m.hasMatch() || m.captured(1) != fi.fileName())
            continue;
        const QString path = dir.filePath(entry);
        if (path != except)
            out << path;
    }
    return out;
}

bool TakenBy(const QString& name, const QString& exceptPart) {
    if (QFileInfo(name).exists() || QFileInfo(name).isSymLink())
        return true;
    for (const QString& part : PartsOf(name, exceptPart))
        if (PartState(part) == TPartState::Live)
            return true;
    return false;
}

}  // namespace

QString NextOutputName(const QString& name) {
    const QFileInfo fi(name);
    const QString dir = name.left(name.size() - fi.fileName().size());
    const QString file = fi.fileName();
    const QRegularExpressionMatch m = NewMarker().match(file);
    if (m.hasMatch()) {
        const int n = m.captured(2).isEmpty() ? 1 : m.captured(2).toInt() + 1;
        return dir + m.captured(1) + QStringLiteral("_(new_%1)").arg(n) + m.captured(3);
    }
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return dir + file + QStringLiteral("_(new)");
    return dir + file.left(dot) + QStringLiteral("_(new)") + file.mid(dot);
}

bool OutputNameTaken(const QString& name) {
    return TakenBy(name, QString());
}

std::shared_ptr<TOutputReservation> TOutputReservation::Reserve(const QString& fileName, QString* error) {
    const QFileInfo fi(fileName);
    const QString folder = fi.absolutePath();
    const TFolderLock lock(folder);
    QString name = fi.absoluteFilePath();
    // A bounded search: a folder full of namesakes is not worth hanging on.
    for (int tries = 0; tries < 10000 && TakenBy(name, QString()); ++tries) name = NextOutputName(name);
    auto r = std::shared_ptr<TOutputReservation>(new TOutputReservation);
    r->m_fileName = name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString letters;
        for (int i = 0; i < 6; ++i) letters += QChar(u'a' + QRandomGenerator::global()->bounded(26));
        const QString part = name + QLatin1Char('.') + letters + QStringLiteral(".part");
        const int fd = ::open(QFile::encodeName(part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            if (error)
                *error = QStringLiteral("%1: %2").arg(part, SystemText(errno));
            return nullptr;
        }
        // Held for the task's life; a file system without flock leaves the file unlocked, which
        // only means another run may take it for stale.
        ::flock(fd, LOCK_EX | LOCK_NB);
        r->m_partName = part;
        r->m_fd = fd;
        return r;
    }
    if (error)
        *error = QStringLiteral("%1: no free name for the partial file").arg(name);
    return nullptr;
}

TOutputReservation::~TOutputReservation() {
    Release();
}

bool TOutputReservation::Commit(QString* error) {
    if (m_done) {
        if (error)
            *error = QStringLiteral("%1: the output was already released").arg(m_fileName);
        return false;
    }
    const TFolderLock lock(QFileInfo(m_fileName).absolutePath());
    QString name = m_fileName;
    for (int tries = 0; tries < 10000; ++tries) {
        if (TakenBy(name, m_partName)) {
            name = NextOutputName(name);
            continue;
        }
        const int rc = RenameNoReplace(m_partName, name);
        if (rc == EEXIST) {
            name = NextOutputName(name);
            continue;
        }
        if (rc != 0) {
            if (error)
                *error = QStringLiteral("Cannot rename %1 to %2: %3").arg(m_partName, name, SystemText(rc));
            return false;
        }
        m_fileName = name;
        m_done = true;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return true;
    }
    if (error)
        *error = QStringLiteral("%1: no free name for the output").arg(m_fileName);
    return false;
}

void TOutputReservation::Release() {
    if (m_done)
        return;
    m_done = true;
    // Removed while still locked, so no other run ever finds it unlocked.
    if (!m_partName.isEmpty())
        ::unlink(QFile::encodeName(m_partName).constData());
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int RemoveStaleParts(const QString& folder) {
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return 0;
    const TFolderLock lock(dir.absolutePath());
    int removed = 0;
    for (const QString& entry : dir.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch m = PartPattern().match(entry);
        if (!m.hasMatch() || !NewMarker().match(m.captured(1)).hasMatch())
            continue;
        const QString path = dir.filePath(entry);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // Under the folder lock no run is between creating and locking a partial file, so one
        // that takes the lock has no writer.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(QFile::encodeName(path).constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}
