#pragma once

// Remuxing a downloaded stream without re-encoding: the concatenated segments of one or more tracks
// (MPEG-TS or fragmented MP4) become one MP4 file. Timestamps that jump back or far ahead (a
// discontinuity between segments) are made to follow on; the output starts at 0. ADTS AAC is
// turned into MP4's form by the muxer's own bitstream filter.

#include <QList>
#include <QPair>
#include <QString>

namespace StreamRemux {

struct TInput {
    QString Path;
    QString Format;          // "mpegts" or "mov"; empty: probed
    bool AudioOnly = false;  // take only the audio streams of this input
    // The input is these (offset, length) pieces of the file, read one after the other; none: the
    // whole file.
    QList<QPair<qint64, qint64>> Pieces;
};

// Writes output (through a temporary name beside it, renamed when complete). False with *error.
bool ToMp4(const QList<TInput>& inputs, const QString& output, QString* error = nullptr);

// The file opens as a media file with a video or audio stream and lasts at least minSeconds.
bool ProbesComplete(const QString& path, double minSeconds, QString* error = nullptr);

// ToMp4, then ProbesComplete; an output that does not probe as complete is removed.
bool RemuxChecked(const QList<TInput>& inputs, const QString& output, double minSeconds, QString* error);

// AES-128-CBC with PKCS#7 padding, as HLS encrypts whole segments. False when the data is not a
// whole number of blocks or the padding is wrong (most often: the wrong key).
bool DecryptAes128(const QByteArray& key, const QByteArray& iv, const QByteArray& data, QByteArray* out);

}  // namespace StreamRemux
