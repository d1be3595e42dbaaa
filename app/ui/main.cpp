// TovelVideoDownload: the GUI program.
#include "app/ui/UnitInfo.h"
#include "app/ui/UnitMain.h"
#include "core/AppHome.h"
#include "platform/os/SingleInstance.h"
#include "platform/os/StopSignals.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TovelVideoDownload"));
    // No application display name: Qt would append it to every window title on Linux, and the main
    // window's caption is exactly the program's title and version.
    QApplication::setDesktopFileName(QStringLiteral("TovelVideoDownload"));
    QApplication::setQuitOnLastWindowClosed(false);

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
        TFrmMain frm(args);
        TFrmInfo info(&frm);
        QObject::connect(&instance, &TSingleInstance::Restore, &frm, &TFrmMain::HandOver, Qt::QueuedConnection);
        // SIGTERM and SIGINT end the program like the tray's Exit, without questions.
        InstallStopSignals([&frm] { frm.QuietExit(); });
        frm.show();
        rc = QApplication::exec();
    }
    return rc;
}
