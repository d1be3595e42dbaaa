/*
 * Opens a media source through FFmpeg's libavformat and copies what it finds into the probe's
 * fields and a readable summary. OpenInEngine clears the old results, opens the input, reads the
 * container's data, then walks the streams once, building the stream list and the text side by
 * side. Everything is copied out before the input is closed, so the results do not depend on the
 * FFmpeg context.
 */
#include "platform/media/AVProbe.h"

#include "platform/media/MediaInput.h"

#include <QFileInfo>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

QString DurationText(qint64 us) {
    if (us < 0)
        return QStringLiteral("N/A");
    // Works in hundredths of a second, cutting off the rest: 3725040000 µs is 372504, shown as
    // "01:02:05.04".
    const qint64 cs = us / 10000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(cs / 360000, 2, 10, QLatin1Char('0'))
        .arg(cs / 6000 % 60, 2, 10, QLatin1Char('0'))
        .arg(cs / 100 % 60, 2, 10, QLatin1Char('0'))
        .arg(cs % 100, 2, 10, QLatin1Char('0'));
}

QString TypeName(AVMediaType t) {
    switch (t) {
        case AVMEDIA_TYPE_VIDEO:
            return QStringLiteral("Video");
        case AVMEDIA_TYPE_AUDIO:
            return QStringLiteral("Audio");
        case AVMEDIA_TYPE_SUBTITLE:
            return QStringLiteral("Subtitle");
        default:
            return QStringLiteral("Data");
    }
}

}  // namespace

bool TAVProbe::OpenInEngine(const QString& fileName) {
    CloseMedia();
    // A local file never stalls for long, but a source on a network share or a URL may: give up
    // after a generous time instead of hanging the caller.
    TInputOpenResult r = OpenMediaInput(fileName, QString(), QString(), {}, true, MediaOpenTimeoutMs());
    if (!r.Context) {
        // CloseMedia has already run, so a failed open leaves no results of an earlier file
        // behind.
        m_error = r.Error;
        return false;
    }
    AVFormatContext* ic = r.Context;
    const QFileInfo fi(fileName);
    m_fileName = fi.exists() ? fi.absoluteFilePath() : fileName;
    // A source that is not a local file, such as a URL, keeps its name as given and takes its size
    // from the I/O context. avio_size returns a negative error code when the size is unknown,
    // which becomes 0 here, as does a missing context.
    m_fileSize = fi.exists() ? fi.size() : qMax<qint64>(0, ic->pb ? avio_size(ic->pb) : 0);
    m_duration = ic->duration == AV_NOPTS_VALUE || ic->duration < 0 ? -1 : ic->duration;
    m_formatName = QString::fromUtf8(ic->iformat->name);
    m_bitRate = ic->bit_rate > 0 ? ic->bit_rate : -1;

    QStringList lines;
    lines << QStringLiteral("File Name: %1").arg(m_fileName);
    lines << QStringLiteral("File Size: %1 bytes").arg(m_fileSize);
    lines << QStringLiteral("Format Name: %1").arg(m_formatName);
    if (ic->iformat->long_name)
        lines << QStringLiteral("Format Long Name: %1").arg(QString::fromUtf8(ic->iformat->long_name));
    lines << QStringLiteral("Duration: %1").arg(DurationText(m_duration));
    lines << (m_bitRate > 0 ? QStringLiteral("Bit Rate: %1 Kbps").arg(m_bitRate / 1000)
                            : QStringLiteral("Bit Rate: N/A"));

    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        const AVCodecParameters* par = st->codecpar;
        TStreamInfo s;
        s.Index = int(i);
        s.CodecType = TypeName(par->codec_type);
        s.CodecName = QString::fromUtf8(avcodec_get_name(par->codec_id));
        s.BitRate = par->bit_rate > 0 ? par->bit_rate : -1;
        QString line = QStringLiteral("Stream #%1: %2: %3").arg(i).arg(s.CodecType, s.CodecName);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            s.Width = par->width;
            s.Height = par->height;
            const AVRational fr = av_guess_frame_rate(ic, const_cast<AVStream*>(st), nullptr);
            // An unknown rate comes back as 0/1; testing both parts also keeps av_q2d from
            // dividing by zero. The summary leaves out a rate of 0.
            s.FrameRate = fr.num > 0 && fr.den > 0 ? av_q2d(fr) : 0;
            line += QStringLiteral(", %1x%2").arg(s.Width).arg(s.Height);
            if (s.FrameRate > 0)
                line += QStringLiteral(", %1 fps").arg(s.FrameRate, 0, 'g', 5);
            // Cover art in an audio file is a video stream marked as an attached picture; it is
            // listed but does not count as the first video. The size of m_streams is this stream's
            // position, because the append comes at the end of the loop.
            if (m_firstVideo < 0 && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                m_firstVideo = m_streams.size();
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            s.SampleRate = par->sample_rate;
            s.Channels = par->ch_layout.nb_channels;
            line += QStringLiteral(", %1 Hz, %2 channels").arg(s.SampleRate).arg(s.Channels);
            if (m_firstAudio < 0)
                m_firstAudio = m_streams.size();
        }
        if (s.BitRate > 0)
            line += QStringLiteral(", %1 Kbps").arg(s.BitRate / 1000);
        lines << line;
        m_streams.append(s);
    }
    m_info = lines.join(QLatin1Char('\n'));
    // The streams and their parameters belong to the context, so nothing may read ic, st or par
    // after this.
    CloseMediaInput(ic);
    m_opened = true;
    m_error.clear();
    return true;
}
