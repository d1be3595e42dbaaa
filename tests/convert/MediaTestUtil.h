#pragma once

// Clips made by the ffmpeg tool and outputs read back with ffprobe.

#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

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
