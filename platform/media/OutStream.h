#pragma once

#include <QString>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/rational.h>
}

#include <cstdint>

struct AVCodecContext;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;
struct AVStream;

// One stream of a conversion: the source stream and its decoder, the filter graph that fits its
// frames to the encoder, the encoder and the output stream. Owns the codec contexts and the graph.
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

    TOutStream() = default;
    ~TOutStream();
    TOutStream(const TOutStream&) = delete;
    TOutStream& operator=(const TOutStream&) = delete;

    // (Re)builds the graph from frame f's parameters to the encoder's.
    bool BuildGraph(const AVFrame* f, QString* error);
    // Whether the graph was built for frames like f.
    bool GraphMatches(const AVFrame* f) const;

private:
    // The source's arguments and the filter chain; they note the parameters the graph is built for.
    void DescribeVideoGraph(const AVFrame* f, QString* srcArgs, QString* chain);
    void DescribeAudioGraph(const AVFrame* f, QString* srcArgs, QString* chain);
    // Creates source and sink, parses the chain between them and configures the graph.
    int LinkGraph(bool isVideo, const QString& srcArgs, const QString& chain);
};
