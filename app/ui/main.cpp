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
    QApplication::setApplicationDisplayName(QStringLiteral("Tovel Video Download"));
    QApplication::setDesktopFileName(QStringLiteral("TovelVideoDownload"));
    QApplication::setQuitOnLastWindowClosed(false);

    QStringList args = QApplication::arguments();
    AppHome::Init(args);
    args.removeFirst();

    // The single-instance test runs before any window exists; a second start hands over and ends.
    TSingleInstance instance;
    if (instance.AlreadyRunning(args))
        return 0;

    int rc = 0;
    {
        TFrmMain frm(args);
        TFrmInfo info(&frm);
        QObject::connect(&instance, &TSingleInstance::Restore, &frm, &TFrmMain::HandOver);
        // SIGTERM and SIGINT end the program like the tray's Exit, without questions.
        InstallStopSignals([&frm] { frm.QuietExit(); });
        frm.show();
        rc = QApplication::exec();
    }
    return rc;
}
