/*
 * Converts one input file to one output file on the thread that calls Run. The input and its
 * decoders are opened first, then the muxer and encoders; after that a loop reads a packet, has
 * its timestamp checked, and decodes, filters, encodes and writes it. Each stage empties itself
 * before more input is read, so one set of packets and frames serves both streams. A stage returns
 * false on failure, and also when halted, possibly without an error text; Run tells the two apart
 * through the control. Output goes to a partial file that gets its final name only at Commit.
 */
#include "platform/media/Transcoder.h"

#include "platform/media/EncoderSetUp.h"
#include "platform/media/LibraryLog.h"
#include "platform/media/MediaCommon.h"
#include "platform/media/MediaInput.h"
#include "platform/media/OutStream.h"
#include "platform/media/OutputReservation.h"
#include "platform/media/TargetSpec.h"
#include "platform/media/TimestampGuard.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
}

// State of a single conversion. It owns the FFmpeg contexts, while the stream objects also hold
// plain pointers into them, so the order in which things are freed matters. A null video or audio
// means that stream is not converted.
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

    TTimestampGuard timestamps{[this](TLogLevel level, const QString& text) { Log(level, text); }};

    // The streams go before the input and output contexts because they point into both. The output
    // file is closed before the reservation is released, so nothing still has the partial file
    // open by then. Each step copes with members that were never set, as set-up can stop at any
    // point.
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

    // Returns false every time, so a caller can set the text and leave in one statement; error
    // must not be null.
    bool Fail(QString* error, const QString& text) {
        *error = text;
        return false;
    }

    // FFmpeg polls this during blocking output calls, and a nonzero answer makes them give up. The
    // raw pointer stays valid because the control is a member that outlives oc, which the
    // destructor frees in its body.
    static int OutputInterrupt(void* opaque) { return static_cast<TTaskControl*>(opaque)->Halted() ? 1 : 0; }

    // ---- set-up --------------------------------------------------------------------------------

    bool OpenInput(QString* error) {
        // A raw pointer is enough for the interrupt test: Impl shares ownership of the control and
        // closes the input before letting go of it.
        TTaskControl* ctl = control.get();
        TInputOpenResult r =
            OpenMediaInput(in.FileName, in.ForceFormat, in.ExtOptions, [ctl] { return ctl->Halted(); });
        if (!r.Context)
            return Fail(error, r.Error);
        ic = r.Context;
        for (const QString& w : r.Warnings.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) Log(TLogLevel::Error, w);
        Log(TLogLevel::Info,
            QStringLiteral("Input: %1, format %2").arg(in.FileName, QString::fromUtf8(ic->iformat->name)));
        // FFmpeg gives the duration in microseconds: 90500000 becomes 90500 ms. Without a positive
        // duration totalMs stays -1, which stands for unknown in both the guard and the progress
        // report.
        if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0)
            totalMs = ic->duration / 1000;
        timestamps.SetSourceLength(totalMs, ic->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE);

        const bool wantVideo = !r.NoVideo && !out.DisableVideo;
        const bool wantAudio = !r.NoAudio && !out.DisableAudio;
        int vi = -1, ai = -1;
        if (wantVideo) {
            // Cover art in a music file is listed as a video stream with the attached-picture
            // flag; it is a single image, so it is not converted as video. A negative result means
            // no such stream was found, which is not an error here.
            vi = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            if (vi >= 0 && (ic->streams[vi]->disposition & AV_DISPOSITION_ATTACHED_PIC))
                vi = -1;
        }
        if (wantAudio)
            ai = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, vi, nullptr, 0);
        // Packets of unchosen streams are of no use, and marking them lets the demuxer skip them.
        // Loop still checks the stream index, since some may come through.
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
        // A missing decoder leaves s null and still returns true, so a file with a playable audio
        // track converts without its video. TryOutput reports the case where no stream remains.
        if (!codec) {
            Log(TLogLevel::Error, QStringLiteral("No decoder for stream #%1 (%2); it is left out")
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
        // Tells the decoder the unit of the packet timestamps it is given.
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
        // The offset comes from the whole file's start, not the stream's, so video and audio move
        // by the same time and stay in step. A start of 1.4 s is 1400000 in FFmpeg's microseconds
        // and 126000 in a 1/90000 time base.
        if (ic->start_time != AV_NOPTS_VALUE)
            s->startOffset = av_rescale_q(ic->start_time, AV_TIME_BASE_Q, st->time_base);
        return true;
    }

    TEncoderSetUp EncoderSetUp() const {
        return TEncoderSetUp(out, ofmt, [this](TLogLevel level, const QString& text) { Log(level, text); });
    }

    bool SetUpVideo(const TTargetSpec* spec, TTargetNorm norm, const QString& wanted, QString* error) {
        const TEncoderSetUp setUp = EncoderSetUp();
        const AVCodec* codec = setUp.PickEncoder(AVMEDIA_TYPE_VIDEO, wanted);
        // Without an encoder the stream is dropped and the set-up still counts as done; TryOutput
        // fails only if neither stream is left.
        if (!codec) {
            video.reset();
            return true;
        }
        return setUp.SetUpVideo(*video, codec, spec, norm, error);
    }

    bool SetUpAudio(const TTargetSpec* spec, const QString& wanted, QString* error) {
        const TEncoderSetUp setUp = EncoderSetUp();
        const AVCodec* codec = setUp.PickEncoder(AVMEDIA_TYPE_AUDIO, wanted);
        if (!codec) {
            audio.reset();
            return true;
        }
        return setUp.SetUpAudio(*audio, codec, spec, error);
    }

    bool OpenOutput(QString* error) {
        const TTargetSpec* spec = TTargetSpec::Of(out.Target);
        // A target's muxer name decides first, then the extension given in the options, and the
        // file name is there for FFmpeg to judge by when neither settles it.
        ofmt = av_guess_format(spec                    ? spec->muxer
                               : out.FileExt.isEmpty() ? nullptr
                                                       : out.FileExt.toUtf8().constData(),
                               QFile::encodeName(out.FileName).constData(), nullptr);
        if (!ofmt)
            return Fail(
                error,
                QStringLiteral("Unknown output format: %1").arg(out.FileExt.isEmpty() ? out.FileName : out.FileExt));
        TTargetNorm norm = TTargetNorm::PAL;
        if (spec) {
            norm = TTargetSpec::DecideNorm(out, ic, video ? video->ist : nullptr);
            Log(TLogLevel::Info, QStringLiteral("Target %1, norm %2")
                                     .arg(QLatin1String(spec->muxer),
                                          norm == TTargetNorm::NTSC ? QStringLiteral("NTSC") : QStringLiteral("PAL")));
        }
        // An encoder asked for may be one the container cannot take with these settings (FLAC in
        // MP4, AC3 in FLV): the muxer says so only when the header is written. Then the stream falls
        // back to the container's default, so a choice never fails the conversion.
        const QString wantVideo = spec ? QString::fromLatin1(spec->videoCodec) : out.VideoCodec;
        const QString wantAudio = spec ? QString::fromLatin1(spec->audioCodec) : out.AudioCodec;
        // An empty name already means the container's default, so there is nothing to fall back
        // from for that stream.
        const bool canDropVideo = !wantVideo.isEmpty(), canDropAudio = !wantAudio.isEmpty();
        // Tried in order; true keeps the encoder asked for, false uses the default. With both
        // encoders named, the audio choice is given up first, then the video choice, then both.
        // With only an audio encoder named, just the first two rows run; with none named, only the
        // first.
        const struct { bool video, audio; } tries[] = {{true, true}, {true, false}, {false, true}, {false, false}};
        QString firstError;
        for (const auto& t : tries) {
            if ((!t.video && !canDropVideo) || (!t.audio && !canDropAudio))
                continue;
            // Set once an earlier try has failed. The first error is kept to the end, because it
            // concerns the encoders asked for, while later ones concern the substitutes.
            if (!firstError.isEmpty()) {
                ResetOutput();
                Log(TLogLevel::Info, QStringLiteral("%1; using the container's default %2")
                                         .arg(firstError, !t.video && !t.audio ? QStringLiteral("encoders")
                                                          : !t.video           ? QStringLiteral("video encoder")
                                                                               : QStringLiteral("audio encoder")));
            }
            if (TryOutput(spec, norm, t.video ? wantVideo : QString(), t.audio ? wantAudio : QString(), error))
                return true;
            // A halt makes blocking output calls fail as well, and must not be taken for a
            // container that refuses an encoder.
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
        // The input and decoders are kept: no packet has been read while outputs are being tried.
        // The src, sink and ost pointers are cleared because the graph and the output context that
        // owned them are gone.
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
        // Encoders come before the output context, since the new streams copy their parameters
        // from them. The header comes last, once streams, options and the open file are in place.
        if (video && !SetUpVideo(spec, norm, wantVideo, error))
            return false;
        if (audio && !SetUpAudio(spec, wantAudio, error))
            return false;
        if (!video && !audio)
            return Fail(error,
                        QStringLiteral("%1: nothing to convert (no stream the output can hold)").arg(in.FileName));

        // The format is passed explicitly, so the partial file's name has no say in it.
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
            // Only a proposal: the muxer may choose another time base when the header is written,
            // which is why WritePacket rescales from the encoder's to the stream's.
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
            if (out.Target == TTargetType::VCD)
                av_dict_set_int(&muxOpts, "preload", 440000, 0);
            oc->max_delay = 700000;
        }
        // Applied after the target's own settings, so an option given here replaces a target value
        // with the same key.
        for (const auto& [key, value] : ParseOptionLines(out.ExtOptions))
            av_dict_set(&muxOpts, key.toUtf8().constData(), value.toUtf8().constData(), 0);
        // A negative value writes no creation time, 0 means now, and any other value is seconds
        // since 1970 in UTC. The literal 000 after the milliseconds pads them to microseconds: 1
        // gives 1970-01-01T00:00:01.000000Z.
        if (out.TimeStamp >= 0) {
            const QDateTime when = out.TimeStamp == 0 ? QDateTime::currentDateTimeUtc()
                                                      : QDateTime::fromSecsSinceEpoch(out.TimeStamp, Qt::UTC);
            av_dict_set(&oc->metadata, "creation_time",
                        when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000Z")).toLatin1().constData(), 0);
        }

        // Opening for writing truncates what an earlier try left behind. The error below names the
        // output file, not the partial one, as that is the name the user knows.
        ret = avio_open2(&oc->pb, QFile::encodeName(tempName).constData(), AVIO_FLAG_WRITE, &oc->interrupt_callback,
                         nullptr);
        if (ret < 0) {
            av_dict_free(&muxOpts);
            return Fail(error, QStringLiteral("%1: %2").arg(out.FileName, AvErrorText(ret)));
        }
        ret = avformat_write_header(oc, &muxOpts);
        const AVDictionaryEntry* e = nullptr;
        // FFmpeg takes the options it recognises out of the dictionary, so what remains was not
        // used. Such options are logged and do not fail the conversion. The empty key with the
        // ignore-suffix flag walks through every entry.
        while ((e = av_dict_get(muxOpts, "", e, AV_DICT_IGNORE_SUFFIX)))
            Log(TLogLevel::Error, QStringLiteral("Option %1 not found.").arg(QString::fromUtf8(e->key)));
        av_dict_free(&muxOpts);
        if (ret < 0)
            return Fail(
                error,
                QStringLiteral("Cannot write the %1 header: %2").arg(QString::fromUtf8(ofmt->name), AvErrorText(ret)));
        Log(TLogLevel::Info, QStringLiteral("Output: %1, format %2").arg(out.FileName, QString::fromUtf8(ofmt->name)));
        return true;
    }

    // ---- the loop ------------------------------------------------------------------------------

    bool WritePacket(TOutStream& s, QString* error) {
        opkt->stream_index = s.ost->index;
        // Must follow the header, as the stream's time base is final only then. Duration is
        // rescaled along with pts and dts.
        av_packet_rescale_ts(opkt, s.enc->time_base, s.ost->time_base);
        if (opkt->pts != AV_NOPTS_VALUE) {
            // The end of the packet, not its start, counts as written. The maximum is kept because
            // reordered video packets and the two streams do not arrive in order of display time.
            const qint64 endMs = av_rescale_q(opkt->pts + opkt->duration, s.ost->time_base, AVRational{1, 1000});
            writtenMs = qMax(writtenMs, endMs);
            // Tested on each timed packet, so a graph that fills a huge gap with frames is stopped
            // while it is still producing them.
            if (!timestamps.WithinSource(writtenMs, error))
                return false;
        }
        if (s.enc->codec_type == AVMEDIA_TYPE_VIDEO) {
            size_t size = 0;
            const uint8_t* q = av_packet_get_side_data(opkt, AV_PKT_DATA_QUALITY_STATS, &size);
            // The first four bytes hold the quality as a little-endian lambda value, and the
            // division turns it into the usual quantiser scale: 236 / 118 gives 2. Encoders that
            // attach no such data leave the last value in place.
            if (q && size >= 4)
                quality = float(AV_RL32(q)) / FF_QP2LAMBDA;
        }
        // Takes over the packet's data and leaves opkt blank, so it can be reused without an
        // unref. The muxer may hold packets back to interleave the two streams by time.
        const int ret = av_interleaved_write_frame(oc, opkt);
        if (ret < 0)
            return Fail(error, QStringLiteral("Cannot write to %1: %2").arg(out.FileName, AvErrorText(ret)));
        return true;
    }

    bool Encode(TOutStream& s, AVFrame* f, QString* error) {
        // A null frame tells the encoder that no more will come; the loop below then collects its
        // delayed packets until it reports the end. With a real frame the loop stops at EAGAIN,
        // when the encoder wants more input.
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
            // The graph's output and the encoder may count in different units: pts 7200 in 1/90000
            // becomes 2 in 1/25.
            if (filtered->pts != AV_NOPTS_VALUE)
                filtered->pts = av_rescale_q(filtered->pts, av_buffersink_get_time_base(s.sink), s.enc->time_base);
            if (s.enc->codec_type == AVMEDIA_TYPE_VIDEO) {
                // The frame still carries the type it had in the source; clearing it lets the
                // encoder place its own key frames instead of being told to follow the old ones.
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
        // The graph is built from the first decoded frame rather than from the file's headers, and
        // built again when a frame no longer fits it, such as after a change of picture size in
        // mid-stream.
        if (!s.GraphMatches(f)) {
            if (s.graph) {
                // Finish what the old graph holds before the new parameters take over.
                if (av_buffersrc_add_frame(s.src, nullptr) >= 0 && !Drain(s, error))
                    return false;
            }
            if (!s.BuildGraph(f, error))
                return false;
        }
        // The best-effort value fills in where a frame lacks a usable pts of its own. Taking off
        // the start offset here, after Admit has applied its shift to the packet, makes the output
        // begin near 0.
        const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        f->pts = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ts - s.startOffset;
        const int ret = av_buffersrc_add_frame_flags(s.src, f, 0);
        if (ret < 0)
            return Fail(error, QStringLiteral("Filtering failed: %1").arg(AvErrorText(ret)));
        return Drain(s, error);
    }

    bool Decode(TOutStream& s, const AVPacket* p, QString* error) {
        // A null packet starts the decoder's draining, which Flush relies on to get the frames
        // held back for reordering or by its threads.
        int ret = avcodec_send_packet(s.dec, p);
        if (ret < 0 && ret != AVERROR_EOF) {
            // A damaged packet: note it and go on, as FFmpeg's tool does.
            if (decodeErrors++ < 5)
                Log(TLogLevel::Error, QStringLiteral("Decoding error: %1").arg(AvErrorText(ret)));
            return true;
        }
        while (true) {
            ret = avcodec_receive_frame(s.dec, frame);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return true;
            if (ret < 0) {
                // Shares its counter with the send errors above and with both streams, so at most
                // five decoding errors are logged in one conversion. The packet's remaining frames
                // are given up, and the conversion goes on.
                if (decodeErrors++ < 5)
                    Log(TLogLevel::Error, QStringLiteral("Decoding error: %1").arg(AvErrorText(ret)));
                return true;
            }
            const bool ok = Filter(s, frame, error);
            av_frame_unref(frame);
            if (!ok)
                return false;
        }
    }

    // Empties the stages in the order the data takes: decoder, graph, encoder. Ending the encoder
    // earlier would make it refuse the frames still held further up. A stream that never gave a
    // frame has no graph, so that step is skipped.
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
        // The forced call at the end ignores the interval, so the last report shows the final
        // figures.
        if (!force && lastProgress >= 0 && now - lastProgress < progressInterval)
            return;
        lastProgress = now;
        if (!events.Progress)
            return;
        TProgressInfo p;
        p.FrameNumber = framesOut;
        // Frames per second of real time since the loop began: 250 frames after 5000 ms give 50.
        p.FPS = now > 0 ? float(framesOut * 1000.0 / now) : 0;
        p.CurrentDuration = writtenMs;
        p.Quality = quality;
        // Muxers that go back to patch their header leave the position short of the size.
        p.CurrentSize = oc && oc->pb ? qMax<qint64>(0, qMax(avio_tell(oc->pb), avio_size(oc->pb))) : 0;
        // Bits per millisecond are kilobits per second: 1000000 bytes over 8000 ms of output give
        // 1000.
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
            // Suspending takes effect here, between two packets; what the last packet set going
            // has been finished by then. The halt test follows at once because a halt also ends
            // the wait.
            control->WaitWhileSuspended();
            if (control->Halted())
                return false;
            const int ret = av_read_frame(ic, pkt);
            if (ret == AVERROR_EOF)
                break;
            if (ret < 0) {
                // A halt interrupts a blocked read, which then returns an error; testing for it
                // first keeps it from being reported as a damaged or unreadable file.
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
            // A packet of an unused stream, or one the guard drops, counts as handled: the chain
            // stops before Decode and the loop goes on.
            const bool ok = !s || !timestamps.Admit(*s, pkt) || Decode(*s, pkt, error);
            av_packet_unref(pkt);
            if (!ok)
                return false;
            ReportProgress(false);
        }
        // Both streams are flushed before the trailer, since their last packets have to be in the
        // file first. The trailer call also writes out what the muxer still held for interleaving.
        for (TOutStream* s : {video.get(), audio.get()})
            if (s && !Flush(*s, error))
                return false;
        timestamps.LogSummary();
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
    // There is a control even when the caller passes none, so the code can ask it about a halt
    // without testing for null.
    m_impl->control = control ? std::move(control) : std::make_shared<TTaskControl>();
    m_impl->events = std::move(events);
    // A floor of 10 ms keeps a zero or negative interval from reporting on every packet.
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
    const TLibraryLogScope logScope(&d.events.Log);
    // A reservation handed in through SetReservation is used as it is; otherwise one is made here
    // for the name in the options.
    if (!d.reservation)
        d.reservation = TOutputReservation::Reserve(d.out.FileName, &m_error);
    bool ok = d.reservation != nullptr;
    if (ok) {
        d.tempName = d.reservation->PartName();
        m_outputFileName = d.reservation->FileName();
        // The reservation's name replaces the requested one, so messages and the comparison after
        // Commit refer to the name actually held.
        d.out.FileName = m_outputFileName;
    }
    // Each step needs the one before it, and the chain stops at the first failure with its text in
    // m_error.
    ok = ok && d.OpenInput(&m_error) && d.OpenOutput(&m_error) && d.Loop(&m_error);
    if (ok) {
        // Closing writes out what is still buffered, so it has to happen before the file gets its
        // final name. It also clears pb, which keeps the destructor from closing it again.
        avio_closep(&d.oc->pb);
        // The finished file appears whole or not at all, and never in place of another.
        if (d.reservation->Commit(&m_error)) {
            // Set only after a successful Commit; until then the destructor releases the
            // reservation.
            d.complete = true;
            m_outputFileName = d.reservation->FileName();
            if (m_outputFileName != d.out.FileName)
                d.Log(TLogLevel::Info,
                      QStringLiteral("%1 was taken meanwhile; the output is %2").arg(d.out.FileName, m_outputFileName));
        } else {
            ok = false;
        }
    }
    // Asked before m_impl is replaced below, because the new Impl gets a fresh control that has
    // never been halted. The text replaces whatever error the interrupted call left.
    if (!ok && d.control->Halted()) {
        m_halted = true;
        m_error = QStringLiteral("Conversion halted");
    }
    if (!ok) {
        // Free everything now so the partial output is gone when Run returns.
        m_impl = std::make_unique<Impl>();
        // The new Impl holds no options, events or reservation from the failed run; only the rule
        // that the control is never null is restored.
        m_impl->control = std::make_shared<TTaskControl>();
    }
    return ok;
}

// Finds faults in the output settings without creating anything; an empty string means none was
// found. The muxer is chosen by the same rule as in OpenOutput, so a format accepted here is
// recognised there too.
QString TTranscoder::CheckOutput(const TOutputOptions& out) {
    if (out.FileName.isEmpty())
        return QStringLiteral("No output file");
    const TTargetSpec* spec = TTargetSpec::Of(out.Target);
    const AVOutputFormat* fmt = av_guess_format(spec                    ? spec->muxer
                                                : out.FileExt.isEmpty() ? nullptr
                                                                        : out.FileExt.toUtf8().constData(),
                                                QFile::encodeName(out.FileName).constData(), nullptr);
    if (!fmt)
        return QStringLiteral("Unknown output format: %1").arg(out.FileExt.isEmpty() ? out.FileName : out.FileExt);
    // A relative file name is resolved against the current directory, so a bare name checks that
    // folder.
    const QFileInfo dir(QFileInfo(out.FileName).absolutePath());
    if (!dir.isDir())
        return QStringLiteral("%1: the folder does not exist").arg(dir.filePath());
    if (!dir.isWritable())
        return QStringLiteral("%1: the folder is not writable").arg(dir.filePath());
    return QString();
}
