#pragma once

#include "cli/CliOptions.h"
#include "platform/os/StopSignals.h"

#include <QString>
#include <QTextStream>

#include <functional>

// Output streams of the command-line program (UTF-8, unbuffered enough for progress).
QTextStream& Out();
QTextStream& Err();

// A progress line on standard error: redrawn in place on a terminal, one plain line per update
// otherwise.
class TProgressLine {
public:
    TProgressLine();
    void Update(const QString& text);
    // Ends a redrawn line so the next output starts on a fresh line.
    void Finish();
    bool IsTerminal() const { return m_tty; }

private:
    bool m_tty;
    bool m_open = false;
    int m_lastWidth = 0;
};

// "[#####.....]  42%" style bar of the given width for a fraction 0..1.
QString ProgressBar(double fraction, int width = 20);

// What a command does with its parsed line before it runs: "--help" prints its usage (exit 0), a
// parse error prints one line with a hint (exit 2); otherwise the home folder is chosen. Returns -1
// when the command should go on, else the exit status.
int CheckParsed(const char* command, bool parsed, const TCommandOptions& options, const QString& error,
                const QString& usageTail = QString());
