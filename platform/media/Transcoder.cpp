#include "platform/media/Transcoder.h"

#include "platform/media/MediaCommon.h"
#include "platform/media/MediaInput.h"
#include "platform/media/OutputReservation.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

// ---------------------------------------------------------------------------------------------
// TTaskControl

void TTaskControl::Halt() {
    {
        std::lock_guard lock(m_mutex);
        m_halt = true;
    }
    m_cond.notify_all();
}

void TTaskControl::Suspend() {
    std::lock_guard lock(m_mutex);
    m_suspended = true;
}

void TTaskControl::Resume() {
    {
        std::lock_guard lock(m_mutex);
        m_suspended = false;
    }
    m_cond.notify_all();
}

bool TTaskControl::Suspended() const {
    std::lock_guard lock(m_mutex);
    return m_suspended;
}

void TTaskControl::WaitWhileSuspended() {
    std::unique_lock lock(m_mutex);
    m_cond.wait(lock, [this] { return !m_suspended || m_halt.load(); });
}

// ---------------------------------------------------------------------------------------------
// The libraries' own messages: those raised on a task's thread go to that task's log (filtered by
// its level there); all others take FFmpeg's default way.

namespace {

thread_local const TTranscodeEvents* t_logSink = nullptr;
thread_local QByteArray t_logLine;
thread_local int t_printPrefix = 1;

TLogLevel LevelOf(int avLevel) {
    if (avLevel <= AV_LOG_ERROR)
        return llError;
    if (avLevel <= AV_LOG_INFO)
        return llInfo;
    if (avLevel <= AV_LOG_DEBUG)
        return llDebug;
    return llAll;
}

void LibraryLog(void* avcl, int level, const char* fmt, va_list vl) {
    const TTranscodeEvents* sink = t_logSink;
    if (!sink || !sink->Log) {
        av_log_default_callback(avcl, level, fmt, vl);
        return;
    }
    char buf[1024];
    av_log_format_line2(avcl, level, fmt, vl, buf, sizeof buf, &t_printPrefix);
    t_logLine += buf;
    // A message may come in pieces; a line is complete at its newline.
    qsizetype nl;
    while ((nl = t_logLine.indexOf('\n')) >= 0) {
        const QString text = QString::fromUtf8(t_logLine.left(nl)).trimmed();
        t_logLine.remove(0, nl + 1);
        if (!text.isEmpty())
            sink->Log(LevelOf(level), text);
    }
}

struct TLogSinkScope {
    explicit TLogSinkScope(const TTranscodeEvents* e) {
        static std::once_flag once;
        std::call_once(once, [] { av_log_set_callback(LibraryLog); });
        t_logSink = e;
        t_logLine.clear();
        t_printPrefix = 1;
    }
    ~TLogSinkScope() { t_logSink = nullptr; }
};

// The standards behind the vcd, svcd and dvd targets.
struct TTargetSpec {
    const char* muxer;
    const char* videoCodec;
    const char* audioCodec;
    int widthPal, heightPal, widthNtsc, heightNtsc;
    qint64 videoBitrate, maxRate, minRate, bufferSize;
    qint64 audioBitrate;
    int sampleRate;
    int packetSize;
    qint64 muxRate;  // 0: the muxer's own
    bool scanOffset;
};

const TTargetSpec* TargetSpec(TTargetType t) {
    static const TTargetSpec vcd{"vcd",   "mpeg1video", "mp2",         352,    288,   352,  240,     1150000,
                                 1150000, 1150000,      40 * 1024 * 8, 224000, 44100, 2324, 1411200, false};
    static const TTargetSpec svcd{"svcd", "mpeg2video",   "mp2",  480,   576,  480, 480, 2040000, 2516000,
                                  0,      224 * 1024 * 8, 224000, 44100, 2324, 0,   true};
    static const TTargetSpec dvd{"dvd", "mpeg2video",   "ac3",  720,   576,  720,      480,  6000000, 9000000,
                                 0,     224 * 1024 * 8, 448000, 48000, 2048, 10080000, false};
    switch (t) {
        case ttVCD:
            return &vcd;
        case ttSVCD:
            return &svcd;
        case ttDVD:
            return &dvd;
        default:
            return nullptr;
    }
}

// Norm of a frame rate as FFmpeg judges it for a target without a norm: 25 fps is PAL, 29.97 and
// 23.976 fps are NTSC, anything else does not decide.
TTargetNorm NormOfRate(AVRational r) {
    if (r.num <= 0 || r.den <= 0)
        return tnAuto;
    const long fr = lrint(av_q2d(r) * 1000);
    if (fr == 25000)
        return tnPAL;
    if (fr == 29970 || fr == 23976)
        return tnNTSC;
    return tnAuto;
}

// A damaged timestamp (one flipped bit moves a packet by weeks) must not make the frame-rate
// filter fill the gap: packets that jump by more than this are re-timed.
constexpr qint64 kMaxJumpMs = 60000;

// What the output may run past the source's length (rounding, padding, a header that is a little
// short) before the task is taken for runaway.
qint64 LengthMargin(qint64 ms) {
    return qMax<qint64>(30000, ms / 4);
}

const char* kNearestAudio[] = {"aac", "libmp3lame", "mp2", "ac3", "libvorbis", "flac", "pcm_s16le", nullptr};
const char* kNearestVideo[] = {"mpeg4", "libx264", "mpeg2video", "mpeg1video", "libtheora", "mjpeg", nullptr};

bool MuxerTakes(const AVOutputFormat* fmt, AVCodecID id) {
    // 1: yes, 0: no, negative: the muxer does not say (then trust the caller).
    return avformat_query_codec(fmt, id, FF_COMPLIANCE_NORMAL) != 0;
}

QString Fourcc(uint32_t tag) {
    char buf[AV_FOURCC_MAX_STRING_SIZE] = {};
    av_fourcc_make_string(buf, tag);
    return QString::fromLatin1(buf);
}

QString LayoutText(const AVChannelLayout& l) {
    char buf[128] = {};
    av_channel_layout_describe(&l, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct TOutStream {
    AVStream* ist = nullptr;
    AVStream* ost = nullptr;
    AVCodecContext* dec = nullptr;
    AVCodecContext* enc = nullptr;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    int64_t startOffset = 0;  // input start time in the input stream's time base
    // Timestamps as read, in the input stream's time base, after re-timing (shift added).
    int64_t lastTs = AV_NOPTS_VALUE;
    int64_t lastDuration = 0;
    int64_t shift = 0;
    // Parameters the graph was built for; a change rebuilds it.
    int gWidth = 0, gHeight = 0, gFormat = -1;
    AVRational gSar{0, 1};
    int gRate = 0;
    AVChannelLayout gLayout{};
    bool graphFlushed = false;
    // What the encoder gets.
    AVRational rate{0, 1};
    AVChannelLayout layout{};

    ~TOutStream() {
        avfilter_graph_free(&graph);
        avcodec_free_context(&dec);
        avcodec_free_context(&enc);
        av_channel_layout_uninit(&gLayout);
        av_channel_layout_uninit(&layout);
    }
};

struct TTranscoder::Impl {
    TInputOptions in;
    TOutputOptions out;
    std::shared_ptr<TTaskControl> control;
    TTranscodeEvents events;
    int progressInterval = 500;

    AVFormatContext* ic = nullptr;
    AVFormatContext* oc = nullptr;
    const AVOutputFormat* ofmt = nullptr;
    std::unique_ptr<TOutStream> video, audio;
    AVPacket* pkt = nullptr;
    AVPacket* opkt = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* filtered = nullptr;
    std::shared_ptr<TOutputReservation> reservation;
    QString tempName;  // the reservation's partial file
    bool complete = false;

    // Progress.
    QElapsedTimer clock;
    qint64 lastProgress = -1;  // the first packet reports at once
    int framesOut = 0;
    qint64 writtenMs = 0;
    float quality = 0;
    qint64 totalMs = -1;
    int decodeErrors = 0;

    // Bounds from the source: packets past boundMs are dropped (-1: the length is unknown or only
    // guessed from the bit rate); the output may not pass what was read by more than a margin.
    qint64 boundMs = -1;
    qint64 inputMs = 0;  // end of the latest packet read, after re-timing
    bool untimed = false;
    int droppedPackets = 0;
    int retimedPackets = 0;

    ~Impl() {
        av_packet_free(&pkt);
        av_packet_free(&opkt);
        av_frame_free(&frame);
        av_frame_free(&filtered);
        video.reset();
        audio.reset();
        CloseMediaInput(ic);
        if (oc) {
            if (oc->pb)
                avio_closep(&oc->pb);
            avformat_free_context(oc);
            oc = nullptr;
        }
        if (!complete && reservation)
            reservation->Release();
    }

    void Log(TLogLevel level, const QString& text) const {
        if (events.Log)
            events.Log(level, text);
    }

    bool Fail(QString* error, const QString& text) {
        *error = text;
        return false;
    }

    static int OutputInterrupt(void* opaque) { return static_cast<TTaskControl*>(opaque)->Halted() ? 1 : 0; }

    // ---- set-up --------------------------------------------------------------------------------

    bool OpenInput(QString* error) {
        TTaskControl* ctl = control.get();
        TInputOpenResult r =
            OpenMediaInput(in.FileName, in.ForceFormat, in.ExtOptions, [ctl] { return ctl->Halted(); });
        if (!r.Context)
            return Fail(error, r.Error);
        ic = r.Context;
        for (const QString& w : r.Warnings.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) Log(llError, w);
        Log(llInfo, QStringLiteral("Input: %1, format %2").arg(in.FileName, QString::fromUtf8(ic->iformat->name)));
        if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0)
            totalMs = ic->duration / 1000;
        if (totalMs > 0 && ic->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
            boundMs = totalMs + LengthMargin(totalMs);

        const bool wantVideo = !r.NoVideo && !out.DisableVideo;
        const bool wantAudio = !r.NoAudio && !out.DisableAudio;
        int vi = -1, ai = -1;
        if (wantVideo) {
            vi = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            if (vi >= 0 && (ic->streams[vi]->disposition & AV_DISPOSITION_ATTACHED_PIC))
                vi = -1;
        }
        if (wantAudio)
            ai = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, vi, nullptr, 0);
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            if (int(i) != vi && int(i) != ai)
                ic->streams[i]->discard = AVDISCARD_ALL;
        if (vi >= 0 && !OpenDecoder(vi, video, error))
            return false;
        if (ai >= 0 && !OpenDecoder(ai, audio, error))
            return false;
        return true;
    }

    bool OpenDecoder(int index, std::unique_ptr<TOutStream>& s, QString* error) {
        AVStream* st = ic->streams[index];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) {
            Log(llError, QStringLiteral("No decoder for stream #%1 (%2); it is left out")
                             .arg(index)
                             .arg(QString::fromUtf8(avcodec_get_name(st->codecpar->codec_id))));
            st->discard = AVDISCARD_ALL;
            return true;
        }
        s = std::make_unique<TOutStream>();
        s->ist = st;
        s->dec = avcodec_alloc_context3(codec);
        if (!s->dec || avcodec_parameters_to_context(s->dec, st->codecpar) < 0)
            return Fail(error, QStringLiteral("Out of memory"));
        s->dec->pkt_timebase = st->time_base;
        // The libraries decode on one thread unless told; FFmpeg's tool lets them pick.
        s->dec->thread_count = 0;
        s->dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            s->dec->framerate = av_guess_frame_rate(ic, st, nullptr);
        const int ret = avcodec_open2(s->dec, codec, nullptr);
        if (ret < 0)
            return Fail(
                error,
                QStringLiteral("Cannot open decoder %1: %2").arg(QString::fromUtf8(codec->name), AvErrorText(ret)));
        if (ic->start_time != AV_NOPTS_VALUE)
            s->startOffset = av_rescale_q(ic->start_time, AV_TIME_BASE_Q, st->time_base);
        return true;
    }

    // The encoder for a stream: the one asked for, else the container's default, else the nearest
    // one this build has that the container takes. Null when the container holds no such stream.
    const AVCodec* PickEncoder(AVMediaType type, QString wanted) {
        const char* kind = type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
        if (wanted == QLatin1String("libfaac") && !avcodec_find_encoder_by_name("libfaac")) {
            Log(llInfo, QStringLiteral("Audio encoder libfaac is not available; using the native aac encoder"));
            wanted = QStringLiteral("aac");
        }
        if (!wanted.isEmpty()) {
            const AVCodec* c = avcodec_find_encoder_by_name(wanted.toUtf8().constData());
            if (c && c->type == type && MuxerTakes(ofmt, c->id))
                return c;
            if (!c || c->type != type)
                Log(llInfo, QStringLiteral("The %1 encoder %2 is not available; using the container's default")
                                .arg(QLatin1String(kind), wanted));
            else
                Log(llInfo, QStringLiteral("The %1 format cannot hold %2; using the container's default")
                                .arg(QString::fromUtf8(ofmt->name), wanted));
        }
        const AVCodecID id = av_guess_codec(ofmt, nullptr, nullptr, nullptr, type);
        if (id == AV_CODEC_ID_NONE)
            return nullptr;
        if (const AVCodec* c = avcodec_find_encoder(id))
            return c;
        for (const char** n = type == AVMEDIA_TYPE_VIDEO ? kNearestVideo : kNearestAudio; *n; ++n) {
            const AVCodec* c = avcodec_find_encoder_by_name(*n);
            if (c && avformat_query_codec(ofmt, c->id, FF_COMPLIANCE_NORMAL) == 1) {
                Log(llInfo,
                    QStringLiteral("No %1 encoder for the container's default %2; using %3")
                        .arg(QLatin1String(kind), QString::fromUtf8(avcodec_get_name(id)), QString::fromUtf8(c->name)));
                return c;
            }
        }
        Log(llError,
            QStringLiteral("No %1 encoder for the %2 format").arg(QLatin1String(kind), QString::fromUtf8(ofmt->name)));
        return nullptr;
    }

    TTargetNorm DecideNorm() const {
        if (out.TargetNorm != tnAuto)
            return out.TargetNorm;
        AVRational r{0, 1};
        if (!out.FrameRate.isEmpty())
            av_parse_video_rate(&r, out.FrameRate.toUtf8().constData());
        else if (video)
            r = av_guess_frame_rate(ic, video->ist, nullptr);
        TTargetNorm n = NormOfRate(r);
        for (unsigned i = 0; n == tnAuto && i < ic->nb_streams; ++i)
            if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                n = NormOfRate(ic->streams[i]->r_frame_rate);
        return n == tnAuto ? (out.FallbackNorm == tnNTSC ? tnNTSC : tnPAL) : n;
    }

    // Whether an encoder that refused enc's settings takes them at a common picture size: then the
    // size asked for is what it refused.
    static bool SizeRefused(const AVCodec* codec, const AVCodecContext& enc) {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        if (!c)
            return false;
        const bool h263 = codec->id == AV_CODEC_ID_H263;
        c->width = h263 ? 176 : 320;
        c->height = h263 ? 144 : 240;
        c->pix_fmt = enc.pix_fmt;
        c->sample_aspect_ratio = AVRational{1, 1};
        c->time_base = enc.time_base;
        c->framerate = enc.framerate;
        c->bit_rate = enc.bit_rate;
        c->rc_max_rate = enc.rc_max_rate;
        c->rc_min_rate = enc.rc_min_rate;
        c->rc_buffer_size = enc.rc_buffer_size;
        c->gop_size = enc.gop_size;
        c->flags = enc.flags;
        c->codec_tag = enc.codec_tag;
        c->thread_count = 1;
        const bool ok = avcodec_open2(c, codec, nullptr) >= 0;
        avcodec_free_context(&c);
        return ok;
    }

    bool SetUpVideo(const TTargetSpec* spec, TTargetNorm norm, const QString& wanted, QString* error) {
        const AVCodec* codec = PickEncoder(AVMEDIA_TYPE_VIDEO, wanted);
        if (!codec) {
            video.reset();
            return true;
        }
        TOutStream& s = *video;
        int w = s.dec->width, h = s.dec->height;
        if (spec) {
            w = norm == tnNTSC ? spec->widthNtsc : spec->widthPal;
            h = norm == tnNTSC ? spec->heightNtsc : spec->heightPal;
        } else if (!out.FrameSize.isEmpty() && av_parse_video_size(&w, &h, out.FrameSize.toUtf8().constData()) < 0) {
            return Fail(error, QStringLiteral("Invalid frame size: %1").arg(out.FrameSize));
        }
        if (w <= 0 || h <= 0)
            return Fail(error, QStringLiteral("The source video has no picture size"));
        // FFmpeg's pictures have a size limit of their own; beyond it every step fails with a bare
        // "Invalid argument".
        if (const int ret = av_image_check_size(unsigned(w), unsigned(h), 0, nullptr); ret < 0)
            return Fail(error,
                        QStringLiteral("The picture size %1x%2 is too large (%3)").arg(w).arg(h).arg(AvErrorText(ret)));
        // Subsampled pictures need even sizes; some encoders need more. The aspect is kept through the
        // sample aspect ratio computed below.
        const int want = w * 10000 + h;
        const QByteArray name(codec->name);
        if (codec->id == AV_CODEC_ID_H263) {
            static const int sizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
            int best = 0;
            for (int k = 1; k < 5; ++k)
                if (std::abs(sizes[k][0] * sizes[k][1] - w * h) < std::abs(sizes[best][0] * sizes[best][1] - w * h))
                    best = k;
            w = sizes[best][0];
            h = sizes[best][1];
        } else {
            const int align = name == "rv10" ? 16 : (name == "rv20" || codec->id == AV_CODEC_ID_H263P) ? 4 : 2;
            w = qMax(align, (w + align / 2) / align * align);
            h = qMax(align, (h + align / 2) / align * align);
        }
        if (w * 10000 + h != want)
            Log(llInfo, QStringLiteral("%1 takes no picture size %2x%3; using %4x%5")
                            .arg(QString::fromLatin1(name))
                            .arg(want / 10000)
                            .arg(want % 10000)
                            .arg(w)
                            .arg(h));

        AVRational rate{0, 1};
        if (spec)
            rate = norm == tnNTSC ? AVRational{30000, 1001} : AVRational{25, 1};
        else if (!out.FrameRate.isEmpty() && av_parse_video_rate(&rate, out.FrameRate.toUtf8().constData()) < 0)
            return Fail(error, QStringLiteral("Invalid frame rate: %1").arg(out.FrameRate));
        if (rate.num <= 0 || rate.den <= 0)
            rate = s.dec->framerate;
        if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 1000)
            rate = {25, 1};
        if (codec->supported_framerates) {
            const int idx = av_find_nearest_q_idx(rate, codec->supported_framerates);
            const AVRational near = codec->supported_framerates[idx];
            if (av_cmp_q(near, rate) != 0)
                Log(llInfo, QStringLiteral("%1 takes no %2 fps; using %3 fps")
                                .arg(QString::fromUtf8(codec->name))
                                .arg(av_q2d(rate), 0, 'g', 5)
                                .arg(av_q2d(near), 0, 'g', 5));
            rate = near;
        }
        // MPEG-4 part 2 stores the time base in 16 bits.
        av_reduce(&rate.num, &rate.den, rate.num, rate.den, 65535);
        s.rate = rate;

        AVPixelFormat pixFmt = s.dec->pix_fmt == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : s.dec->pix_fmt;
        if (spec)
            pixFmt = AV_PIX_FMT_YUV420P;
        else if (codec->pix_fmts)
            pixFmt = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, pixFmt, 0, nullptr);

        // Display aspect: the one asked for, else the source's kept through the scaling.
        AVRational sar{1, 1};
        AVRational dar{0, 1};
        if (!out.FrameAspectRatio.isEmpty()) {
            if (av_parse_ratio(&dar, out.FrameAspectRatio.toUtf8().constData(), 255, 0, nullptr) < 0 || dar.num <= 0 ||
                dar.den <= 0)
                return Fail(error, QStringLiteral("Invalid aspect ratio: %1").arg(out.FrameAspectRatio));
        } else {
            AVRational srcSar =
                s.ist->sample_aspect_ratio.num > 0 ? s.ist->sample_aspect_ratio : s.dec->sample_aspect_ratio;
            if (srcSar.num <= 0 || srcSar.den <= 0)
                srcSar = {1, 1};
            dar = av_mul_q(srcSar, AVRational{s.dec->width, s.dec->height});
        }
        sar = av_mul_q(dar, AVRational{h, w});
        av_reduce(&sar.num, &sar.den, sar.num, sar.den, 255);

        s.enc = avcodec_alloc_context3(codec);
        if (!s.enc)
            return Fail(error, QStringLiteral("Out of memory"));
        s.enc->width = w;
        s.enc->height = h;
        s.enc->pix_fmt = pixFmt;
        s.enc->sample_aspect_ratio = sar;
        s.enc->time_base = av_inv_q(rate);
        s.enc->framerate = rate;
        // Slice threads cost more than they give up to DVD size (measured with mpeg4 at 320x240 and
        // mpeg2video at 720x576); frame-threaded and self-threaded encoders pick their own count.
        const bool sliceOnly = (codec->capabilities & AV_CODEC_CAP_SLICE_THREADS) &&
                               !(codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_OTHER_THREADS));
        s.enc->thread_count = sliceOnly && w * h <= 720 * 576 ? 1 : 0;
        if (spec) {
            s.enc->bit_rate = spec->videoBitrate;
            s.enc->rc_max_rate = spec->maxRate;
            s.enc->rc_min_rate = spec->minRate;
            s.enc->rc_buffer_size = int(spec->bufferSize);
            s.enc->gop_size = norm == tnNTSC ? 18 : 15;
        } else if (out.VideoBitrate > 0) {
            s.enc->bit_rate = out.VideoBitrate;
        }
        if (!out.VideoTag.isEmpty()) {
            const QByteArray t = out.VideoTag.toLatin1().leftJustified(4, ' ', true);
            const uint32_t tag = MKTAG(t[0], t[1], t[2], t[3]);
            const AVCodecTag* const* tables = ofmt->codec_tag;
            if (!tables || av_codec_get_id(tables, tag) == codec->id)
                s.enc->codec_tag = tag;
            else
                Log(llInfo, QStringLiteral("The %1 format takes no %2 tag for %3; the tag is left out")
                                .arg(QString::fromUtf8(ofmt->name), Fourcc(tag), QString::fromUtf8(codec->name)));
        }
        if (ofmt->flags & AVFMT_GLOBALHEADER)
            s.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* opts = nullptr;
        if (spec && spec->scanOffset)
            av_dict_set(&opts, "scan_offset", "1", 0);
        const int ret = avcodec_open2(s.enc, codec, &opts);
        av_dict_free(&opts);
        if (ret < 0 && SizeRefused(codec, *s.enc))
            return Fail(error, QStringLiteral("The video encoder %1 cannot take the picture size %2x%3 (%4)")
                                   .arg(QString::fromUtf8(codec->name))
                                   .arg(w)
                                   .arg(h)
                                   .arg(AvErrorText(ret)));
        if (ret < 0)
            return Fail(error, QStringLiteral("Cannot open video encoder %1 (%2x%3, %4 fps): %5")
                                   .arg(QString::fromUtf8(codec->name))
                                   .arg(w)
                                   .arg(h)
                                   .arg(av_q2d(rate), 0, 'g', 5)
                                   .arg(AvErrorText(ret)));
        Log(llInfo, QStringLiteral("Video: %1, %2x%3, %4 fps, %5, %6 kbit/s")
                        .arg(QString::fromUtf8(codec->name))
                        .arg(w)
                        .arg(h)
                        .arg(av_q2d(rate), 0, 'g', 5)
                        .arg(QString::fromUtf8(av_get_pix_fmt_name(pixFmt)))
                        .arg(s.enc->bit_rate / 1000));
        return true;
    }

    bool SetUpAudio(const TTargetSpec* spec, const QString& wanted, QString* error) {
        const AVCodec* codec = PickEncoder(AVMEDIA_TYPE_AUDIO, wanted);
        if (!codec) {
            audio.reset();
            return true;
        }
        TOutStream& s = *audio;
        int rate = spec ? spec->sampleRate : out.AudioSampleRate > 0 ? out.AudioSampleRate : s.dec->sample_rate;
        if (rate <= 0)
            rate = 44100;
        if (codec->supported_samplerates) {
            int best = codec->supported_samplerates[0];
            for (const int* r = codec->supported_samplerates; *r; ++r)
                if (std::abs(*r - rate) < std::abs(best - rate))
                    best = *r;
            if (best != rate)
                Log(llInfo, QStringLiteral("%1 takes no %2 Hz; using %3 Hz")
                                .arg(QString::fromUtf8(codec->name))
                                .arg(rate)
                                .arg(best));
            rate = best;
        }
        int channels = spec ? 2 : out.AudioChannels > 0 ? out.AudioChannels : s.dec->ch_layout.nb_channels;
        if (channels <= 0)
            channels = 2;
        AVChannelLayout layout{};
        if (!spec && out.AudioChannels <= 0 && s.dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            av_channel_layout_copy(&layout, &s.dec->ch_layout);
        else
            av_channel_layout_default(&layout, channels);
        if (codec->ch_layouts) {
            const AVChannelLayout* pick = nullptr;
            for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
                if (av_channel_layout_compare(l, &layout) == 0)
                    pick = l;
            for (const AVChannelLayout* l = codec->ch_layouts; !pick && l->nb_channels; ++l)
                if (l->nb_channels == layout.nb_channels)
                    pick = l;
            for (const AVChannelLayout* l = codec->ch_layouts; !pick && l->nb_channels; ++l)
                if (l->nb_channels == 2)
                    pick = l;
            if (!pick)
                pick = codec->ch_layouts;
            if (pick->nb_channels != layout.nb_channels)
                Log(llInfo, QStringLiteral("%1 takes no %2 channels; using %3")
                                .arg(QString::fromUtf8(codec->name))
                                .arg(layout.nb_channels)
                                .arg(pick->nb_channels));
            av_channel_layout_uninit(&layout);
            av_channel_layout_copy(&layout, pick);
        }
        AVSampleFormat sfmt = s.dec->sample_fmt;
        if (codec->sample_fmts) {
            bool listed = false;
            for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
                listed = listed || *f == sfmt;
            if (!listed)
                sfmt = codec->sample_fmts[0];
        }
        if (sfmt == AV_SAMPLE_FMT_NONE)
            sfmt = AV_SAMPLE_FMT_S16;

        s.enc = avcodec_alloc_context3(codec);
        if (!s.enc) {
            av_channel_layout_uninit(&layout);
            return Fail(error, QStringLiteral("Out of memory"));
        }
        s.enc->sample_rate = rate;
        s.enc->sample_fmt = sfmt;
        av_channel_layout_copy(&s.enc->ch_layout, &layout);
        av_channel_layout_copy(&s.layout, &layout);
        av_channel_layout_uninit(&layout);
        s.enc->time_base = {1, rate};
        s.enc->thread_count = 0;
        if (spec)
            s.enc->bit_rate = spec->audioBitrate;
        else if (out.AudioBitrate > 0)
            s.enc->bit_rate = out.AudioBitrate;
        if (ofmt->flags & AVFMT_GLOBALHEADER)
            s.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int ret = avcodec_open2(s.enc, codec, nullptr);
        if (ret < 0)
            return Fail(error, QStringLiteral("Cannot open audio encoder %1 (%2 Hz, %3 channels): %4")
                                   .arg(QString::fromUtf8(codec->name))
                                   .arg(rate)
                                   .arg(s.enc->ch_layout.nb_channels)
                                   .arg(AvErrorText(ret)));
        Log(llInfo, QStringLiteral("Audio: %1, %2 Hz, %3, %4 kbit/s")
                        .arg(QString::fromUtf8(codec->name))
                        .arg(rate)
                        .arg(LayoutText(s.enc->ch_layout))
                        .arg(s.enc->bit_rate / 1000));
        return true;
    }

    bool OpenOutput(QString* error) {
        const TTargetSpec* spec = TargetSpec(out.Target);
        ofmt = av_guess_format(spec                    ? spec->muxer
                               : out.FileExt.isEmpty() ? nullptr
                                                       : out.FileExt.toUtf8().constData(),
                               QFile::encodeName(out.FileName).constData(), nullptr);
        if (!ofmt)
            return Fail(
                error,
                QStringLiteral("Unknown output format: %1").arg(out.FileExt.isEmpty() ? out.FileName : out.FileExt));
        TTargetNorm norm = tnPAL;
        if (spec) {
            norm = DecideNorm();
            Log(llInfo,
                QStringLiteral("Target %1, norm %2")
                    .arg(QLatin1String(spec->muxer), norm == tnNTSC ? QStringLiteral("NTSC") : QStringLiteral("PAL")));
        }
        // An encoder asked for may be one the container cannot take with these settings (FLAC in
        // MP4, AC3 in FLV): the muxer says so only when the header is written. Then the stream falls
        // back to the container's default, so a choice never fails the conversion.
        const QString wantVideo = spec ? QString::fromLatin1(spec->videoCodec) : out.VideoCodec;
        const QString wantAudio = spec ? QString::fromLatin1(spec->audioCodec) : out.AudioCodec;
        const bool canDropVideo = !wantVideo.isEmpty(), canDropAudio = !wantAudio.isEmpty();
        const struct { bool video, audio; } tries[] = {{true, true}, {true, false}, {false, true}, {false, false}};
        QString firstError;
        for (const auto& t : tries) {
            if ((!t.video && !canDropVideo) || (!t.audio && !canDropAudio))
                continue;
            if (!firstError.isEmpty()) {
                ResetOutput();
                Log(llInfo, QStringLiteral("%1; using the container's default %2")
                                .arg(firstError, !t.video && !t.audio ? QStringLiteral("encoders")
                                                 : !t.video           ? QStringLiteral("video encoder")
                                                                      : QStringLiteral("audio encoder")));
            }
            if (TryOutput(spec, norm, t.video ? wantVideo : QString(), t.audio ? wantAudio : QString(), error))
                return true;
            if (control->Halted())
                return false;
            if (firstError.isEmpty())
                firstError = *error;
        }
        *error = firstError;
        return false;
    }

    // Frees what TryOutput made, so another try starts clean.
    void ResetOutput() {
        if (oc) {
            if (oc->pb)
                avio_closep(&oc->pb);
            avformat_free_context(oc);
            oc = nullptr;
        }
        // The partial file stays reserved; the next try truncates it.
        for (TOutStream* s : {video.get(), audio.get()}) {
            if (!s)
                continue;
            avcodec_free_context(&s->enc);
            avfilter_graph_free(&s->graph);
            s->src = s->sink = nullptr;
            s->ost = nullptr;
        }
    }

    bool TryOutput(const TTargetSpec* spec, TTargetNorm norm, const QString& wantVideo, const QString& wantAudio,
                   QString* error) {
        if (video && !SetUpVideo(spec, norm, wantVideo, error))
            return false;
        if (audio && !SetUpAudio(spec, wantAudio, error))
            return false;
        if (!video && !audio)
            return Fail(error,
                        QStringLiteral("%1: nothing to convert (no stream the output can hold)").arg(in.FileName));

        int ret = avformat_alloc_output_context2(&oc, ofmt, nullptr, QFile::encodeName(tempName).constData());
        if (ret < 0 || !oc)
            return Fail(error, QStringLiteral("Cannot create the output: %1").arg(AvErrorText(ret)));
        oc->interrupt_callback.callback = OutputInterrupt;
        oc->interrupt_callback.opaque = control.get();

        for (TOutStream* s : {video.get(), audio.get()}) {
            if (!s)
                continue;
            s->ost = avformat_new_stream(oc, nullptr);
            if (!s->ost)
                return Fail(error, QStringLiteral("Out of memory"));
            if (avcodec_parameters_from_context(s->ost->codecpar, s->enc) < 0)
                return Fail(error, QStringLiteral("Out of memory"));
            s->ost->time_base = s->enc->time_base;
            // The encoder's buffer figures (VBV) reach the muxer through the stream's side data.
            for (int k = 0; k < s->enc->nb_coded_side_data; ++k) {
                const AVPacketSideData& sd = s->enc->coded_side_data[k];
                if (uint8_t* dst = av_stream_new_side_data(s->ost, sd.type, sd.size))
                    memcpy(dst, sd.data, sd.size);
            }
            if (s->enc->codec_type == AVMEDIA_TYPE_VIDEO) {
                s->ost->sample_aspect_ratio = s->enc->sample_aspect_ratio;
                s->ost->avg_frame_rate = s->rate;
            }
        }

        AVDictionary* muxOpts = nullptr;
        if (spec) {
            oc->packet_size = spec->packetSize;
            if (spec->muxRate > 0)
                av_dict_set_int(&muxOpts, "muxrate", spec->muxRate, 0);
            if (out.Target == ttVCD)
                av_dict_set_int(&muxOpts, "preload", 440000, 0);
            oc->max_delay = 700000;
        }
        for (const auto& [key, value] : ParseOptionLines(out.ExtOptions))
            av_dict_set(&muxOpts, key.toUtf8().constData(), value.toUtf8().constData(), 0);
        if (out.TimeStamp >= 0) {
            const QDateTime when = out.TimeStamp == 0 ? QDateTime::currentDateTimeUtc()
                                                      : QDateTime::fromSecsSinceEpoch(out.TimeStamp, Qt::UTC);
            av_dict_set(&oc->metadata, "creation_time",
                        when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000Z")).toLatin1().constData(), 0);
        }

        ret = avio_open2(&oc->pb, QFile::encodeName(tempName).constData(), AVIO_FLAG_WRITE, &oc->interrupt_callback,
                         nullptr);
        if (ret < 0) {
            av_dict_free(&muxOpts);
            return Fail(error, QStringLiteral("%1: %2").arg(out.FileName, AvErrorText(ret)));
        }
        ret = avformat_write_header(oc, &muxOpts);
        const AVDictionaryEntry* e = nullptr;
        while ((e = av_dict_get(muxOpts, "", e, AV_DICT_IGNORE_SUFFIX)))
            Log(llError, QStringLiteral("Option %1 not found.").arg(QString::fromUtf8(e->key)));
        av_dict_free(&muxOpts);
        if (ret < 0)
            return Fail(
                error,
                QStringLiteral("Cannot write the %1 header: %2").arg(QString::fromUtf8(ofmt->name), AvErrorText(ret)));
        Log(llInfo, QStringLiteral("Output: %1, format %2").arg(out.FileName, QString::fromUtf8(ofmt->name)));
        return true;
    }

    // ---- filters -------------------------------------------------------------------------------

    bool BuildGraph(TOutStream& s, const AVFrame* f, QString* error) {
        avfilter_graph_free(&s.graph);
        s.graph = avfilter_graph_alloc();
        if (!s.graph)
            return Fail(error, QStringLiteral("Out of memory"));
        const bool isVideo = s.enc->codec_type == AVMEDIA_TYPE_VIDEO;
        QString srcArgs;
        QString chain;
        AVChannelLayout inLayout{};
        if (isVideo) {
            AVRational fsar = f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio : AVRational{1, 1};
            srcArgs = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                          .arg(f->width)
                          .arg(f->height)
                          .arg(f->format)
                          .arg(s.ist->time_base.num)
                          .arg(s.ist->time_base.den)
                          .arg(fsar.num)
                          .arg(fsar.den);
            // The rate goes first so frames that are dropped are never scaled.
            chain = QStringLiteral("fps=fps=%6/%7,scale=%1:%2:flags=bicubic,setsar=%3/%4,format=%5")
                        .arg(s.enc->width)
                        .arg(s.enc->height)
                        .arg(s.enc->sample_aspect_ratio.num)
                        .arg(qMax(1, s.enc->sample_aspect_ratio.den))
                        .arg(QString::fromUtf8(av_get_pix_fmt_name(s.enc->pix_fmt)))
                        .arg(s.rate.num)
                        .arg(s.rate.den);
            s.gWidth = f->width;
            s.gHeight = f->height;
            s.gFormat = f->format;
            s.gSar = f->sample_aspect_ratio;
        } else {
            if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || !av_channel_layout_check(&f->ch_layout))
                av_channel_layout_default(&inLayout, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 2);
            else
                av_channel_layout_copy(&inLayout, &f->ch_layout);
            srcArgs = QStringLiteral("time_base=%1/%2:sample_rate=%3:sample_fmt=%4:channel_layout=%5")
                          .arg(s.ist->time_base.num)
                          .arg(s.ist->time_base.den)
                          .arg(f->sample_rate)
                          .arg(QString::fromUtf8(av_get_sample_fmt_name(AVSampleFormat(f->format))))
                          .arg(LayoutText(inLayout));
            chain = QStringLiteral("aresample=%1,aformat=sample_fmts=%2:sample_rates=%1:channel_layouts=%3")
                        .arg(s.enc->sample_rate)
                        .arg(QString::fromUtf8(av_get_sample_fmt_name(s.enc->sample_fmt)))
                        .arg(LayoutText(s.enc->ch_layout));
            s.gRate = f->sample_rate;
            s.gFormat = f->format;
            av_channel_layout_uninit(&s.gLayout);
            av_channel_layout_copy(&s.gLayout, &f->ch_layout);
        }
        av_channel_layout_uninit(&inLayout);
        const AVFilter* srcF = avfilter_get_by_name(isVideo ? "buffer" : "abuffer");
        const AVFilter* sinkF = avfilter_get_by_name(isVideo ? "buffersink" : "abuffersink");
        int ret = avfilter_graph_create_filter(&s.src, srcF, "in", srcArgs.toUtf8().constData(), nullptr, s.graph);
        if (ret >= 0)
            ret = avfilter_graph_create_filter(&s.sink, sinkF, "out", nullptr, nullptr, s.graph);
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        if (ret >= 0 && outputs && inputs) {
            outputs->name = av_strdup("in");
            outputs->filter_ctx = s.src;
            inputs->name = av_strdup("out");
            inputs->filter_ctx = s.sink;
            ret = avfilter_graph_parse_ptr(s.graph, chain.toUtf8().constData(), &inputs, &outputs, nullptr);
        } else if (ret >= 0) {
            ret = AVERROR(ENOMEM);
        }
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        if (ret >= 0)
            ret = avfilter_graph_config(s.graph, nullptr);
        if (ret < 0 && isVideo)
            return Fail(error, QStringLiteral("Cannot set up the video filters (%1x%2 to %3x%4): %5")
                                   .arg(f->width)
                                   .arg(f->height)
                                   .arg(s.enc->width)
                                   .arg(s.enc->height)
                                   .arg(AvErrorText(ret)));
        if (ret < 0)
            return Fail(error, QStringLiteral("Cannot set up the audio filters (%1 Hz to %2 Hz): %3")
                                   .arg(f->sample_rate)
                                   .arg(s.enc->sample_rate)
                                   .arg(AvErrorText(ret)));
        if (!isVideo && s.enc->frame_size > 0 && !(s.enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
            av_buffersink_set_frame_size(s.sink, unsigned(s.enc->frame_size));
        s.graphFlushed = false;
        return true;
    }

    bool GraphMatches(const TOutStream& s, const AVFrame* f) const {
        if (!s.graph)
            return false;
        if (s.enc->codec_type == AVMEDIA_TYPE_VIDEO)
            return f->width == s.gWidth && f->height == s.gHeight && f->format == s.gFormat &&
                   av_cmp_q(f->sample_aspect_ratio, s.gSar) == 0;
        return f->sample_rate == s.gRate && f->format == s.gFormat &&
               av_channel_layout_compare(&f->ch_layout, &s.gLayout) == 0;
    }

    // ---- the loop ------------------------------------------------------------------------------

    static double Seconds(int64_t ts, AVRational tb) { return ts * av_q2d(tb); }

    // Keeps a packet's time in line with the source: false drops a packet placed past the source's
    // end; a jump of more than a minute from the stream's previous packet re-times it and the
    // packets after it so they follow on.
    bool Admit(TOutStream& s, AVPacket* p) {
        const int64_t ts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        if (ts == AV_NOPTS_VALUE) {
            untimed = true;
            return true;
        }
        const AVRational tb = s.ist->time_base;
        const int64_t raw = ts - s.startOffset;
        if (boundMs >= 0 && av_rescale_q(raw, tb, AVRational{1, 1000}) > boundMs) {
            if (droppedPackets++ < 5)
                Log(llError, QStringLiteral("Stream #%1: a packet at %2 s lies past the source's end (%3 s); dropped")
                                 .arg(s.ist->index)
                                 .arg(Seconds(raw, tb), 0, 'f', 3)
                                 .arg(totalMs / 1000.0, 0, 'f', 3));
            return false;
        }
        int64_t adjusted = raw + s.shift;
        const int64_t maxJump = av_rescale_q(kMaxJumpMs, AVRational{1, 1000}, tb);
        if (s.lastTs != AV_NOPTS_VALUE && (adjusted - s.lastTs > maxJump || s.lastTs - adjusted > maxJump)) {
            const int64_t next = s.lastTs + qMax<int64_t>(1, s.lastDuration);
            if (retimedPackets++ < 5)
                Log(llError, QStringLiteral("Stream #%1: the timestamps jump from %2 s to %3 s; re-timed to follow on")
                                 .arg(s.ist->index)
                                 .arg(Seconds(s.lastTs, tb), 0, 'f', 3)
                                 .arg(Seconds(adjusted, tb), 0, 'f', 3));
            s.shift += next - adjusted;
            adjusted = next;
        }
        if (s.shift != 0) {
            if (p->dts != AV_NOPTS_VALUE)
                p->dts += s.shift;
            if (p->pts != AV_NOPTS_VALUE)
                p->pts += s.shift;
        }
        s.lastTs = adjusted;
        s.lastDuration = qMax<int64_t>(0, p->duration);
        inputMs = qMax(inputMs, av_rescale_q(adjusted + s.lastDuration, tb, AVRational{1, 1000}));
        return true;
    }

    // The output may not run past the source's length (or, when that is unknown, past what was
    // read) by more than a margin: a filter filling a gap, or timestamps too damaged to mend.
    bool WithinSource(QString* error) const {
        if (untimed && boundMs < 0)
            return true;
        const qint64 length = qMax(totalMs, inputMs);
        if (length <= 0 || writtenMs <= length + LengthMargin(length))
            return true;
        *error = QStringLiteral(
                     "The output has grown to %1 s, past the source's %2 s: the source's timestamps are "
                     "damaged, so the conversion was ended")
                     .arg(writtenMs / 1000)
                     .arg(length / 1000);
        return false;
    }

    bool WritePacket(TOutStream& s, QString* error) {
        opkt->stream_index = s.ost->index;
        av_packet_rescale_ts(opkt, s.enc->time_base, s.ost->time_base);
        if (opkt->pts != AV_NOPTS_VALUE) {
            const qint64 endMs = av_rescale_q(opkt->pts + opkt->duration, s.ost->time_base, AVRational{1, 1000});
            writtenMs = qMax(writtenMs, endMs);
            if (!WithinSource(error))
                return false;
        }
        if (s.enc->codec_type == AVMEDIA_TYPE_VIDEO) {
            size_t size = 0;
            const uint8_t* q = av_packet_get_side_data(opkt, AV_PKT_DATA_QUALITY_STATS, &size);
            if (q && size >= 4)
                quality = float(AV_RL32(q)) / FF_QP2LAMBDA;
        }
        const int ret = av_interleaved_write_frame(oc, opkt);
        if (ret < 0)
            return Fail(error, QStringLiteral("Cannot write to %1: %2").arg(out.FileName, AvErrorText(ret)));
        return true;
    }

    bool Encode(TOutStream& s, AVFrame* f, QString* error) {
        int ret = avcodec_send_frame(s.enc, f);
        if (ret < 0 && ret != AVERROR_EOF)
            return Fail(error, QStringLiteral("Encoding failed: %1").arg(AvErrorText(ret)));
        while (true) {
            ret = avcodec_receive_packet(s.enc, opkt);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return true;
            if (ret < 0)
                return Fail(error, QStringLiteral("Encoding failed: %1").arg(AvErrorText(ret)));
            if (!WritePacket(s, error))
                return false;
        }
    }

    // Pulls what the graph has ready and encodes it.
    bool Drain(TOutStream& s, QString* error) {
        while (true) {
            const int ret = av_buffersink_get_frame(s.sink, filtered);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return true;
            if (ret < 0)
                return Fail(error, QStringLiteral("Filtering failed: %1").arg(AvErrorText(ret)));
            if (filtered->pts != AV_NOPTS_VALUE)
                filtered->pts = av_rescale_q(filtered->pts, av_buffersink_get_time_base(s.sink), s.enc->time_base);
            if (s.enc->codec_type == AVMEDIA_TYPE_VIDEO) {
                filtered->pict_type = AV_PICTURE_TYPE_NONE;
                ++framesOut;
            }
            const bool ok = Encode(s, filtered, error);
            av_frame_unref(filtered);
            if (!ok)
                return false;
            // One packet can give many frames (a gap filled): progress and Stop go on meanwhile.
            if (control->Halted())
                return false;
            ReportProgress(false);
        }
    }

    bool Filter(TOutStream& s, AVFrame* f, QString* error) {
        if (!GraphMatches(s, f)) {
            if (s.graph) {
                // Finish what the old graph holds before the new parameters take over.
                if (av_buffersrc_add_frame(s.src, nullptr) >= 0 && !Drain(s, error))
                    return false;
            }
            if (!BuildGraph(s, f, error))
                return false;
        }
        const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        f->pts = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ts - s.startOffset;
        const int ret = av_buffersrc_add_frame_flags(s.src, f, 0);
        if (ret < 0)
            return Fail(error, QStringLiteral("Filtering failed: %1").arg(AvErrorText(ret)));
        return Drain(s, error);
    }

    bool Decode(TOutStream& s, const AVPacket* p, QString* error) {
        int ret = avcodec_send_packet(s.dec, p);
        if (ret < 0 && ret != AVERROR_EOF) {
            // A damaged packet: note it and go on, as FFmpeg's tool does.
            if (decodeErrors++ < 5)
                Log(llError, QStringLiteral("Decoding error: %1").arg(AvErrorText(ret)));
            return true;
        }
        while (true) {
            ret = avcodec_receive_frame(s.dec, frame);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return true;
            if (ret < 0) {
                if (decodeErrors++ < 5)
                    Log(llError, QStringLiteral("Decoding error: %1").arg(AvErrorText(ret)));
                return true;
            }
            const bool ok = Filter(s, frame, error);
            av_frame_unref(frame);
            if (!ok)
                return false;
        }
    }

    bool Flush(TOutStream& s, QString* error) {
        if (!Decode(s, nullptr, error))
            return false;
        if (s.graph) {
            if (av_buffersrc_add_frame(s.src, nullptr) >= 0 && !Drain(s, error))
                return false;
        }
        return Encode(s, nullptr, error);
    }

    void ReportProgress(bool force) {
        const qint64 now = clock.elapsed();
        if (!force && lastProgress >= 0 && now - lastProgress < progressInterval)
            return;
        lastProgress = now;
        if (!events.Progress)
            return;
        TProgressInfo p;
        p.FrameNumber = framesOut;
        p.FPS = now > 0 ? float(framesOut * 1000.0 / now) : 0;
        p.CurrentDuration = writtenMs;
        p.Quality = quality;
        // Muxers that go back to patch their header leave the position short of the size.
        p.CurrentSize = oc && oc->pb ? qMax<qint64>(0, qMax(avio_tell(oc->pb), avio_size(oc->pb))) : 0;
        p.BitRate = writtenMs > 0 ? float(p.CurrentSize * 8.0 / writtenMs) : 0;
        p.TotalDuration = totalMs;
        events.Progress(p);
    }

    bool Loop(QString* error) {
        pkt = av_packet_alloc();
        opkt = av_packet_alloc();
        frame = av_frame_alloc();
        filtered = av_frame_alloc();
        if (!pkt || !opkt || !frame || !filtered)
            return Fail(error, QStringLiteral("Out of memory"));
        clock.start();
        while (true) {
            control->WaitWhileSuspended();
            if (control->Halted())
                return false;
            const int ret = av_read_frame(ic, pkt);
            if (ret == AVERROR_EOF)
                break;
            if (ret < 0) {
                if (control->Halted())
                    return false;
                if (ret == AVERROR(EAGAIN))
                    continue;
                return Fail(error, QStringLiteral("%1: read error: %2").arg(in.FileName, AvErrorText(ret)));
            }
            TOutStream* s = nullptr;
            if (video && pkt->stream_index == video->ist->index)
                s = video.get();
            else if (audio && pkt->stream_index == audio->ist->index)
                s = audio.get();
            const bool ok = !s || !Admit(*s, pkt) || Decode(*s, pkt, error);
            av_packet_unref(pkt);
            if (!ok)
                return false;
            ReportProgress(false);
        }
        for (TOutStream* s : {video.get(), audio.get()})
            if (s && !Flush(*s, error))
                return false;
        if (droppedPackets > 5 || retimedPackets > 5)
            Log(llError, QStringLiteral("%1 packets past the source's end dropped, %2 re-timed")
                             .arg(droppedPackets)
                             .arg(retimedPackets));
        const int ret = av_write_trailer(oc);
        if (ret < 0)
            return Fail(error, QStringLiteral("Cannot finish %1: %2").arg(out.FileName, AvErrorText(ret)));
        ReportProgress(true);
        return true;
    }
};

// ---------------------------------------------------------------------------------------------

TTranscoder::TTranscoder(TInputOptions in, TOutputOptions out, std::shared_ptr<TTaskControl> control,
                         TTranscodeEvents events, int progressIntervalMs)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->in = std::move(in);
    m_impl->out = std::move(out);
    m_impl->control = control ? std::move(control) : std::make_shared<TTaskControl>();
    m_impl->events = std::move(events);
    m_impl->progressInterval = qMax(10, progressIntervalMs);
}

TTranscoder::~TTranscoder() = default;

void TTranscoder::SetReservation(std::shared_ptr<TOutputReservation> reservation) {
    m_impl->reservation = std::move(reservation);
}

bool TTranscoder::Run() {
    Impl& d = *m_impl;
    m_error.clear();
    m_halted = false;
    const TLogSinkScope logScope(&d.events);
    if (!d.reservation)
        d.reservation = TOutputReservation::Reserve(d.out.FileName, &m_error);
    bool ok = d.reservation != nullptr;
    if (ok) {
        d.tempName = d.reservation->PartName();
        m_outputFileName = d.reservation->FileName();
        d.out.FileName = m_outputFileName;
    }
    ok = ok && d.OpenInput(&m_error) && d.OpenOutput(&m_error) && d.Loop(&m_error);
    if (ok) {
        avio_closep(&d.oc->pb);
        // The finished file appears whole or not at all, and never in place of another.
        if (d.reservation->Commit(&m_error)) {
            d.complete = true;
            m_outputFileName = d.reservation->FileName();
            if (m_outputFileName != d.out.FileName)
                d.Log(llInfo,
                      QStringLiteral("%1 was taken meanwhile; the output is %2").arg(d.out.FileName, m_outputFileName));
        } else {
            ok = false;
        }
    }
    if (!ok && d.control->Halted()) {
        m_halted = true;
        m_error = QStringLiteral("Conversion halted");
    }
    if (!ok) {
        // Free everything now so the partial output is gone when Run returns.
        m_impl = std::make_unique<Impl>();
        m_impl->control = std::make_shared<TTaskControl>();
    }
    return ok;
}

QString TTranscoder::CheckOutput(const TOutputOptions& out) {
    if (out.FileName.isEmpty())
        return QStringLiteral("No output file");
    const TTargetSpec* spec = TargetSpec(out.Target);
    const AVOutputFormat* fmt = av_guess_format(spec                    ? spec->muxer
                                                : out.FileExt.isEmpty() ? nullptr
                                                                        : out.FileExt.toUtf8().constData(),
                                                QFile::encodeName(out.FileName).constData(), nullptr);
    if (!fmt)
        return QStringLiteral("Unknown output format: %1").arg(out.FileExt.isEmpty() ? out.FileName : out.FileExt);
    const QFileInfo dir(QFileInfo(out.FileName).absolutePath());
    if (!dir.isDir())
        return QStringLiteral("%1: the folder does not exist").arg(dir.filePath());
    if (!dir.isWritable())
        return QStringLiteral("%1: the folder is not writable").arg(dir.filePath());
    return QString();
}
