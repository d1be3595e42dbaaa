// tvd probe / tvd convert: the prober and the converter of the media engine.
#include "cli/CliCommon.h"
#include "cli/Commands.h"
#include "convert/OutputPresets.h"
#include "platform/media/AVProbe.h"
#include "platform/media/FFmpegVCL.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

extern "C" {
#include <libavutil/log.h>
}

namespace {

const char* kConvertUsage = "Usage: tvd convert --to FORMAT [--out DIR] FILE...\n";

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

}  // namespace

int RunProbe(const QStringList& args) {
    if (args.size() != 1 || args.first().startsWith(QLatin1String("--"))) {
        Err() << "Usage: tvd probe FILE\n";
        return 2;
    }
    QuietLibraries();
    TAVProbe probe;
    if (!probe.OpenMedia(args.first())) {
        Err() << "tvd: " << probe.ErrorText() << '\n';
        return 1;
    }
    Out() << probe.InfoText() << '\n';
    return 0;
}

int RunConvert(const QStringList& args) {
    QString format;
    QString outDir;
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == QLatin1String("--to") || a == QLatin1String("--out")) && i + 1 < args.size()) {
            (a == QLatin1String("--to") ? format : outDir) = args[++i];
        } else if (a.startsWith(QLatin1String("--to="))) {
            format = a.mid(5);
        } else if (a.startsWith(QLatin1String("--out="))) {
            outDir = a.mid(6);
        } else if (a == QLatin1String("--")) {
            files += args.mid(i + 1);
            break;
        } else if (a.startsWith(QLatin1String("--"))) {
            Err() << "tvd: unknown option '" << a << "'\n" << kConvertUsage;
            return 2;
        } else {
            files << a;
        }
    }
    if (format.isEmpty() || files.isEmpty()) {
        Err() << kConvertUsage;
        return 2;
    }
    QString formatName;
    for (const QString& n : OutputFormatNames())
        if (n.compare(format, Qt::CaseInsensitive) == 0)
            formatName = n;
    if (formatName.isEmpty()) {
        Err() << "tvd: unknown format '" << format << "' (one of " << OutputFormatNames().join(QStringLiteral(", "))
              << ")\n";
        return 2;
    }
    if (!outDir.isEmpty()) {
        const QFileInfo fi(outDir);
        if (!fi.isDir()) {
            Err() << "tvd: " << outDir << ": no such folder\n";
            return 1;
        }
        outDir = QDir::cleanPath(fi.absoluteFilePath()) + QLatin1Char('/');
    }

    QuietLibraries();
    TFFmpegVCL fmpg;
    if (!fmpg.LoadLibraries()) {
        Err() << "tvd: " << fmpg.ErrorText() << '\n';
        return 1;
    }
    fmpg.SetLogLevel(llInfo);
    fmpg.SetProgressInterval(500);

    bool failed = false;
    QSet<QString> reserved;  // outputs of the tasks queued so far: two sources may share a base name
    for (const QString& file : files) {
        TAVProbe& probe = fmpg.Prober();
        if (!probe.OpenMedia(file)) {
            Err() << "tvd: " << probe.ErrorText() << '\n';
            failed = true;
            continue;
        }
        const TSourceInfo src = TSourceInfo::FromProbe(probe);
        TInputOptions in;
        TOutputOptions out;
        if (outDir.isEmpty()) {
            const QString key = FormatKey(formatName);
            in = MakeAutoInputOptions(src, key);
            out = MakeAutoOutputOptions(src, key, reserved);
        } else {
            TOutputChoices choices;
            choices.FormatName = formatName;
            choices.OutputFolder = outDir;
            in = MakeDialogInputOptions(src, choices);
            out = MakeDialogOutputOptions(src, choices, reserved);
        }
        probe.CloseMedia();
        const int index = fmpg.AddTaskInput(in.FileName, in);
        if (index < 0) {
            Err() << "tvd: " << fmpg.ErrorText() << '\n';
            failed = true;
            continue;
        }
        if (!fmpg.SetTaskOutput(index, out.FileName, out)) {
            fmpg.DropTask(index);
            Err() << "tvd: " << fmpg.ErrorText() << '\n';
            failed = true;
            continue;
        }
        reserved.insert(out.FileName);
    }
    if (fmpg.TaskCount() == 0)
        return 1;

    TProgressLine progress;
    QEventLoop loop;
    bool interrupted = false;
    QString lastError;  // the engine logs a task's failure before it ends the task
    const int count = fmpg.TaskCount();
    QObject::connect(&fmpg, &TFFmpegVCL::OnLog, &loop, [&](int, int level, const QString& text) {
        if (level <= llError) {
            progress.Finish();
            Err() << "tvd: " << text << '\n';
            lastError = text;
        }
    });
    QObject::connect(&fmpg, &TFFmpegVCL::OnProgress, &loop,
                     [&](int index, int frame, float fps, qint64 cur, float, float, qint64 size, qint64 total) {
                         const QString name = QFileInfo(fmpg.TaskOutputOptions(index).FileName).fileName();
                         QString text = QStringLiteral("%1/%2 %3 ").arg(index + 1).arg(count).arg(name);
                         text += total > 0 ? ProgressBar(double(cur) / double(total)) : QStringLiteral("[N/A]");
                         text += QStringLiteral("  %1  frame %2  %3 fps  %4 KiB")
                                     .arg(TimeText(cur))
                                     .arg(frame)
                                     .arg(int(fps))
                                     .arg(size / 1024);
                         progress.Update(text);
                     });
    QObject::connect(&fmpg, &TFFmpegVCL::OnTerminate, &loop,
                     [&](int index, bool finished, bool exception, const QString& message) {
                         if (index < 0) {
                             loop.exit(interrupted ? 130 : failed ? 1 : 0);
                             return;
                         }
                         progress.Finish();
                         if (finished) {
                             Out() << fmpg.TaskOutputOptions(index).FileName << '\n';
                             Out().flush();
                         } else if (exception) {
                             if (message != lastError)
                                 Err() << "tvd: " << message << '\n';
                             failed = true;
                         }
                     });
    InstallStopSignals([&] {
        interrupted = true;
        fmpg.HaltTasks();
    });
    fmpg.BeginTasks(1);
    const int rc = loop.exec();
    progress.Finish();
    if (interrupted)
        Err() << "tvd: conversion halted\n";
    return rc;
}
