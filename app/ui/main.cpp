// TovelVideoDownload: the GUI program.
#include "app/ui/MainWindow.h"
#include "app/ui/TaskInfoWindow.h"
#include "core/AppHome.h"
#include "download/hls/StreamMedia.h"
#include "download/ui/DownloadTab.h"
#include "platform/http/TlsTrust.h"
#include "platform/os/SingleInstance.h"
#include "platform/os/StopSignals.h"

#include <QApplication>
#include <QTimer>

#include <vector>

namespace {
constexpr int kTrustDelayMs = 1000;
}

int main(int argc, char* argv[]) {
    // On a Wayland session Qt without its Wayland plugin runs through XWayland anyway; choosing xcb
    // there keeps the drop window and the notices where the program places them. Given as an
    // argument, so programs started from here keep the session's own choice.
    std::vector<char*> argvx(argv, argv + argc);
    char platformOpt[] = "-platform";
    char platformXcb[] = "xcb";
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsEmpty("DISPLAY")) {
        argvx.insert(argvx.begin() + 1, {platformOpt, platformXcb});
    }
    int argcx = int(argvx.size());
    argvx.push_back(nullptr);
    QApplication app(argcx, argvx.data());
    QApplication::setApplicationName(QStringLiteral("TovelVideoDownload"));
    // No application display name: Qt would append it to every window title on Linux, and the main
    // window's caption is exactly the program's title and version.
    QApplication::setDesktopFileName(QStringLiteral("TovelVideoDownload"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Stream downloads decrypt and remux with the media engine the window links anyway.
    SetStreamMedia({&StreamRemux::DecryptAes128, &StreamRemux::RemuxChecked});

    QStringList args = QApplication::arguments();
    AppHome::Init(args);
    args.removeFirst();

    // The single-instance test runs before any window exists; a second start with the same home hands
    // over and ends.
    TSingleInstance instance(ExeDir());
    if (instance.AlreadyRunning(args))
        return 0;

    int rc = 0;
    {
        TMainWindow frm(args);
        TTaskInfoWindow info(&frm);
        QObject::connect(frm.DownloadTab(), &TDownloadTab::TaskInfoRequested, &info, &TTaskInfoWindow::ShowLog);
        QObject::connect(&instance, &TSingleInstance::Restore, &frm, &TMainWindow::HandOver, Qt::QueuedConnection);
        // SIGTERM and SIGINT end the program like the tray's Exit, without questions.
        InstallStopSignals([&frm] { frm.QuietExit(); });
        frm.show();
        // The authorities of SSL_CERT_FILE/SSL_CERT_DIR are decoded on a thread of their own once the
        // window is up, not during the start; a secure request before that decodes them itself.
        QTimer::singleShot(kTrustDelayMs, &app, [] { PrepareTlsTrust(); });
        rc = QApplication::exec();
    }
    return rc;
}
