#pragma once

#include <QString>
#include <QStringList>

// Short clips made with the ffmpeg tool for the player tests.
namespace PlayerClips {

// Path of the ffmpeg tool, or empty.
QString Ffmpeg();
// Runs ffmpeg with args (after "-y -loglevel error"); false with its output in error.
bool Make(const QStringList& args, QString* error = nullptr);
// A clip with a moving test picture (160x120, 25 fps) and a tone, of seconds length.
bool MakeAv(const QString& path, double seconds, QString* error = nullptr);
bool MakeVideoOnly(const QString& path, double seconds, QString* error = nullptr);
bool MakeAudioOnly(const QString& path, double seconds, QString* error = nullptr);

}  // namespace PlayerClips
