/*
 * Turns a disc target into its fixed table of encoder and muxer settings, and settles whether that
 * target is made as PAL or NTSC. The settings come from constant tables; the norm comes from the
 * options and the input's frame rates. Neither lookup keeps a decision between calls.
 */
#include "platform/media/TargetSpec.h"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
}

namespace {

// Norm of a frame rate as FFmpeg judges it for a target without a norm: 25 fps is PAL, 29.97 and
// 23.976 fps are NTSC, anything else does not decide.
TTargetNorm NormOfRate(AVRational r) {
    if (r.num <= 0 || r.den <= 0)
        return TTargetNorm::Auto;
    // Rounded thousandths turn 30000/1001 (29.97003) into 29970 and 24000/1001 (23.97602) into
    // 23976. A rate of exactly 30 or 24 gives 30000 or 24000 and so decides nothing.
    const long fr = lrint(av_q2d(r) * 1000);
    if (fr == 25000)
        return TTargetNorm::PAL;
    if (fr == 29970 || fr == 23976)
        return TTargetNorm::NTSC;
    return TTargetNorm::Auto;
}

}  // namespace

const TTargetSpec* TTargetSpec::Of(TTargetType t) {
    // Built once and kept for the program's life, so callers may hold the pointer without owning
    // it.
    static const TTargetSpec vcd{"vcd",   "mpeg1video", "mp2",         352,    288,   352,  240,     1150000,
                                 1150000, 1150000,      40 * 1024 * 8, 224000, 44100, 2324, 1411200, false};
    static const TTargetSpec svcd{"svcd", "mpeg2video",   "mp2",  480,   576,  480, 480, 2040000, 2516000,
                                  0,      224 * 1024 * 8, 224000, 44100, 2324, 0,   true};
    static const TTargetSpec dvd{"dvd", "mpeg2video",   "ac3",  720,   576,  720,      480,  6000000, 9000000,
                                 0,     224 * 1024 * 8, 448000, 48000, 2048, 10080000, false};
    switch (t) {
        case TTargetType::VCD:
            return &vcd;
        case TTargetType::SVCD:
            return &svcd;
        case TTargetType::DVD:
            return &dvd;
        default:
            return nullptr;
    }
}

TTargetNorm TTargetSpec::DecideNorm(const TOutputOptions& out, AVFormatContext* ic, AVStream* video) {
    if (out.TargetNorm != TTargetNorm::Auto)
        return out.TargetNorm;
    AVRational r{0, 1};
    if (!out.FrameRate.isEmpty())
        av_parse_video_rate(&r, out.FrameRate.toUtf8().constData());
    else if (video)
        r = av_guess_frame_rate(ic, video, nullptr);
    TTargetNorm n = NormOfRate(r);
    // Also reached when an output rate such as 30 was asked for but names no norm. The first video
    // stream whose r_frame_rate decides ends the search.
    for (unsigned i = 0; n == TTargetNorm::Auto && i < ic->nb_streams; ++i)
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            n = NormOfRate(ic->streams[i]->r_frame_rate);
    return n == TTargetNorm::Auto ? (out.FallbackNorm == TTargetNorm::NTSC ? TTargetNorm::NTSC : TTargetNorm::PAL) : n;
}
