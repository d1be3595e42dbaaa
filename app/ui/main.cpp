// TovelVideoDownload: the GUI program.
#include "app/ui/MainWindow.h"
#include "app/ui/TaskInfoWindow.h"
#include "core/AppHome.h"
#include "download/hls/StreamMedia.h"
#include "download/ui/DownloadTab.h"
#include "platform/http/TlsTrust.h"
#include "platform/media/MediaModule.h"
#include "platform/os/SingleInstance.h"
#include "platform/os/StopSignals.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {
constexpr int kTrustDelayMs = 1000;

const char kUsage[] =
    "Usage: TovelVideoDownload [--home DIR] [ADDRESS | FILE]\n"
    "Opens the window. ADDRESS, the address of a video's page or of a file, opens New Download with\n"
    "it; FILE, a local media file, joins the file list and plays. A second start hands both to the\n"
    "program already running.\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "  --home DIR     keep the settings and lists in DIR\n";

// The options answered before any window or display is needed: the exit code for --help, --version
// and an unknown "--" option, or nothing when the program goes on. Options with one dash are left to
// Qt (-platform, -display ...); what Qt does not take is checked later by unknownOption.
std::optional<int> answerEarlyOptions(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0)
            break;
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("TovelVideoDownload %d.%d.%d.%d\n", TVD_VERSION_MAJOR, TVD_VERSION_MINOR, TVD_VERSION_RELEASE,
                        TVD_VERSION_BUILD);
            return 0;
        }
        if (std::strcmp(a, "--home") == 0) {
            ++i;  // its folder
            continue;
        }
        if (std::strncmp(a, "--", 2) == 0 && std::strncmp(a, "--home=", 7) != 0) {
            std::fprintf(stderr, "TovelVideoDownload: unknown option %s (see --help)\n", a);
            return 2;
        }
    }
    return std::nullopt;
}

// The first argument Qt left that looks like an option, or empty.
QString unknownOption(const QStringList& args) {
    for (const QString& a : args) {
        if (a == QLatin1String("--"))
            break;
        if (a.startsWith(QLatin1Char('-')) && a.size() > 1)
            return a;
    }
    return {};
}
}  // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> rc = answerEarlyOptions(argc, argv))
        return *rc;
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
    // Stream downloads decrypt and remux through the media module, loaded by the first that needs it.
    SetStreamMedia({&GuiMediaDecrypt, &GuiMediaRemux});

    QStringList args = QApplication::arguments();
    AppHome::Init(args);
    args.removeFirst();
    if (const QString bad = unknownOption(args); !bad.isEmpty()) {
        std::fprintf(stderr, "TovelVideoDownload: unknown option %s (see --help)\n", qPrintable(bad));
        return 2;
    }
    args.removeAll(QStringLiteral("--"));

    // The single-instance test runs before any window exists; a second start with the same home hands
    // over and ends.
    TSingleInstance instance(ExeDir());
    if (instance.AlreadyRunning(args))
        return 0;

    // SIGTERM and SIGINT end the program like the tray's Exit, without questions. Caught from here
    // on: one that comes while the window is being made is answered once the event loop runs.
    TMainWindow* window = nullptr;
    InstallStopSignals([&window] {
        if (window)
            window->QuietExit();
        else
            QApplication::quit();
    });
    int rc = 0;
    {
        TMainWindow frm(args);
        window = &frm;
        TTaskInfoWindow info(&frm);
        QObject::connect(frm.DownloadTab(), &TDownloadTab::TaskInfoRequested, &info, &TTaskInfoWindow::ShowLog);
        QObject::connect(&instance, &TSingleInstance::Restore, &frm, &TMainWindow::HandOver, Qt::QueuedConnection);
        frm.show();
        // The authorities of SSL_CERT_FILE/SSL_CERT_DIR are decoded on a thread of their own once the
        // window is up, not during the start; a secure request before that decodes them itself.
        QTimer::singleShot(kTrustDelayMs, &app, [] { PrepareTlsTrust(); });
        rc = QApplication::exec();
        window = nullptr;
    }
    EndTlsTrustLoad();
    return rc;
}
