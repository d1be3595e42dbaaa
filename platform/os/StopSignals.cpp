#include "platform/os/StopSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>
#include <csignal>

namespace {
// The handler only writes to a pipe; the notifier turns that into a call on the main thread.
int g_pipe[2] = {-1, -1};

void onSignal(int sig) {
    const char c = char(sig);
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &c, 1);
}
}  // namespace

void InstallStopSignals(std::function<void()> onStop) {
    if (g_pipe[0] < 0 && ::pipe(g_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onStop] {
        char c;
        if (::read(g_pipe[0], &c, 1) == 1)
            onStop();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}
