// TovelVideoDownload: the GUI program.
#include "app/AppHome.h"
#include "app/ui/UnitInfo.h"
#include "app/ui/UnitMain.h"
#include "platform/os/SingleInstance.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onStopSignal(int sig) {
    const char c = char(sig);
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the program like the tray's Exit, without questions.
void watchStopSignals(TFrmMain* frm) {
    if (::pipe(g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, frm);
    QObject::connect(notifier, &QSocketNotifier::activated, frm, [frm] {
        char c;
        if (::read(g_signalPipe[0], &c, 1) == 1)
            frm->QuietExit();
    });
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
}  // namespace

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
        watchStopSignals(&frm);
        frm.show();
        rc = QApplication::exec();
    }
    return rc;
}
