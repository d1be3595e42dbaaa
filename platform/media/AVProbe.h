#pragma once

#include "platform/media/StreamInfo.h"

#include <QList>
#include <QString>

// The prober: opens a media file and tells what it holds.
class TAVProbe {
public:
    TAVProbe() = default;
    ~TAVProbe() = default;
    TAVProbe(const TAVProbe&) = delete;
    TAVProbe& operator=(const TAVProbe&) = delete;

    // False with ErrorText, such as "Unknown input format: %s" or "%s: could not find codec parameters".
    bool OpenMedia(const QString& fileName);
    // The media engine's side of OpenMedia, in the engine's library: OpenMedia runs it through the
    // media module, which is loaded on the first call.
    bool OpenInEngine(const QString& fileName);
    void CloseMedia();
    bool Opened() const { return m_opened; }
    QString ErrorText() const { return m_error; }

    QString MediaFileName() const { return m_fileName; }
    qint64 MediaFileSize() const { return m_fileSize; }
    qint64 MediaDuration() const { return m_duration; }  // µs, -1 when the file does not say
    QString FormatName() const { return m_formatName; }
    qint64 MediaBitRate() const { return m_bitRate; }  // bit/s, -1 when not stated

    const QList<TStreamInfo>& Streams() const { return m_streams; }
    // Position in Streams() of the first audio / video stream, -1 when there is none.
    int FirstAudioStream() const { return m_firstAudio; }
    int FirstVideoStream() const { return m_firstVideo; }
    // Bit rate of the first audio / video stream, -1 when there is none or it is not stated.
    qint64 AudioBitRate() const;
    qint64 VideoBitRate() const;

    // "File Name: ...", "Format Name: ...", "Duration: ...", "Bit Rate: N Kbps", then "Stream #N: ..." lines.
    QString InfoText() const { return m_info; }

private:
    bool m_opened = false;
    QString m_error;
    QString m_fileName;
    qint64 m_fileSize = 0;
    qint64 m_duration = -1;
    QString m_formatName;
    qint64 m_bitRate = -1;
    QList<TStreamInfo> m_streams;
    int m_firstAudio = -1;
    int m_firstVideo = -1;
    QString m_info;
};
