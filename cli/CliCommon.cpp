#include "cli/CliCommon.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

QTextStream& Out() {
    static QTextStream s(stdout);
    return s;
}

QTextStream& Err() {
    static QTextStream s(stderr);
    return s;
}

namespace {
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

TProgressLine::TProgressLine() : m_tty(::isatty(STDERR_FILENO) == 1) {}

void TProgressLine::Update(const QString& text) {
    if (m_tty) {
        QString line = QLatin1Char('\r') + text;
        const int w = int(text.size());
        if (w < m_lastWidth)
            line += QString(m_lastWidth - w, QLatin1Char(' '));
        m_lastWidth = w;
        Err() << line;
        m_open = true;
    } else {
        Err() << text << '\n';
    }
    Err().flush();
}

void TProgressLine::Finish() {
    if (m_open) {
        Err() << '\n';
        Err().flush();
        m_open = false;
        m_lastWidth = 0;
    }
}

QString ProgressBar(double fraction, int width) {
    fraction = qBound(0.0, fraction, 1.0);
    const int full = int(fraction * width + 0.5);
    return QLatin1Char('[') + QString(full, QLatin1Char('#')) + QString(width - full, QLatin1Char('.')) +
           QLatin1Char(']') + QStringLiteral(" %1%").arg(int(fraction * 100), 3);
}
