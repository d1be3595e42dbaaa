#pragma once

#include "platform/media/MediaTypes.h"

#include <QString>

#include <functional>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVCodec;
struct AVOutputFormat;
struct TOutStream;
struct TTargetSpec;

// Chooses and opens the encoders of one output: which encoder, then the picture (size, frame rate,
// pixel format, aspect) or the sound (sample rate, channels, sample format) it is given, fitted to
// what the encoder and the container take. Every fit that changes a choice is logged.
class TEncoderSetUp {
public:
    using TLog = std::function<void(TLogLevel, const QString&)>;
    // out and ofmt must outlive the set-up.
    TEncoderSetUp(const TOutputOptions& out, const AVOutputFormat* ofmt, TLog log);

    // The encoder for a stream: the one asked for, else the container's default, else the nearest
    // one this build has that the container takes. Null when the container holds no such stream.
    const AVCodec* PickEncoder(AVMediaType type, QString wanted) const;
    // Opens s.enc with codec for s's decoded video (spec: the target's standard, or null).
    bool SetUpVideo(TOutStream& s, const AVCodec* codec, const TTargetSpec* spec, TTargetNorm norm,
                    QString* error) const;
    // Opens s.enc with codec for s's decoded sound.
    bool SetUpAudio(TOutStream& s, const AVCodec* codec, const TTargetSpec* spec, QString* error) const;

private:
    struct TPicture {
        int width = 0;
        int height = 0;
        AVRational rate{0, 1};
        AVPixelFormat pixFmt = AV_PIX_FMT_NONE;
        AVRational sar{1, 1};
    };
    bool PictureSize(const TOutStream& s, const AVCodec* codec, const TTargetSpec* spec, TTargetNorm norm, TPicture* p,
                     QString* error) const;
    // Sizes the encoder can take: the nearest of H.263's, or a multiple of the encoder's alignment.
    void FitSizeToEncoder(const AVCodec* codec, TPicture* p) const;
    bool FrameRate(const TOutStream& s, const AVCodec* codec, const TTargetSpec* spec, TTargetNorm norm, TPicture* p,
                   QString* error) const;
    static AVPixelFormat PixelFormat(const TOutStream& s, const AVCodec* codec, const TTargetSpec* spec,
                                     const QString& wanted);
    bool SampleAspect(const TOutStream& s, TPicture* p, QString* error) const;
    // Rate control, threads, tag and header flags of the allocated encoder context.
    void ConfigureVideoEncoder(TOutStream& s, const AVCodec* codec, const TTargetSpec* spec, TTargetNorm norm,
                               const TPicture& p) const;
    bool OpenVideoEncoder(TOutStream& s, const AVCodec* codec, const TTargetSpec* spec, const TPicture& p,
                          QString* error) const;

    int SampleRate(const TOutStream& s, const AVCodec* codec, const TTargetSpec* spec) const;
    void ChannelLayout(const TOutStream& s, const AVCodec* codec, const TTargetSpec* spec,
                       AVChannelLayout* layout) const;
    static AVSampleFormat SampleFormat(const TOutStream& s, const AVCodec* codec);
    bool OpenAudioEncoder(TOutStream& s, const AVCodec* codec, const TTargetSpec* spec, int rate,
                          AVChannelLayout* layout, AVSampleFormat sfmt, QString* error) const;

    void Log(TLogLevel level, const QString& text) const;

    const TOutputOptions& m_out;
    const AVOutputFormat* m_ofmt;
    TLog m_log;
};
