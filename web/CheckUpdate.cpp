/*
 * Downloads a small version text, writes it to a randomly named file in the temporary folder and
 * reads that back through TIniFile to get a build number and a page address. The address is stored
 * under a mutex before the signal goes out, so a slot that calls NewVersionUrl finds it already
 * set. An early return or an exception ends the check silently.
 */
#include "web/CheckUpdate.h"

#include "core/Settings.h"
#include "core/TVDFun.h"
#include "platform/ini/IniFile.h"
#include "platform/os/NetState.h"
#include "web/WebFun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStringEncoder>
#include <QUrl>

namespace {
QMutex g_urlLock;
QString g_newVersionUrl;

void SetNewVersionUrl(const QString& url) {
    QMutexLocker lock(&g_urlLock);
    g_newVersionUrl = url;
}

bool IsWebAddress(const QString& text) {
    const QUrl u(text.trimmed());
    const QString scheme = u.scheme().toLower();
    return u.isValid() && !u.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Removes the temporary copy however the check ends.
struct TRemoveOnExit {
    QString path;
    ~TRemoveOnExit() {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};
}  // namespace

QString NewVersionUrl() {
    QMutexLocker lock(&g_urlLock);
    return g_newVersionUrl;
}

TCheckUpdate::TCheckUpdate(QObject* parent) : QThread(parent), Online(IsOnline) {
    // The object deletes itself, so it must be created with new and not be used once it has
    // finished.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TCheckUpdate::run() {
    try {
        if (Online && !Online())
            return;
        const QString text = FetchPageXmlHttp(ProductSite() + QStringLiteral("/soft/tvdverinfo.txt"));
        if (text.isEmpty())
            return;
        const QString folder = WithTrailingSlash(TempFolder());
        if (folder.isEmpty() || !QDir(folder).exists())
            return;
        QString name;
        RandomLetters(8, name);
        TRemoveOnExit temp;
        const QString path = folder + name + QStringLiteral(".ini");
        {
            QFile f(path);
            // NewOnly refuses an existing file, so a name clash ends the check. The path goes to
            // temp only after the open succeeds, or the other file would be deleted.
            if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return;
            temp.path = path;
            QStringEncoder enc(QStringConverter::System);
            const QByteArray bytes = enc.encode(text + QLatin1Char('\n'));
            if (f.write(bytes) != bytes.size())
                return;
        }
        int own = OwnBuild;
        if (own < 0) {
            TFileVersionInfo v;
            ReadFileVersion(QCoreApplication::applicationFilePath(), v);
            own = int(v.Build());
        }
        int build = own;
        QString getUrl;
        {
            TIniFile ini(path);
            // A missing Build falls back to own, which counts as no update: with own 120, a file
            // saying 125 emits (125, 0) and one without the entry emits (120, 1).
            build = ini.ReadInteger(QStringLiteral("VerInfo"), QStringLiteral("Build"), own);
            getUrl = ini.ReadString(QStringLiteral("VerInfo"), QStringLiteral("GetUrl"),
                                    QString::fromLatin1(kDownloadPageUrl));
        }
        SetNewVersionUrl(IsWebAddress(getUrl) ? getUrl.trimmed() : QString::fromLatin1(kDownloadPageUrl));
        QFile::remove(path);
        temp.path.clear();
        emit VersionChecked(build, own < build ? 0 : 1);
    } catch (...) {
    }
}
