#pragma once

// What a stream download needs of the media engine: decrypting AES-128 segments and remuxing the
// tracks into one MP4. The program hands in the engine's functions once at start (both programs
// load their media module only when a stream needs it), so the download engine itself never pulls
// in the FFmpeg libraries.

#include "platform/media/StreamRemux.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct TStreamMedia {
    // StreamRemux::DecryptAes128
    bool (*Decrypt)(const QByteArray& key, const QByteArray& iv, const QByteArray& data, QByteArray* out) = nullptr;
    // StreamRemux::RemuxChecked
    bool (*Remux)(const QList<StreamRemux::TInput>& inputs, const QString& output, double minSeconds,
                  QString* error) = nullptr;
};

// Set before the first stream task starts; read from the tasks' threads.
void SetStreamMedia(const TStreamMedia& media);
const TStreamMedia& StreamMedia();
