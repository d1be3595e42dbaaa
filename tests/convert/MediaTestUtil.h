#pragma once

// Clips made by the ffmpeg tool and outputs read back with ffprobe.

#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace MediaTest {

inline QString Ffmpeg() {
    return TestSupport::FindTool(QStringLiteral("ffmpeg"));
}
inline QString Ffprobe() {
    return TestSupport::FindTool(QStringLiteral("ffprobe"));
}

// A test pattern with a tone: size "WxH", rate as ffmpeg takes it, seconds, extra output arguments.
inline bool MakeClip(const QString& file, const QString& size, const QString& rate, double seconds,
                     const QStringList& outArgs = {}) {
    QStringList args{QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-y"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=%1:rate=%2:duration=%3").arg(size, rate).arg(seconds),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                     QStringLiteral("-ac"),
                     QStringLiteral("2")};
    args << outArgs << file;
    QProcess p;
    p.start(Ffmpeg(), args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A long clip made cheaply: 64x48 at one frame a second with a silent track, in ten-minute pieces
// repeated by copying. For tasks that must not end before a test acts on them.
inline bool MakeLongClip(const QString& file, int seconds) {
    const int piece = qMin(seconds, 600);
    const QString first = file + QStringLiteral(".piece.mp4");
    QProcess make;
    make.start(Ffmpeg(), QStringLiteral("-v error -y -f lavfi -i testsrc=size=64x48:rate=1:duration=%1 -f lavfi -i "
                                        "anullsrc=r=8000:cl=mono:d=%1 -c:v mpeg4 -q:v 31 -g 600 -c:a aac")
                                 .arg(piece)
                                 .split(QLatin1Char(' '))
                             << first);
    if (!make.waitForFinished(120000) || make.exitCode() != 0)
        return false;
    QProcess repeat;
    repeat.start(Ffmpeg(),
                 QStringLiteral("-v error -y -stream_loop %1 -i").arg(seconds / piece - 1).split(QLatin1Char(' '))
                     << first << QStringLiteral("-c") << QStringLiteral("copy") << file);
    const bool made = repeat.waitForFinished(120000) && repeat.exitCode() == 0;
    QFile::remove(first);
    return made;
}

// ffprobe's view of a file: "format" object and "streams" array.
inline QJsonObject Probe(const QString& file) {
    QProcess p;
    p.start(Ffprobe(), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                        QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json"), file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The first stream of a type ("video", "audio"), or an empty object.
inline QJsonObject StreamOf(const QJsonObject& probe, const QString& type) {
    for (const QJsonValue& v : probe.value(QStringLiteral("streams")).toArray())
        if (v.toObject().value(QStringLiteral("codec_type")).toString() == type)
            return v.toObject();
    return {};
}

}  // namespace MediaTest
