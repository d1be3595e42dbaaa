/*
 * Shared output streams, a progress display and the common step after argument parsing for the
 * command-line commands. Help goes to stdout, progress and errors to stderr. CheckParsed ends a
 * command early or sets up the application home first.
 */
#include "cli/CliCommon.h"

#include "core/AppHome.h"

#include <QCoreApplication>

#include <unistd.h>
#include <cstdio>

QTextStream& Out() {
    static QTextStream s(stdout);
    return s;
}

QTextStream& Err() {
    static QTextStream s(stderr);
    return s;
}

TProgressLine::TProgressLine() : m_tty(::isatty(STDERR_FILENO) == 1) {}

void TProgressLine::Update(const QString& text) {
    if (m_tty) {
        QString line = QLatin1Char('\r') + text;
        const int w = int(text.size());
        // Blanks wipe the tail of a longer previous line: 15 characters after 20 get 5 spaces.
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
    const int full = qRound(fraction * width);
    // The bar rounds but the percentage truncates: 0.996 at width 20 fills all 20 cells and prints
    // 99%.
    return QLatin1Char('[') + QString(full, QLatin1Char('#')) + QString(width - full, QLatin1Char('.')) +
           QLatin1Char(']') + QStringLiteral(" %1%").arg(int(fraction * 100), 3);
}

// Returns an exit code to stop with, or -1 to carry on. The command must be a known name, since
// its spec is dereferenced for help.
int CheckParsed(const char* command, bool parsed, const TCommandOptions& options, const QString& error,
                const QString& usageTail) {
    if (!parsed) {
        Err() << "tvd " << command << ": " << error << " (see 'tvd " << command << " --help')\n";
        return 2;
    }
    if (options.Help) {
        Out() << CommandUsage(*FindCommandSpec(QLatin1String(command))) << usageTail;
        Out().flush();
        return 0;
    }
    QStringList homeArgs{QCoreApplication::applicationFilePath()};
    if (!options.Home.isEmpty())
        homeArgs << QStringLiteral("--home") << options.Home;
    AppHome::Init(homeArgs);
    return -1;
}
