#include "core/AppHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

namespace {
QMutex g_lock;
QString g_home;

QString withSlash(QString dir) {
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

bool writableDir(const QString& dir) {
    const QFileInfo fi(dir);
    return fi.isDir() && fi.isWritable();
}

QString exeFolder() {
    const QString p = QCoreApplication::applicationDirPath();
    if (!p.isEmpty())
        return p;
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}
}  // namespace

void AppHome::Set(const QString& dir) {
    QDir().mkpath(dir);
    QMutexLocker l(&g_lock);
    g_home = withSlash(QDir(dir).absolutePath());
}

void AppHome::Init(QStringList& args) {
    QString dir;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--home") && i + 1 < args.size()) {
            dir = args[i + 1];
            args.remove(i, 2);
            break;
        }
        if (args[i].startsWith(QLatin1String("--home="))) {
            dir = args[i].mid(7);
            args.removeAt(i);
            break;
        }
    }
    if (dir.isEmpty())
        dir = qEnvironmentVariable("TVD_HOME");
    if (dir.isEmpty()) {
        const QString exe = exeFolder();
        if (writableDir(exe) && !exe.startsWith(QLatin1String("/usr")))
            dir = exe;
    }
    if (dir.isEmpty()) {
        QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (data.isEmpty())
            data = QDir::homePath() + QLatin1String("/.local/share");
        dir = data + QLatin1String("/TovelVideoDownload");
    }
    Set(dir);
}

QString ExeDir() {
    QMutexLocker l(&g_lock);
    if (g_home.isEmpty())
        g_home = withSlash(exeFolder());
    return g_home;
}

QString MediaEngineDir() {
    return ExeDir() + QLatin1String("LibAV");
}

QString ShippedPath(const QString& name) {
    const QStringList roots = {ExeDir(), withSlash(exeFolder()), withSlash(QStringLiteral(TVD_SHARE_DIR)),
                               withSlash(exeFolder()) + QLatin1String("../share/TovelVideoDownload/")};
    for (const QString& r : roots)
        if (QFileInfo::exists(r + name))
            return QDir::cleanPath(r + name);
    return ExeDir() + name;
}
