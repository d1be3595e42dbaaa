/*
 * Decides once which folder holds the program's settings and builds other paths from it. Init asks
 * Choose for a folder, strips the option from the arguments and hands the result to Set, which
 * creates the folder and publishes it. The path and the desktop flag are shared state under one
 * mutex, and ExeDir is the way other code reads the path. Init should run before the first ExeDir
 * call, which otherwise settles on the executable's folder.
 */
#include "core/AppHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

namespace {
QMutex g_lock;
QString g_home;
bool g_desktop = false;  // the home is the desktop's configuration folder

QString withSlash(QString dir) {
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

bool writableDir(const QString& dir) {
    const QFileInfo fi(dir);
    return fi.isDir() && fi.isWritable();
}

// An XDG base folder: the variable when it holds an absolute path, else the default below home.
QString xdgDir(const char* variable, const char* fallback) {
    const QString dir = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(dir) ? dir : QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback);
}

// Qt returns an empty path while no application object exists, so the link to the running program
// is followed instead: /opt/app/prog gives /opt/app.
QString exeFolder() {
    const QString p = QCoreApplication::applicationDirPath();
    if (!p.isEmpty())
        return p;
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}
}  // namespace

// A relative folder is taken from the current directory and stored as an absolute path, so a later
// change of directory does not move the home.
void AppHome::Set(const QString& dir) {
    QDir().mkpath(dir);
    QMutexLocker l(&g_lock);
    g_home = withSlash(QDir(dir).absolutePath());
    g_desktop = false;
}

// Returns at the first rule that applies and changes nothing. A "--home" at the very end has no
// value and is passed over.
AppHome::TChoice AppHome::Choose(const QStringList& args, const QString& programDir) {
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--home") && i + 1 < args.size())
            return {args[i + 1], false};
        if (args[i].startsWith(QLatin1String("--home=")))
            return {args[i].mid(7), false};
    }
    const QString given = qEnvironmentVariable("TVD_HOME");
    if (!given.isEmpty())
        return {given, false};
    const QString program = withSlash(programDir);
    if (QFileInfo::exists(program + QLatin1String("portable")))
        return {programDir, false};
    // Homes of earlier versions keep their settings and lists.
    if (writableDir(programDir) && !programDir.startsWith(QLatin1String("/usr")) &&
        QFileInfo(program + QLatin1String("config.ini")).isFile())
        return {programDir, false};
    // Only a folder that already holds a config.ini counts here, so a new user gets the
    // configuration folder below.
    const QString old = xdgDir("XDG_DATA_HOME", ".local/share") + QLatin1String("/TovelVideoDownload");
    if (QFileInfo(old + QLatin1String("/config.ini")).isFile())
        return {old, false};
    return {xdgDir("XDG_CONFIG_HOME", ".config") + QLatin1String("/TovelVideoDownload"), true};
}

void AppHome::Init(QStringList& args) {
    // The choice comes before the removal, since it reads the same arguments. Only the first match
    // is removed, the one that Choose used.
    const TChoice choice = Choose(args, exeFolder());
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--home") && i + 1 < args.size()) {
            args.remove(i, 2);
            break;
        }
        if (args[i].startsWith(QLatin1String("--home="))) {
            args.removeAt(i);
            break;
        }
    }
    Set(choice.Home);
    QMutexLocker l(&g_lock);
    // Set clears the flag and takes the lock itself, so this comes after it and under a lock of
    // its own; the mutex is not recursive.
    g_desktop = choice.Desktop;
}

QString AppHome::DefaultSaveDir() {
    {
        QMutexLocker l(&g_lock);
        if (!g_desktop)
            return g_home + QLatin1String("Videos");
    }
    // Reads user-dirs.dirs as xdg-user-dir does; ~/Videos when it names none.
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // A Videos location equal to the home directory counts as not configured, and ~/Videos is
    // used.
    return videos.isEmpty() || QDir(videos) == QDir::home() ? QDir::homePath() + QLatin1String("/Videos") : videos;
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
    // Each root ends with a slash, so the name can be appended directly. The first existing match
    // wins, which lets a copy in the home folder replace the installed one.
    for (const QString& r : roots)
        if (QFileInfo::exists(r + name))
            return QDir::cleanPath(r + name);
    return ExeDir() + name;
}
