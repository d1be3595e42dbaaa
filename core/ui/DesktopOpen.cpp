/*
 * Hands addresses and files to the desktop's own programs without blocking the caller.
 * ShowInFolder asks the file manager over D-Bus and falls back to Open with the containing folder;
 * Open runs xdg-open, or Qt's desktop services where that is not installed. Failures end in
 * SayFailure, possibly long after the call returned, so the process and the watcher have no parent
 * and delete themselves in their handlers.
 */
#include "core/ui/DesktopOpen.h"

#include "core/AppConst.h"
#include "core/Languages.h"
#include "platform/ui/UiFun.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

namespace {
void SayFailure(const QPointer<QWidget>& parent, const QUrl& url) {
    OpenWarning(parent, QString::fromLatin1(kProgramTitle), DesktopOpen::FailureText(url));
}
}  // namespace

namespace DesktopOpen {

QString FailureText(const QUrl& url) {
    // Local files appear as plain paths; for other addresses toDisplayString leaves out a
    // password.
    const QString shown = url.isLocalFile() ? url.toLocalFile() : url.toDisplayString();
    return GetLangText(QStringLiteral("Message"), QStringLiteral("OpenFailed"),
                       QStringLiteral("Nothing on this desktop could open \"%s\"."))
        .replace(QLatin1String("%s"), shown);
}

void Open(QWidget* parent, const QUrl& url) {
    // The window may be closed before the opener finishes; the guarded pointer then becomes null
    // instead of dangling.
    const QPointer<QWidget> owner(parent);
    if (!url.isValid() || url.isEmpty()) {
        SayFailure(owner, url);
        return;
    }
    // xdg-open tells by its exit status whether a program took the address; the desktop services
    // of Qt only whether xdg-open started.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(url))
            SayFailure(owner, url);
        return;
    }
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
    // Nobody reads the opener's output, so it is discarded.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, owner, url](int code, QProcess::ExitStatus st) {
        if (st != QProcess::NormalExit || code != 0)
            SayFailure(owner, url);
        process->deleteLater();
    });
    // A process that failed to start never emits finished, so it is reported and deleted here.
    // Other errors are ignored: a crash also emits finished, and handling it twice would show two
    // messages.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, owner, url](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            SayFailure(owner, url);
            process->deleteLater();
        }
    });
    process->start();
}

void ShowInFolder(QWidget* parent, const QString& file) {
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus, or when the file is gone and cannot be selected, only the folder is
    // opened.
    if (!bus.isConnected() || !QFileInfo::exists(file)) {
        Open(parent, folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString()} << QString();
    // The reply arrives through the event loop; until then the watcher keeps the pending call, and
    // the handler frees it whether or not the call succeeded.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    const QPointer<QWidget> owner(parent);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, owner, folder] {
        // No file manager on the bus (or it failed): the folder opens as it always did.
        if (watcher->isError())
            Open(owner, folder);
        watcher->deleteLater();
    });
}

}  // namespace DesktopOpen
