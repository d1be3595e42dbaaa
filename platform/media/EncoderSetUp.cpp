/*
 * Picks an FFmpeg encoder for an output stream and opens it with settings taken from a fixed
 * target (spec), else from the output options, else from the source. PickEncoder supplies the
 * codec that is then passed to SetUpVideo or SetUpAudio. These settle the values against what the
 * encoder lists, and only then allocate s.enc, fill it and open it. The video steps share a
 * TPicture and depend on order, as the sample aspect needs the final size. Values an encoder does
 * not list are mostly replaced by a near one; unreadable sizes, rates and aspects and failed opens
 * return false with a text.
 */
#include "platform/media/EncoderSetUp.h"

#include "platform/media/MediaCommon.h"
#include "platform/media/OutStream.h"
#include "platform/media/TargetSpec.h"

#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

const char* kNearestAudio[] = {"aac", "libmp3lame", "mp2", "ac3", "libvorbis", "flac", "pcm_s16le", nullptr};
const char* kNearestVideo[] = {"mpeg4", "libx264", "mpeg2video", "mpeg1video", "libtheora", "mjpeg", nullptr};

bool MuxerTakes(const AVOutputFormat* fmt, AVCodecID id) {
    // 1: yes, 0: no, negative: the muxer does not say (then trust the caller).
    return avformat_query_codec(fmt, id, FF_COMPLIANCE_NORMAL) != 0;
}

QString Fourcc(uint32_t tag) {
    char buf[AV_FOURCC_MAX_STRING_SIZE] = {};
    // FFmpeg writes unprintable bytes as numbers in brackets, so the text can be longer than four
    // characters and the buffer has FFmpeg's own maximum size.
    av_fourcc_make_string(buf, tag);
    return QString::fromLatin1(buf);
}

// Whether an encoder that refused enc's settings takes them at a common picture size: then the
// size asked for is what it refused.
bool SizeRefused(const AVCodec* codec, const AVCodecContext& enc) {
    // The trial uses a context of its own with the same rate, bit rate and flags, so that the
    // picture size is the main difference from the refused one.
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c)
        return false;
    // H.263 takes only a few fixed sizes. 320x240 is not among them, so 176x144 is tried instead.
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
    // If this opens, the size was the trouble. If it fails as well, something else was refused and
    // the caller gives its general message.
    const bool ok = avcodec_open2(c, codec, nullptr) >= 0;
    avcodec_free_context(&c);
    return ok;
}

// Lets a caller set the text and return false in one statement. error must not be null.
bool Fail(QString* error, const QString& text) {
    *error = text;
    return false;
}

}  // namespace

TEncoderSetUp::TEncoderSetUp(const TOutputOptions& out, const AVOutputFormat* ofmt, TLog log)
    : m_out(out), m_ofmt(ofmt), m_log(std::move(log)) {}

void TEncoderSetUp::Log(TLogLevel level, const QString& text) const {
    if (m_log)
        m_log(level, text);
}

// Tries the encoder asked for, then the container's default, then the nearest list. Null means
// that this kind of stream cannot be encoded for the container.
const AVCodec* TEncoderSetUp::PickEncoder(AVMediaType type, QString wanted) const {
    const char* kind = type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
    // The name is swapped only when this FFmpeg lacks libfaac; a build that has it still uses it.
    if (wanted == QLatin1String("libfaac") && !avcodec_find_encoder_by_name("libfaac")) {
        Log(TLogLevel::Info, QStringLiteral("Audio encoder libfaac is not available; using the native aac encoder"));
        wanted = QStringLiteral("aac");
    }
    if (!wanted.isEmpty()) {
        const AVCodec* c = avcodec_find_encoder_by_name(wanted.toUtf8().constData());
        if (c && c->type == type && MuxerTakes(m_ofmt, c->id))
            return c;
        // Two different reasons lead here, and the log tells them apart: no such encoder of this
        // kind, or a container that cannot hold its codec.
        if (!c || c->type != type)
            Log(TLogLevel::Info, QStringLiteral("The %1 encoder %2 is not available; using the container's default")
                                     .arg(QLatin1String(kind), wanted));
        else
            Log(TLogLevel::Info, QStringLiteral("The %1 format cannot hold %2; using the container's default")
                                     .arg(QString::fromUtf8(m_ofmt->name), wanted));
    }
    const AVCodecID id = av_guess_codec(m_ofmt, nullptr, nullptr, nullptr, type);
    // The container has no default codec for this kind of stream, so null is returned without an
    // error in the log.
    if (id == AV_CODEC_ID_NONE)
        return nullptr;
    if (const AVCodec* c = avcodec_find_encoder(id))
        return c;
    for (const char** n = type == AVMEDIA_TYPE_VIDEO ? kNearestVideo : kNearestAudio; *n; ++n) {
        const AVCodec* c = avcodec_find_encoder_by_name(*n);
        // Stricter than MuxerTakes: nobody asked for this codec, so the muxer has to confirm it
        // with a definite 1, and "does not say" is not enough.
        if (c && avformat_query_codec(m_ofmt, c->id, FF_COMPLIANCE_NORMAL) == 1) {
            Log(TLogLevel::Info,
                QStringLiteral("No %1 encoder for the container's default %2; using %3")
                    .arg(QLatin1String(kind), QString::fromUtf8(avcodec_get_name(id)), QString::fromUtf8(c->name)));
            return c;
        }
    }
    Log(TLogLevel::Error,
        QStringLiteral("No %1 encoder for the %2 format").arg(QLatin1String(kind), QString::fromUtf8(m_ofmt->name)));
    return nullptr;
}

// ---- video ---------------------------------------------------------------------------------------

bool TEncoderSetUp::SetUpVideo(TOutStream& s, const AVCodec* codec, const TTargetSpec* spec, TTargetNorm norm,
                               QString* error) const {
    // Size, rate, pixel format and aspect are all settled before the context is allocated, so a
    // bad option fails without leaving an encoder behind.
    TPicture p;
    if (!PictureSize(s, codec, spec, norm, &p, error) || !FrameRate(s, codec, spec, norm, &p, error))
        return false;
    s.rate = p.rate;
    p.pixFmt = PixelFormat(s, codec, spec, m_out.PixelFormat);
    if (!SampleAspect(s, &p, error))
        return false;
    // The context belongs to s from here on. It stays there even if opening fails; nothing in this
    // class frees it.
    s.enc = avcodec_alloc_context3(codec);
    if (!s.enc)
        return Fail(error, QStringLiteral("Out of memory"));
    ConfigureVideoEncoder(s, codec, spec, norm, p);
    return OpenVideoEncoder(s, codec, spec, p, error);
}

bool TEncoderSetUp::PictureSize(const TOutStream& s, const AVCodec* codec, const TTargetSpec* spec, TTargetNorm norm,
                                TPicture* p, QString* error) const {
    // The source's size is the starting value and stays when neither a target nor a frame size is
    // given. A target overrides the frame size option, and any norm other than NTSC uses the PAL
    // size.
    int w = s.dec->width, h = s.dec->height;
    if (spec) {
        w = norm == TTargetNorm::NTSC ? spec->widthNtsc : spec->widthPal;
        h = norm == TTargetNorm::NTSC ? spec->heightNtsc : spec->heightPal;
    } else if (!m_out.FrameSize.isEmpty() && av_parse_video_size(&w, &h, m_out.FrameSize.toUtf8().constData()) < 0) {
        return Fail(error, QStringLiteral("Invalid frame size: %1").arg(m_out.FrameSize));
    }
    if (w <= 0 || h <= 0)
        return Fail(error, QStringLiteral("The source video has no picture size"));
    // FFmpeg's pictures have a size limit of their own; beyond it every step fails with a bare
    // "Invalid argument".
    if (const int ret = av_image_check_size(unsigned(w), unsigned(h), 0, nullptr); ret < 0)
        return Fail(error,
                    QStringLiteral("The picture size %1x%2 is too large (%3)").arg(w).arg(h).arg(AvErrorText(ret)));
    p->width = w;
    p->height = h;
    // Called after the limit check, which keeps w * h within an int for the area comparison in
    // FitSizeToEncoder.
    FitSizeToEncoder(codec, p);
    if (p->width != w || p->height != h)
        Log(TLogLevel::Info, QStringLiteral("%1 takes no picture size %2x%3; using %4x%5")
                                 .arg(QString::fromLatin1(codec->name))
                                 .arg(w)
                                 .arg(h)
                                 .arg(p->width)
                                 .arg(p->height));
    return true;
}

void TEncoderSetUp::FitSizeToEncoder(const AVCodec* codec, TPicture* p) const {
    // Subsampled pictures need even sizes; some encoders need more. The aspect is kept through the
    // sample aspect ratio computed from the size.
    int& w = p->width;
    int& h = p->height;
    if (codec->id == AV_CODEC_ID_H263) {
        // The size nearest in area wins. For 640x480, 307200 pixels, 704x576 is off by 98304 and
        // 352x288 by 205824, so 704x576 is taken. On a tie the smaller size stays, as the
        // comparison is strict.
        static const int sizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
        int best = 0;
        for (int k = 1; k < 5; ++k)
            if (std::abs(sizes[k][0] * sizes[k][1] - w * h) < std::abs(sizes[best][0] * sizes[best][1] - w * h))
                best = k;
        w = sizes[best][0];
        h = sizes[best][1];
        return;
    }
    const QByteArray name(codec->name);
    const int align = name == "rv10" ? 16 : (name == "rv20" || codec->id == AV_CODEC_ID_H263P) ? 4 : 2;
    // Rounds to the nearest multiple, with halves going up: 321 becomes 322 for 2 and 320 for 4,
    // and 360 becomes 368 for 16. qMax keeps a tiny picture from rounding to zero, so a width of 1
    // with 16 gives 16.
    w = qMax(align, (w + align / 2) / align * align);
    h = qMax(align, (h + align / 2) / align * align);
}

bool TEncoderSetUp::FrameRate(const TOutStream& s, const AVCodec* codec, const TTargetSpec* spec, TTargetNorm norm,
                              TPicture* p, QString* error) const {
    // Starts as invalid on purpose: if neither a target nor an option sets it, the check below
    // falls through to the source's rate.
    AVRational rate{0, 1};
    if (spec)
        rate = norm == TTargetNorm::NTSC ? AVRational{30000, 1001} : AVRational{25, 1};
    else if (!m_out.FrameRate.isEmpty() && av_parse_video_rate(&rate, m_out.FrameRate.toUtf8().constData()) < 0)
        return Fail(error, QStringLiteral("Invalid frame rate: %1").arg(m_out.FrameRate));
    if (rate.num <= 0 || rate.den <= 0)
        rate = s.dec->framerate;
    // Catches a source without a usable rate and also any rate above 1000 fps, one asked for
    // included. Both become 25 fps.
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 1000)
        rate = {25, 1};
    // A null list means that the encoder names no fixed rates, and the rate is kept as it is.
    if (codec->supported_framerates) {
        const int idx = av_find_nearest_q_idx(rate, codec->supported_framerates);
        const AVRational near = codec->supported_framerates[idx];
        if (av_cmp_q(near, rate) != 0)
            Log(TLogLevel::Info, QStringLiteral("%1 takes no %2 fps; using %3 fps")
                                     .arg(QString::fromUtf8(codec->name))
                                     .arg(av_q2d(rate), 0, 'g', 5)
                                     .arg(av_q2d(near), 0, 'g', 5));
        rate = near;
    }
    // MPEG-4 part 2 stores the time base in 16 bits.
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, 65535);
    // Both terms now fit in 16 bits. 30000/1001 passes unchanged, while a fraction with larger
    // terms becomes the closest one that fits.
    p->rate = rate;
    return true;
}

// A target always gets 4:2:0. Otherwise the request or the source's format is matched to the
// encoder's list; a name FFmpeg does not know is ignored without a message.
AVPixelFormat TEncoderSetUp::PixelFormat(const TOutStream& s, const AVCodec* codec, const TTargetSpec* spec,
                                         const QString& wanted) {
    if (spec)
        return AV_PIX_FMT_YUV420P;
    AVPixelFormat pixFmt = s.dec->pix_fmt == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : s.dec->pix_fmt;
    // A format asked for wins over the source's; the scaler converts to it.
    if (!wanted.isEmpty()) {
        const AVPixelFormat asked = av_get_pix_fmt(wanted.toUtf8().constData());
        if (asked != AV_PIX_FMT_NONE)
            pixFmt = asked;
    }
    // Picks the listed format that loses least against the wanted one. The 0 says that alpha need
    // not be kept.
    if (codec->pix_fmts)
        return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, pixFmt, 0, nullptr);
    return pixFmt;
}

bool TEncoderSetUp::SampleAspect(const TOutStream& s, TPicture* p, QString* error) const {
    // Display aspect: the one asked for, else the source's kept through the scaling.
    AVRational dar{0, 1};
    if (!m_out.FrameAspectRatio.isEmpty()) {
        if (av_parse_ratio(&dar, m_out.FrameAspectRatio.toUtf8().constData(), 255, 0, nullptr) < 0 || dar.num <= 0 ||
            dar.den <= 0)
            return Fail(error, QStringLiteral("Invalid aspect ratio: %1").arg(m_out.FrameAspectRatio));
    } else {
        // The aspect stored in the container comes before the decoder's. If neither is known, the
        // pixels are taken as square.
        AVRational srcSar =
            s.ist->sample_aspect_ratio.num > 0 ? s.ist->sample_aspect_ratio : s.dec->sample_aspect_ratio;
        if (srcSar.num <= 0 || srcSar.den <= 0)
            srcSar = {1, 1};
        // Display aspect is pixel aspect times width over height: a 720x576 source with 16/15
        // pixels gives 4/3.
        dar = av_mul_q(srcSar, AVRational{s.dec->width, s.dec->height});
    }
    // The reverse step for the new size: 4/3 at 320x240 gives 1/1, and 16/9 at 720x576 gives
    // 64/45. This is why the size must be final before this method runs.
    AVRational sar = av_mul_q(dar, AVRational{p->height, p->width});
    // Limits both terms to 255, so an awkward ratio is replaced by a close one.
    av_reduce(&sar.num, &sar.den, sar.num, sar.den, 255);
    p->sar = sar;
    return true;
}

// Fills the context before it is opened, as avcodec_open2 reads these fields and later changes
// would not reach the encoder properly.
void TEncoderSetUp::ConfigureVideoEncoder(TOutStream& s, const AVCodec* codec, const TTargetSpec* spec,
                                          TTargetNorm norm, const TPicture& p) const {
    s.enc->width = p.width;
    s.enc->height = p.height;
    s.enc->pix_fmt = p.pixFmt;
    s.enc->sample_aspect_ratio = p.sar;
    // One tick lasts one frame: 25 fps gives 1/25, so timestamps in this base count frames.
    s.enc->time_base = av_inv_q(p.rate);
    s.enc->framerate = p.rate;
    // Slice threads cost more than they give up to DVD size (measured with mpeg4 at 320x240 and
    // mpeg2video at 720x576); frame-threaded and self-threaded encoders pick their own count.
    const bool sliceOnly = (codec->capabilities & AV_CODEC_CAP_SLICE_THREADS) &&
                           !(codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_OTHER_THREADS));
    // 1 turns threading off and 0 lets FFmpeg choose the count. The limit is 414720 pixels, so a
    // slice-only encoder at 1280x720 still gets threads.
    s.enc->thread_count = sliceOnly && p.width * p.height <= 720 * 576 ? 1 : 0;
    // A target sets the whole rate control, and the bit rate option is then ignored. With neither,
    // the encoder keeps FFmpeg's default.
    if (spec) {
        s.enc->bit_rate = spec->videoBitrate;
        s.enc->rc_max_rate = spec->maxRate;
        s.enc->rc_min_rate = spec->minRate;
        s.enc->rc_buffer_size = int(spec->bufferSize);
        // Both lengths come to about 0.6 seconds: 18 frames at 29.97 fps, 15 at 25 fps.
        s.enc->gop_size = norm == TTargetNorm::NTSC ? 18 : 15;
    } else if (m_out.VideoBitrate > 0) {
        s.enc->bit_rate = m_out.VideoBitrate;
    }
    if (!m_out.VideoTag.isEmpty()) {
        // Exactly four characters are needed: a shorter tag is padded with spaces and a longer one
        // is cut. MKTAG puts the first character in the lowest byte.
        const QByteArray t = m_out.VideoTag.toLatin1().leftJustified(4, ' ', true);
        const uint32_t tag = MKTAG(t[0], t[1], t[2], t[3]);
        const AVCodecTag* const* tables = m_ofmt->codec_tag;
        // A container without a tag table has nothing to check against, so the tag is used as
        // given. Otherwise it must stand for this very codec in the container's table.
        if (!tables || av_codec_get_id(tables, tag) == codec->id)
            s.enc->codec_tag = tag;
        else
            Log(TLogLevel::Info,
                QStringLiteral("The %1 format takes no %2 tag for %3; the tag is left out")
                    .arg(QString::fromUtf8(m_ofmt->name), Fourcc(tag), QString::fromUtf8(codec->name)));
    }
    // Such containers store the codec headers once for the whole stream, so the encoder must put
    // them in its extradata. The flag only works if set before opening.
    if (m_ofmt->flags & AVFMT_GLOBALHEADER)
        s.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

bool TEncoderSetUp::OpenVideoEncoder(TOutStream& s, const AVCodec* codec, const TTargetSpec* spec, const TPicture& p,
                                     QString* error) const {
    AVDictionary* opts = nullptr;
    // This option is private to the encoder and has no field in the context, so it is passed
    // through the dictionary.
    if (spec && spec->scanOffset)
        av_dict_set(&opts, "scan_offset", "1", 0);
    const int ret = avcodec_open2(s.enc, codec, &opts);
    // FFmpeg leaves the options it did not use in the dictionary, so it has to be freed whether or
    // not the open succeeded.
    av_dict_free(&opts);
    // The trial open in SizeRefused is made only after a failure, to choose the more helpful
    // message.
    if (ret < 0 && SizeRefused(codec, *s.enc))
        return Fail(error, QStringLiteral("The video encoder %1 cannot take the picture size %2x%3 (%4)")
                               .arg(QString::fromUtf8(codec->name))
                               .arg(p.width)
                               .arg(p.height)
                               .arg(AvErrorText(ret)));
    if (ret < 0)
        return Fail(error, QStringLiteral("Cannot open video encoder %1 (%2x%3, %4 fps): %5")
                               .arg(QString::fromUtf8(codec->name))
                               .arg(p.width)
                               .arg(p.height)
                               .arg(av_q2d(p.rate), 0, 'g', 5)
                               .arg(AvErrorText(ret)));
    // Logged after opening, so the bit rate shown is the one in the context then, including a
    // default when none was asked for.
    Log(TLogLevel::Info, QStringLiteral("Video: %1, %2x%3, %4 fps, %5, %6 kbit/s")
                             .arg(QString::fromUtf8(codec->name))
                             .arg(p.width)
                             .arg(p.height)
                             .arg(av_q2d(p.rate), 0, 'g', 5)
                             .arg(QString::fromUtf8(av_get_pix_fmt_name(p.pixFmt)))
                             .arg(s.enc->bit_rate / 1000));
    return true;
}

// ---- audio ---------------------------------------------------------------------------------------

bool TEncoderSetUp::SetUpAudio(TOutStream& s, const AVCodec* codec, const TTargetSpec* spec, QString* error) const {
    const int rate = SampleRate(s, codec, spec);
    // Must start zeroed, because FFmpeg's layout copy first releases what the destination holds.
    // ChannelLayout fills it and OpenAudioEncoder releases it.
    AVChannelLayout layout{};
    ChannelLayout(s, codec, spec, &layout);
    const AVSampleFormat sfmt = SampleFormat(s, codec);
    return OpenAudioEncoder(s, codec, spec, rate, &layout, sfmt, error);
}

// The target's rate comes first, then the option, then the source's, and 44100 if none of them is
// known.
int TEncoderSetUp::SampleRate(const TOutStream& s, const AVCodec* codec, const TTargetSpec* spec) const {
    int rate = spec ? spec->sampleRate : m_out.AudioSampleRate > 0 ? m_out.AudioSampleRate : s.dec->sample_rate;
    if (rate <= 0)
        rate = 44100;
    if (!codec->supported_samplerates)
        return rate;
    int best = codec->supported_samplerates[0];
    // The list ends with 0, and the nearest rate wins. For 22050 against 48000, 44100 and 32000
    // the result is 32000, which is 9950 away; on a tie the earlier entry stays.
    for (const int* r = codec->supported_samplerates; *r; ++r)
        if (std::abs(*r - rate) < std::abs(best - rate))
            best = *r;
    if (best != rate)
        Log(TLogLevel::Info,
            QStringLiteral("%1 takes no %2 Hz; using %3 Hz").arg(QString::fromUtf8(codec->name)).arg(rate).arg(best));
    return best;
}

// Targets are always stereo. Otherwise the number asked for applies, then the source's, with 2 if
// that is unknown too.
void TEncoderSetUp::ChannelLayout(const TOutStream& s, const AVCodec* codec, const TTargetSpec* spec,
                                  AVChannelLayout* layout) const {
    int channels = spec ? 2 : m_out.AudioChannels > 0 ? m_out.AudioChannels : s.dec->ch_layout.nb_channels;
    if (channels <= 0)
        channels = 2;
    // The source's exact speaker layout is kept only if no count was asked for and its order is
    // FFmpeg's native one. In other cases the default layout for the count is used.
    if (!spec && m_out.AudioChannels <= 0 && s.dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(layout, &s.dec->ch_layout);
    else
        av_channel_layout_default(layout, channels);
    if (!codec->ch_layouts)
        return;
    // The same layout, else one with as many channels, else stereo, else the encoder's first.
    const AVChannelLayout* pick = nullptr;
    // Lists of layouts end with an entry of zero channels. The later loops also test pick, so each
    // runs only if those before it found nothing. A 5.1 source with an encoder that lists mono and
    // stereo passes the first two and ends up with stereo.
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
        if (av_channel_layout_compare(l, layout) == 0)
            pick = l;
    for (const AVChannelLayout* l = codec->ch_layouts; !pick && l->nb_channels; ++l)
        if (l->nb_channels == layout->nb_channels)
            pick = l;
    for (const AVChannelLayout* l = codec->ch_layouts; !pick && l->nb_channels; ++l)
        if (l->nb_channels == 2)
            pick = l;
    if (!pick)
        pick = codec->ch_layouts;
    if (pick->nb_channels != layout->nb_channels)
        Log(TLogLevel::Info, QStringLiteral("%1 takes no %2 channels; using %3")
                                 .arg(QString::fromUtf8(codec->name))
                                 .arg(layout->nb_channels)
                                 .arg(pick->nb_channels));
    // pick points into the codec's own list, not into layout, so it stays valid after the release.
    av_channel_layout_uninit(layout);
    av_channel_layout_copy(layout, pick);
}

// Keeps the source's format if the encoder lists it, else takes the first one listed.
AVSampleFormat TEncoderSetUp::SampleFormat(const TOutStream& s, const AVCodec* codec) {
    AVSampleFormat sfmt = s.dec->sample_fmt;
    if (codec->sample_fmts) {
        bool listed = false;
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) listed = listed || *f == sfmt;
        if (!listed)
            sfmt = codec->sample_fmts[0];
    }
    // Reached with no format when the source's is unknown and the encoder has no list; 16-bit
    // samples are used then.
    return sfmt == AV_SAMPLE_FMT_NONE ? AV_SAMPLE_FMT_S16 : sfmt;
}

bool TEncoderSetUp::OpenAudioEncoder(TOutStream& s, const AVCodec* codec, const TTargetSpec* spec, int rate,
                                     AVChannelLayout* layout, AVSampleFormat sfmt, QString* error) const {
    s.enc = avcodec_alloc_context3(codec);
    if (!s.enc) {
        // This method takes over the layout's contents and has to release them on this early
        // return as well as on the normal path below.
        av_channel_layout_uninit(layout);
        return Fail(error, QStringLiteral("Out of memory"));
    }
    s.enc->sample_rate = rate;
    s.enc->sample_fmt = sfmt;
    av_channel_layout_copy(&s.enc->ch_layout, layout);
    // The stream keeps a copy of its own, independent of the encoder context. A layout can own
    // memory, so it is copied with FFmpeg's function rather than by assignment.
    av_channel_layout_copy(&s.layout, layout);
    av_channel_layout_uninit(layout);
    // One tick per sample, so audio timestamps count samples: at 48000 Hz, 48000 ticks make a
    // second.
    s.enc->time_base = {1, rate};
    s.enc->thread_count = 0;
    if (spec)
        s.enc->bit_rate = spec->audioBitrate;
    else if (m_out.AudioBitrate > 0)
        s.enc->bit_rate = m_out.AudioBitrate;
    if (m_ofmt->flags & AVFMT_GLOBALHEADER)
        s.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int ret = avcodec_open2(s.enc, codec, nullptr);
    // As with video, the context stays in s after a failure. The text gives the values after
    // adjustment, which may differ from those asked for.
    if (ret < 0)
        return Fail(error, QStringLiteral("Cannot open audio encoder %1 (%2 Hz, %3 channels): %4")
                               .arg(QString::fromUtf8(codec->name))
                               .arg(rate)
                               .arg(s.enc->ch_layout.nb_channels)
                               .arg(AvErrorText(ret)));
    Log(TLogLevel::Info, QStringLiteral("Audio: %1, %2 Hz, %3, %4 kbit/s")
                             .arg(QString::fromUtf8(codec->name))
                             .arg(rate)
                             .arg(ChannelLayoutText(s.enc->ch_layout))
                             .arg(s.enc->bit_rate / 1000));
    return true;
}
