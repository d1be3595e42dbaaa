/*
 * Builds small media files by running ffmpeg on its own generated test pictures and tones, so no
 * sample files are needed. The clip makers only assemble arguments; one shared function runs the
 * tool, waits for it and reports failure.
 */
#include "tests/player/PlayerClips.h"

#include "tests/support/TestSupport.h"

#include <QProcess>

namespace PlayerClips {

QString Ffmpeg() {
    return TestSupport::FindTool(QStringLiteral("ffmpeg"));
}

bool Make(const QStringList& args, QString* error) {
    QProcess p;
    // Merged, so that readAll below also returns what ffmpeg writes to standard error.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Ffmpeg(), QStringList{"-y", "-loglevel", "error"} + args);
    // Also fails when the tool can't be started or takes over 60 seconds; the error text may then
    // be empty.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

// Fixed notation with a point in any locale: 1.5 becomes "1.50".
static QString Len(double seconds) {
    return QString::number(seconds, 'f', 2);
}

bool MakeAv(const QString& path, double seconds, QString* error) {
    return Make({"-f",   "lavfi", "-i",        "testsrc=size=160x120:rate=25:duration=" + Len(seconds),
                 "-f",   "lavfi", "-i",        "sine=frequency=440:sample_rate=44100:duration=" + Len(seconds),
                 "-c:v", "mpeg4", "-q:v",      "5",
                 "-g",   "12",    "-c:a",      "aac",
                 "-b:a", "64k",   "-shortest", path},
                error);
}

bool MakeVideoOnly(const QString& path, double seconds, QString* error) {
    return Make({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + Len(seconds), "-c:v", "mpeg4", "-q:v",
                 "5", "-g", "12", path},
                error);
}

bool MakeAudioOnly(const QString& path, double seconds, QString* error) {
    return Make({"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100:duration=" + Len(seconds), path}, error);
}

}  // namespace PlayerClips
