// tvd probe / tvd convert: the prober and the converter of the media engine, built as the module
// the program loads for these two commands.
#include "cli/MediaCommands.h"
#include "cli/CliCommon.h"
#include "convert/OutputPresets.h"
#include "platform/media/AVProbe.h"
#include "platform/media/ConversionEngine.h"
#include "platform/media/OutputReservation.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The libraries' own messages would break the progress line; what matters reaches the engine's log.
void QuietLibraries() {
    av_log_set_level(AV_LOG_QUIET);
}

QString TimeText(qint64 ms) {
    const qint64 s = qMax<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

int RunProbe(const TProbeOptions& options) {
    QuietLibraries();
    TAVProbe probe;
    if (!probe.OpenInEngine(options.File)) {
        Err() << "tvd: " << probe.ErrorText() << '\n';
        return 1;
    }
    Out() << probe.InfoText() << '\n';
    return 0;
}

// One run of "tvd convert": every source becomes a task of one converter, run one after another.
class TConvertCommand {
public:
    explicit TConvertCommand(const TConvertOptions& options) : m_options(options) {}
    // Checks the format and the output folder; false with the exit status in *code.
    bool Check(int* code);
    // Queues a task per source; false when none could be queued.
    bool Queue();
    // Converts until every task has ended; the exit status.
    int Run();

private:
    bool QueueOne(const QString& file, QSet<QString>& reserved);
    void OnProgress(int index, int frame, float fps, qint64 cur, qint64 size, qint64 total);
    void OnTerminate(int index, bool finished, bool exception, const QString& message);

    TConvertOptions m_options;
    QString m_formatName;
    QString m_outDir;
    TConversionEngine m_fmpg;
    TProgressLine m_progress;
    QEventLoop m_loop;
    bool m_failed = false;
    bool m_interrupted = false;
    QString m_lastError;  // the engine logs a task's failure before it ends the task
    int m_count = 0;
};

bool TConvertCommand::Check(int* code) {
    for (const QString& n : OutputFormatNames())
        if (n.compare(m_options.Format, Qt::CaseInsensitive) == 0)
            m_formatName = n;
    if (m_formatName.isEmpty()) {
        Err() << "tvd: unknown format '" << m_options.Format << "' (one of "
              << OutputFormatNames().join(QStringLiteral(", ")) << ")\n";
        *code = 2;
        return false;
    }
    if (!m_options.OutDir.isEmpty()) {
        const QFileInfo fi(m_options.OutDir);
        if (!fi.isDir()) {
            Err() << "tvd: " << m_options.OutDir << ": no such folder\n";
            *code = 1;
            return false;
        }
        m_outDir = QDir::cleanPath(fi.absoluteFilePath()) + QLatin1Char('/');
    }
    QuietLibraries();
    if (!m_fmpg.LoadLibraries()) {
        Err() << "tvd: " << m_fmpg.ErrorText() << '\n';
        *code = 1;
        return false;
    }
    m_fmpg.SetLogLevel(TLogLevel::Info);
    m_fmpg.SetProgressInterval(500);
    return true;
}

bool TConvertCommand::Queue() {
    QSet<QString> reserved;  // outputs of the tasks queued so far: two sources may share a base name
    // Partial files left by conversions that were killed go before new ones are made beside them.
    QSet<QString> swept;
    for (const QString& file : m_options.Files) {
        const QString folder = m_outDir.isEmpty() ? QFileInfo(file).absolutePath() : m_outDir;
        if (!swept.contains(folder)) {
            swept.insert(folder);
            RemoveStaleParts(folder);
        }
    }
    for (const QString& file : m_options.Files)
        if (!QueueOne(file, reserved))
            m_failed = true;
    return m_fmpg.TaskCount() > 0;
}

bool TConvertCommand::QueueOne(const QString& file, QSet<QString>& reserved) {
    TAVProbe& probe = m_fmpg.Prober();
    if (!probe.OpenInEngine(file)) {
        Err() << "tvd: " << probe.ErrorText() << '\n';
        return false;
    }
    const TSourceInfo src = TSourceInfo::FromProbe(probe);
    TInputOptions in;
    TOutputOptions out;
    if (m_outDir.isEmpty()) {
        const QString key = FormatKey(m_formatName);
        in = MakeAutoInputOptions(src, key);
        out = MakeAutoOutputOptions(src, key, reserved);
    } else {
        TOutputChoices choices;
        choices.FormatName = m_formatName;
        choices.OutputFolder = m_outDir;
        in = MakeDialogInputOptions(src, choices);
        out = MakeDialogOutputOptions(src, choices, reserved);
    }
    probe.CloseMedia();
    const int index = m_fmpg.AddTaskInput(in.FileName, in);
    if (index < 0) {
        Err() << "tvd: " << m_fmpg.ErrorText() << '\n';
        return false;
    }
    if (!m_fmpg.SetTaskOutput(index, out.FileName, out)) {
        m_fmpg.DropTask(index);
        Err() << "tvd: " << m_fmpg.ErrorText() << '\n';
        return false;
    }
    reserved.insert(m_fmpg.TaskOutputOptions(index).FileName);
    return true;
}

int TConvertCommand::Run() {
    QObject::connect(&m_fmpg, &TConversionEngine::OnLog, &m_loop, [this](int, int level, const QString& text) {
        if (level <= int(TLogLevel::Error)) {
            m_progress.Finish();
            Err() << "tvd: " << text << '\n';
            m_lastError = text;
        }
    });
    QObject::connect(&m_fmpg, &TConversionEngine::OnProgress, &m_loop,
                     [this](int index, int frame, float fps, qint64 cur, float, float, qint64 size, qint64 total) {
                         OnProgress(index, frame, fps, cur, size, total);
                     });
    QObject::connect(&m_fmpg, &TConversionEngine::OnTerminate, &m_loop,
                     [this](int index, bool finished, bool exception, const QString& message) {
                         OnTerminate(index, finished, exception, message);
                     });
    InstallStopSignals([this] {
        m_interrupted = true;
        m_fmpg.HaltTasks();
    });
    m_count = m_fmpg.TaskCount();
    m_fmpg.BeginTasks(1);
    const int rc = m_loop.exec();
    m_progress.Finish();
    if (m_interrupted)
        Err() << "tvd: conversion halted\n";
    return rc;
}

void TConvertCommand::OnProgress(int index, int frame, float fps, qint64 cur, qint64 size, qint64 total) {
    const QString name = QFileInfo(m_fmpg.TaskOutputOptions(index).FileName).fileName();
    QString text = QStringLiteral("%1/%2 %3 ").arg(index + 1).arg(m_count).arg(name);
    text += total > 0 ? ProgressBar(double(cur) / double(total)) : QStringLiteral("[N/A]");
    text +=
        QStringLiteral("  %1  frame %2  %3 fps  %4 KiB").arg(TimeText(cur)).arg(frame).arg(int(fps)).arg(size / 1024);
    m_progress.Update(text);
}

void TConvertCommand::OnTerminate(int index, bool finished, bool exception, const QString& message) {
    if (index < 0) {  // the whole batch has ended
        m_loop.exit(m_interrupted ? 130 : m_failed ? 1 : 0);
        return;
    }
    m_progress.Finish();
    if (finished) {
        Out() << m_fmpg.TaskOutputOptions(index).FileName << '\n';
        Out().flush();
    } else if (exception) {
        if (message != m_lastError)
            Err() << "tvd: " << message << '\n';
        m_failed = true;
    }
}

int RunConvert(const TConvertOptions& options) {
    TConvertCommand command(options);
    int code = 0;
    if (!command.Check(&code))
        return code;
    if (!command.Queue())
        return 1;
    return command.Run();
}

}  // namespace

int TvdRunMediaCommand(const char* command, const QStringList* args) {
    const QString name = QLatin1String(command);
    int rc = 2;
    if (name == QLatin1String("probe")) {
        TProbeOptions options;
        if (ParseProbe(*args, options))
            rc = RunProbe(options);
    } else if (name == QLatin1String("convert")) {
        TConvertOptions options;
        if (ParseConvert(*args, options))
            rc = RunConvert(options);
    }
    // This module links its own copy of the shared command code (output streams, home folder); it
    // reads no settings, and its streams are emptied before the program goes on.
    Out().flush();
    Err().flush();
    return rc;
}
