/*
 * Puts a libavfilter graph between a decoder and an encoder so that decoded frames reach the
 * encoder in the form it takes. BuildGraph describes a source from the given frame and a chain
 * ending in the encoder's format, and LinkGraph turns both into a configured graph. The describing
 * step also notes the frame's parameters in the g* fields, which GraphMatches compares with later
 * frames to tell whether the graph still fits. The stream's ist, enc and, for video, rate must be
 * set before a build.
 */
#include "platform/media/OutStream.h"

#include "platform/media/MediaCommon.h"

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

// src and sink go with the graph; ist and ost are not owned and stay untouched. The free calls
// accept null, so a partly set up stream can be destroyed too.
TOutStream::~TOutStream() {
    avfilter_graph_free(&graph);
    avcodec_free_context(&dec);
    avcodec_free_context(&enc);
    av_channel_layout_uninit(&gLayout);
    av_channel_layout_uninit(&layout);
}

// QString::arg fills the lowest-numbered marker left, so the arg calls follow the numbers, not the
// places in the text: fps stands first in the chain but takes %6 and %7, the last two values.
void TOutStream::DescribeVideoGraph(const AVFrame* f, QString* srcArgs, QString* chain) {
    // A numerator of 0 means the pixel shape is unknown; such pixels are taken as square.
    AVRational fsar = f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio : AVRational{1, 1};
    *srcArgs = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                   .arg(f->width)
                   .arg(f->height)
                   .arg(f->format)
                   .arg(ist->time_base.num)
                   .arg(ist->time_base.den)
                   .arg(fsar.num)
                   .arg(fsar.den);
    // The rate goes first so frames that are dropped are never scaled.
    *chain = QStringLiteral("fps=fps=%6/%7,scale=%1:%2:flags=bicubic,setsar=%3/%4,format=%5")
                 .arg(enc->width)
                 .arg(enc->height)
                 .arg(enc->sample_aspect_ratio.num)
                 .arg(qMax(1, enc->sample_aspect_ratio.den))
                 .arg(QString::fromUtf8(av_get_pix_fmt_name(enc->pix_fmt)))
                 .arg(rate.num)
                 .arg(rate.den);
    // gSar keeps the frame's own ratio, even 0/1, because GraphMatches compares it with raw frame
    // values.
    gWidth = f->width;
    gHeight = f->height;
    gFormat = f->format;
    gSar = f->sample_aspect_ratio;
}

void TOutStream::DescribeAudioGraph(const AVFrame* f, QString* srcArgs, QString* chain) {
    AVChannelLayout inLayout{};
    // A layout that is invalid or gives only a channel count is replaced by FFmpeg's default for
    // that count: 2 becomes stereo, and a count of 0 is treated as 2.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || !av_channel_layout_check(&f->ch_layout))
        av_channel_layout_default(&inLayout, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 2);
    else
        av_channel_layout_copy(&inLayout, &f->ch_layout);
    *srcArgs = QStringLiteral("time_base=%1/%2:sample_rate=%3:sample_fmt=%4:channel_layout=%5")
                   .arg(ist->time_base.num)
                   .arg(ist->time_base.den)
                   .arg(f->sample_rate)
                   .arg(QString::fromUtf8(av_get_sample_fmt_name(AVSampleFormat(f->format))))
                   .arg(ChannelLayoutText(inLayout));
    *chain = QStringLiteral("aresample=%1,aformat=sample_fmts=%2:sample_rates=%1:channel_layouts=%3")
                 .arg(enc->sample_rate)
                 .arg(QString::fromUtf8(av_get_sample_fmt_name(enc->sample_fmt)))
                 .arg(ChannelLayoutText(enc->ch_layout));
    gRate = f->sample_rate;
    gFormat = f->format;
    av_channel_layout_uninit(&gLayout);
    // The frame's own layout is noted, not the default put in for it; otherwise frames with an
    // unspecified layout would never match.
    av_channel_layout_copy(&gLayout, &f->ch_layout);
    av_channel_layout_uninit(&inLayout);
}

int TOutStream::LinkGraph(bool isVideo, const QString& srcArgs, const QString& chain) {
    const AVFilter* srcF = avfilter_get_by_name(isVideo ? "buffer" : "abuffer");
    const AVFilter* sinkF = avfilter_get_by_name(isVideo ? "buffersink" : "abuffersink");
    int ret = avfilter_graph_create_filter(&src, srcF, "in", srcArgs.toUtf8().constData(), nullptr, graph);
    if (ret >= 0)
        ret = avfilter_graph_create_filter(&sink, sinkF, "out", nullptr, nullptr, graph);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (ret >= 0 && outputs && inputs) {
        // The names are seen from outside the chain: outputs is the source's open output, which
        // feeds the chain's start, and inputs is the sink's open input, which takes its end.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = src;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        ret = avfilter_graph_parse_ptr(graph, chain.toUtf8().constData(), &inputs, &outputs, nullptr);
    } else if (ret >= 0) {
        ret = AVERROR(ENOMEM);
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (ret >= 0)
        ret = avfilter_graph_config(graph, nullptr);
    return ret;
}

bool TOutStream::BuildGraph(const AVFrame* f, QString* error) {
    // Frames still buffered in the old graph are lost here, so a caller that wants them must drain
    // it first.
    avfilter_graph_free(&graph);
    graph = avfilter_graph_alloc();
    if (!graph) {
        *error = QStringLiteral("Out of memory");
        return false;
    }
    const bool isVideo = enc->codec_type == AVMEDIA_TYPE_VIDEO;
    QString srcArgs;
    QString chain;
    if (isVideo)
        DescribeVideoGraph(f, &srcArgs, &chain);
    else
        DescribeAudioGraph(f, &srcArgs, &chain);
    const int ret = LinkGraph(isVideo, srcArgs, chain);
    if (ret < 0 && isVideo) {
        *error = QStringLiteral("Cannot set up the video filters (%1x%2 to %3x%4): %5")
                     .arg(f->width)
                     .arg(f->height)
                     .arg(enc->width)
                     .arg(enc->height)
                     .arg(AvErrorText(ret));
        return false;
    }
    if (ret < 0) {
        *error = QStringLiteral("Cannot set up the audio filters (%1 Hz to %2 Hz): %3")
                     .arg(f->sample_rate)
                     .arg(enc->sample_rate)
                     .arg(AvErrorText(ret));
        return false;
    }
    // Such an encoder needs frames of exactly frame_size samples, the last one aside, so the sink
    // regroups them, say into 1024s. frame_size is known only once the encoder is open.
    if (!isVideo && enc->frame_size > 0 && !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        av_buffersink_set_frame_size(sink, unsigned(enc->frame_size));
    graphFlushed = false;
    return true;
}

bool TOutStream::GraphMatches(const AVFrame* f) const {
    if (!graph)
        return false;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
        return f->width == gWidth && f->height == gHeight && f->format == gFormat &&
               av_cmp_q(f->sample_aspect_ratio, gSar) == 0;
    return f->sample_rate == gRate && f->format == gFormat && av_channel_layout_compare(&f->ch_layout, &gLayout) == 0;
}
