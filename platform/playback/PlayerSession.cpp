/*
 * Plays one media file on up to three threads. The demuxer fills a packet queue per stream; the
 * decoders turn packets into pictures for the owner and into sound chunks, which FillAudio mixes
 * for the device while setting the clock that the pictures wait for. A seek raises serial, and
 * work that carries an older one is dropped along the way. OpenInput comes first, then SetUpAudio
 * if a device is to play the sound, then Start.
 */
#include "platform/playback/PlayerSession.h"

#include "platform/media/MediaCommon.h"
#include "platform/playback/PlayerEngine.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>

namespace {

constexpr size_t kMaxQueueBytes = 8 * 1024 * 1024;
constexpr size_t kEnoughPackets = 50;

// Returns an open decoder that the caller frees, or null with error set. A failed allocation
// shares the failure path, since avcodec_free_context accepts a pointer to null.
AVCodecContext* OpenDecoder(AVStream* st, QString& error) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        error =
            QStringLiteral("Unsupported codec: %1").arg(QString::fromUtf8(avcodec_get_name(st->codecpar->codec_id)));
        return nullptr;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    int ret = ctx ? avcodec_parameters_to_context(ctx, st->codecpar) : AVERROR(ENOMEM);
    if (ret >= 0) {
        ctx->pkt_timebase = st->time_base;
        ctx->thread_count = 0;  // automatic, as the ffmpeg tool does
        ret = avcodec_open2(ctx, codec, nullptr);
    }
    if (ret < 0) {
        error = QStringLiteral("Could not open the decoder: %1").arg(AvErrorText(ret));
        avcodec_free_context(&ctx);
        return nullptr;
    }
    return ctx;
}

}  // namespace

TPlayerSession::TPlayerSession() {
    videoQueue.SetOnPop([this] { Wake(); });
    audioQueue.SetOnPop([this] { Wake(); });
}

TPlayerSession::~TPlayerSession() {
    // The threads use the scaler, resampler, decoders and input freed below, so they must have
    // ended first.
    Stop();
    sws_freeContext(sws);
    swr_free(&swr);
    avcodec_free_context(&vdec);
    avcodec_free_context(&adec);
    avformat_close_input(&ic);
}

bool TPlayerSession::OpenInput(const QString& file, QString* error) {
    // Allocated by hand so that the interrupt callback is in place before the open can block. When
    // avformat_open_input fails it frees the context and nulls ic, which leaves the destructor
    // nothing to close.
    ic = avformat_alloc_context();
    ic->interrupt_callback.callback = &TPlayerSession::Interrupt;
    ic->interrupt_callback.opaque = this;
    int ret = avformat_open_input(&ic, QFile::encodeName(file).constData(), nullptr, nullptr);
    if (ret >= 0)
        ret = avformat_find_stream_info(ic, nullptr);
    if (ret < 0) {
        *error = QStringLiteral("%1: %2").arg(file, AvErrorText(ret));
        return false;
    }
    if (!chooseStreams(file, error))
        return false;
    // Timestamps in a file may begin above zero. This offset is taken off in ptsOf and added back
    // in applySeek, so positions count from 0.
    startTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    readFrameDuration();
    return true;
}

bool TPlayerSession::chooseStreams(const QString& file, QString* error) {
    videoIndex = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    audioIndex = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (videoIndex >= 0 && (ic->streams[videoIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        videoIndex = -1;  // cover art of a song is no moving picture
    if (videoIndex < 0 && audioIndex < 0) {
        *error = QStringLiteral("%1: no audio or video stream found.").arg(file);
        return false;
    }
    // A stream whose decoder does not open is given up and the file plays with the other one.
    // Opening fails only when neither is left, with the error of the decoder that failed last.
    QString decoderError;
    if (videoIndex >= 0 && !(vdec = OpenDecoder(ic->streams[videoIndex], decoderError)))
        videoIndex = -1;
    if (audioIndex >= 0 && !(adec = OpenDecoder(ic->streams[audioIndex], decoderError)))
        audioIndex = -1;
    if (videoIndex < 0 && audioIndex < 0) {
        *error = QStringLiteral("%1: %2").arg(file, decoderError);
        return false;
    }
    return true;
}

void TPlayerSession::readFrameDuration() {
    if (videoIndex < 0)
        return;
    const AVRational rate = av_guess_frame_rate(ic, ic->streams[videoIndex], nullptr);
    // A rate of 25/1 gives 40000 µs. The floor of 1000 µs keeps an absurdly high rate from
    // shrinking the tolerances in showVideoFrame to nothing; an unknown rate leaves the initial
    // value.
    if (rate.num > 0 && rate.den > 0)
        frameDuration = std::max<qint64>(1000, av_rescale(1000000, rate.den, rate.num));
}

qint64 TPlayerSession::Duration() const {
    return ic->duration != AV_NOPTS_VALUE ? std::max<int64_t>(ic->duration, 0) : 0;
}

bool TPlayerSession::SetUpAudio(const SDL_AudioSpec& deviceSpec, const QString& file, QString* error) {
    spec = deviceSpec;
    // Samples are 16 bits wide: stereo at 48000 Hz makes 192000 bytes a second, so audioLimit
    // becomes 38400 bytes, and a device buffer of 1024 samples gives a latency of 21333 µs.
    bytesPerSecond = spec.freq * spec.channels * 2;
    audioLimit = size_t(bytesPerSecond / 5);  // 200 ms ahead of the device
    // The device plays one buffer while the callback fills the next.
    deviceLatencyUs = spec.freq > 0 ? qint64(spec.samples) * 1000000 / spec.freq : 0;
    AVChannelLayout inLayout{}, outLayout{};
    // The resampler needs a definite layout, so a stream that does not name its channel order gets
    // the default one for its channel count, taken as at least one.
    if (adec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || adec->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&inLayout, std::max(1, adec->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&inLayout, &adec->ch_layout);
    av_channel_layout_default(&outLayout, spec.channels);
    const int ret = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, spec.freq, &inLayout, adec->sample_fmt,
                                        adec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (ret < 0 || swr_init(swr) < 0) {
        *error = QStringLiteral("%1: could not set up the audio resampler.").arg(file);
        return false;
    }
    return true;
}

void TPlayerSession::Start() {
    // The clock is set before the threads that read it exist. Without video there is no first
    // picture to release a hold, so the clock has to run from the start.
    if (videoIndex >= 0)
        clock.HoldAt(0);  // until the first picture is shown
    else
        clock.Set(0);
    demuxThread = std::thread([this] { DemuxLoop(); });
    if (videoIndex >= 0)
        videoThread = std::thread([this] { VideoLoop(); });
    if (audioIndex >= 0)
        audioThread = std::thread([this] { AudioLoop(); });
}

// Asks the threads to end without waiting for them. abort is set before the notifications, so a
// woken thread finds it; holding audioMutex while notifying keeps the signal from falling between
// a waiter's check and its sleep, where it would be lost.
void TPlayerSession::RequestStop() {
    abort = true;
    videoQueue.Abort();
    audioQueue.Abort();
    {
        std::lock_guard lock(audioMutex);
        audioCv.notify_all();
    }
    Wake();
}

// Can be called again, or on a session that never started, because only joinable threads are
// joined. It must not run on one of the three threads, which would then join itself.
void TPlayerSession::Stop() {
    RequestStop();
    if (demuxThread.joinable())
        demuxThread.join();
    if (videoThread.joinable())
        videoThread.join();
    if (audioThread.joinable())
        audioThread.join();
}

void TPlayerSession::Wake() {
    std::lock_guard lock(wakeMutex);
    wakeCv.notify_all();
}

// FFmpeg polls this during blocking input calls and gives up on a 1, so a slow read does not hold
// up Stop.
int TPlayerSession::Interrupt(void* user) {
    return static_cast<TPlayerSession*>(user)->abort ? 1 : 0;
}

// Queues the call for the owner's thread. The id is copied because the session may be gone by the
// time the call runs; the engine compares it with its current session and ignores a stale one.
void TPlayerSession::postToOwner(void (TPlayerEngine::*call)(quint64)) {
    QPointer<TPlayerEngine> guard(owner);
    const quint64 myId = id;
    QMetaObject::invokeMethod(
        owner,
        [guard, myId, call] {
            if (guard)
                (guard.data()->*call)(myId);
        },
        Qt::QueuedConnection);
}

void TPlayerSession::DemuxLoop() {
    AVPacket* pkt = av_packet_alloc();
    bool eof = false;
    int endSerial = -1;
    int readErrors = 0;
    while (!abort) {
        // Read once, and this same value is later stored as handled. A seek that arrives while
        // applySeek runs therefore still differs and is applied on the next turn.
        const int request = seekRequested;
        if (request != seekHandled) {
            applySeek(request);
            eof = false;
        } else if (eof) {
            waitAtEnd(endSerial);
        } else if (queuesFull()) {
            SleepUntil(1000000, [&] { return SeekPending() || !queuesFull(); });
        } else {
            eof = readPacket(pkt, readErrors);
        }
    }
    av_packet_free(&pkt);
}

void TPlayerSession::applySeek(int request) {
    const qint64 target = seekTarget;
    // The new serial first, so nothing decoded before the seek is shown once it is done.
    const int s = serial + 1;
    serial = s;
    // With ts as both the wanted and the highest position, the demuxer is asked to land at or
    // before the target. The decoders then run forward from there and drop what lies before it.
    const qint64 ts = target + startTime;
    avformat_seek_file(ic, -1, INT64_MIN, ts, ts, 0);
    videoQueue.Flush(s, target);
    audioQueue.Flush(s, target);
    {
        std::lock_guard lock(audioMutex);
        audioChunks.clear();
        audioBytes = 0;
        audioCv.notify_all();
    }
    if (videoIndex >= 0)
        clock.HoldAt(target);  // until the picture at the target is shown
    else
        clock.Set(target);
    // Marked last, when the queues, the chunks and the clock already belong to the new serial.
    seekHandled = request;
    Wake();
}

void TPlayerSession::waitAtEnd(int& endSerial) {
    const int s = serial;
    // endSerial remembers which serial's end was reported, so mediaEnded is posted once for it.
    // After that the sleep ends early only for a seek or for the end of another serial.
    if (endSerial != s && Finished(s)) {
        endSerial = s;
        postToOwner(&TPlayerEngine::mediaEnded);
    }
    SleepUntil(1000000, [&] { return SeekPending() || (endSerial != serial && Finished(serial)); });
}

// A missing stream counts as having enough. With both present, 60 video and 10 audio packets do
// not stop the reading, since the audio could run dry, but more than 8 MiB in the two queues
// together does.
bool TPlayerSession::queuesFull() const {
    const size_t bytes = videoQueue.Bytes() + audioQueue.Bytes();
    const bool enough = (videoIndex < 0 || videoQueue.Count() > kEnoughPackets) &&
                        (audioIndex < 0 || audioQueue.Count() > kEnoughPackets);
    return bytes > kMaxQueueBytes || enough;
}

// Returns true once nothing more is to be read for this serial, after asking each decoder in use
// to drain.
bool TPlayerSession::readPacket(AVPacket* pkt, int& readErrors) {
    const int ret = av_read_frame(ic, pkt);
    if (ret == AVERROR(EAGAIN)) {
        SleepUntil(5000, [&] { return SeekPending(); });
        return false;
    }
    // Errors short of the real end are counted, and a good packet resets the count. The first 99
    // in a row are skipped; the 100th falls through and is treated as the end.
    if (ret < 0 && ret != AVERROR_EOF && !(ic->pb && (avio_feof(ic->pb) || ic->pb->error)) && ++readErrors < 100)
        return false;  // damaged data: the demuxer resynchronises on the next packet
    if (ret < 0) {
        // The end of the file, or one too damaged to go on: let the decoders drain what they have.
        readErrors = 0;
        if (videoIndex >= 0)
            videoQueue.Push(nullptr);
        if (audioIndex >= 0)
            audioQueue.Push(nullptr);
        return true;
    }
    readErrors = 0;
    // The queue owns what it is given, so it gets a clone that shares the data by reference, while
    // pkt is emptied and reused for the next read. Packets of other streams are dropped.
    if (pkt->stream_index == videoIndex)
        videoQueue.Push(av_packet_clone(pkt));
    else if (pkt->stream_index == audioIndex)
        audioQueue.Push(av_packet_clone(pkt));
    av_packet_unref(pkt);
    return false;
}

// Gives microseconds from the start of the file: 90000 in a 1/90000 time base with a startTime of
// 400000 becomes 600000. A missing timestamp gives -1, and one before startTime is negative too;
// the callers treat both as unknown.
qint64 TPlayerSession::ptsOf(const AVFrame* frame, const AVRational& tb) const {
    const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (ts == AV_NOPTS_VALUE)
        return -1;
    return av_rescale_q(ts, tb, AV_TIME_BASE_Q) - startTime;
}

template <typename Handle>
void TPlayerSession::decodeLoop(TPacketQueue& queue, AVCodecContext* dec, std::atomic<int>& done, Handle handle) {
    AVFrame* frame = av_frame_alloc();
    int current = 0;
    qint64 target = 0;
    TPacketQueue::Item item;
    while (!abort && queue.Pop(item)) {
        // Packets of a new serial come from another place in the file, so the decoder must forget
        // its reference frames before the first of them is sent.
        if (item.serial != current) {
            avcodec_flush_buffers(dec);
            current = item.serial;
            target = item.target;
        }
        const bool drain = item.pkt == nullptr;
        int ret = avcodec_send_packet(dec, item.pkt);
        av_packet_free(&item.pkt);
        if (ret < 0 && ret != AVERROR(EAGAIN) && !drain)
            continue;  // a damaged packet: go on with the next one
        for (;;) {
            ret = avcodec_receive_frame(dec, frame);
            if (ret < 0)
                break;
            // A seek can raise serial while older frames are still coming out; those are let go
            // unseen.
            if (current == serial && !abort)
                handle(frame, target, current);
            av_frame_unref(frame);
        }
        if (drain) {
            // Drained (or failed to): the stream has ended for this serial.
            avcodec_flush_buffers(dec);
            // Set only after the remaining frames have gone through handle. FillAudio relies on
            // this order: audioDecoded tells it that no more chunks of this serial will come.
            done = current;
            Wake();
        }
    }
    av_frame_free(&frame);
}

void TPlayerSession::VideoLoop() {
    const AVRational tb = ic->streams[videoIndex]->time_base;
    decodeLoop(videoQueue, vdec, videoDone, [&](AVFrame* frame, qint64 target, int s) {
        // A picture without a usable time counts as due now.
        qint64 pts = ptsOf(frame, tb);
        if (pts < 0)
            pts = clock.Get();
        showVideoFrame(frame, pts, target, s);
    });
}

void TPlayerSession::showVideoFrame(AVFrame* frame, qint64 pts, qint64 target, int s) {
    // Half a frame of tolerance accepts the picture nearest the target: with 40000 µs per frame
    // and a target of 1000000, one at 980000 is shown and one at 960000 is dropped.
    if (pts + frameDuration / 2 < target)
        return;  // before the seek target
    if (SeekPending())
        return;  // a seek is on its way: this picture is from before it
    if (pictureSerial != s) {
        // The first picture at the target: shown at once, paused or not, and the clock starts.
        if (!HasSound()) {
            clock.Set(pts);  // the wall clock starts with the first picture
            videoClockSet = s;
        }
        present(frame, pts, s);
        // Set after present, because FillAudio stays silent until it sees this serial here; the
        // sound then begins with the picture and not before it.
        pictureSerial = s;
        if (serial == s && !SeekPending())
            clock.SetHeld(false);  // a newer seek keeps its own hold
        return;
    }
    if (!waitForPictureTime(pts, s))
        return;
    // At 25 pictures a second this drops one more than 120000 µs late, which saves the scaling and
    // lets the video catch up. Without sound a late picture is still shown.
    if (HasSound() && clock.Get() - pts > 3 * frameDuration)
        return;  // far behind the audio: drop it
    present(frame, pts, s);
}

// Returns true when the clock reaches pts, false when a stop or a seek has made the wait
// pointless. The clock is read afresh on each turn and a sleep lasts at most 100000 µs, since the
// audio callback can move the clock meanwhile. Soundless audio is paced by this too.
bool TPlayerSession::waitForPictureTime(qint64 pts, int s) {
    for (;;) {
        if (abort || serial != s || SeekPending())
            return false;
        if (paused) {
            SleepUntil(1000000, [&] { return !paused || serial != s || SeekPending(); });
            continue;
        }
        const qint64 diff = pts - clock.Get();
        if (diff <= 0)
            return true;
        SleepUntil(std::min<qint64>(diff, 100000), [&] { return paused || serial != s || SeekPending(); });
    }
}

QSize TPlayerSession::pictureSize(const AVFrame* frame) const {
    int w = displayWidth, h = displayHeight;
    if (w <= 0 || h <= 0) {
        w = frame->width;
        h = frame->height;
    }
    if (w <= 0 || h <= 0 || frame->width <= 0 || frame->height <= 0)
        return {};
    // The picture keeps its display aspect ratio (its sample aspect ratio applied) and fits the
    // surface; the surface fills the rest with black bands.
    AVRational sar = av_guess_sample_aspect_ratio(ic, ic->streams[videoIndex], const_cast<AVFrame*>(frame));
    if (sar.num <= 0 || sar.den <= 0)
        sar = AVRational{1, 1};
    // A 720x576 frame with a sample aspect of 16:15 has an aspect of 768/576 = 1.333. On a
    // 1920x1080 surface the height limits it and w becomes 1440; on 600x800 the width does and h
    // becomes 450. The minimum of 1 keeps a very thin picture from an empty size, which present
    // would skip.
    const double aspect = double(frame->width) * sar.num / (double(frame->height) * sar.den);
    if (double(w) / h > aspect)
        w = std::max(1, int(std::lround(h * aspect)));
    else
        h = std::max(1, int(std::lround(w / aspect)));
    return {w, h};
}

void TPlayerSession::present(AVFrame* frame, qint64 pts, int s) {
    const QSize size = pictureSize(frame);
    if (size.isEmpty())
        return;
    const int w = size.width(), h = size.height();
    sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_RGB32,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws)
        return;
    // The back image is filled without the lock, since painting reads only the front one. The lock
    // covers just the swap, so a painter finds a whole picture with its own pts and serial.
    QImage& back = images[1 - front];
    if (back.width() != w || back.height() != h)
        back = QImage(w, h, QImage::Format_RGB32);
    uint8_t* dst[4] = {back.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(back.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    {
        std::lock_guard lock(frameMutex);
        front = 1 - front;
        hasFrame = true;
        framePts = pts;
        frameSerial = s;
    }
    // At most one delivery is queued at a time. Until deliverFrame clears the flag, newer pictures
    // only replace the image, so a busy main thread does not gather a backlog.
    if (!framePending.exchange(true))
        postToOwner(&TPlayerEngine::deliverFrame);
}

void TPlayerSession::AudioLoop() {
    const AVRational tb = ic->streams[audioIndex]->time_base;
    decodeLoop(audioQueue, adec, audioDecoded,
               [&](AVFrame* frame, qint64 target, int s) { queueAudioFrame(frame, ptsOf(frame, tb), target, s); });
}

void TPlayerSession::LoseSound() {
    {
        std::lock_guard lock(audioMutex);
        // Changed under audioMutex so that a decoder waiting in queueAudioFrame wakes, sees it and
        // drops its chunk instead of filling a buffer that nobody empties.
        soundless = true;
        audioChunks.clear();
        audioBytes = 0;
        audioCv.notify_all();
    }
    Wake();
}

void TPlayerSession::queueAudioFrame(AVFrame* frame, qint64 pts, qint64 target, int s) {
    if (soundless) {
        // Nothing hears it: wait for its time, so a file without a picture still lasts as long as it
        // plays, and drop it.
        if (pts >= target)
            waitForPictureTime(pts, s);
        return;
    }
    const int outRate = spec.freq;
    const int bytesPerSample = 2 * spec.channels;
    // 1024 samples from 44100 to 48000 Hz round up to 1115; the 256 extra leave room for samples
    // the resampler held back earlier.
    const int maxOut = int(av_rescale_rnd(frame->nb_samples, outRate, frame->sample_rate, AV_ROUND_UP)) + 256;
    AudioChunk chunk;
    chunk.data.resize(size_t(maxOut) * bytesPerSample);
    uint8_t* out[1] = {chunk.data.data()};
    const int n = swr_convert(swr, out, maxOut, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n <= 0)
        return;
    chunk.data.resize(size_t(n) * bytesPerSample);
    // Unknown times share one value: such a chunk is not trimmed to the target, and mixChunks does
    // not set the clock from it.
    if (pts < 0)
        pts = -1;
    chunk.pts = pts;
    chunk.serial = s;
    // The cut falls on whole samples because bytesPerSample is multiplied in last: 10000 µs at
    // 48000 Hz stereo is 480 samples, or 1920 bytes. Cutting inside a sample would garble the rest
    // of the chunk.
    if (pts >= 0 && pts < target) {
        // Drop the samples that lie before the seek target.
        const qint64 skip = (target - pts) * outRate / 1000000 * bytesPerSample;
        if (skip >= qint64(chunk.data.size()))
            return;
        chunk.data.erase(chunk.data.begin(), chunk.data.begin() + skip);
        chunk.pts = target;
    }
    std::unique_lock lock(audioMutex);
    // The limit is tested before adding, so the buffer may pass it by one chunk. Waiting here
    // holds back the decoder, and its packet queue then fills and can pause the demuxer.
    audioCv.wait(lock, [&] { return abort || serial != s || soundless || audioBytes < audioLimit; });
    if (abort || serial != s || soundless)
        return;
    audioBytes += chunk.data.size();
    audioChunks.push_back(std::move(chunk));
}

void TPlayerSession::FillAudio(Uint8* stream, int len) {
    // Zeros are silence, and the mixer adds onto them; whatever is not filled below stays silent.
    std::memset(stream, 0, size_t(len));
    const int s = serial;
    // videoDone lets the sound begin when the video ended for this serial without a picture, as
    // after a seek past its last frame.
    if (HoldsForPicture() && pictureSerial != s && videoDone != s)
        return;  // silence until the first picture is shown
    std::unique_lock lock(audioMutex);
    mixChunks(stream, len, s);
    // The decoder is drained and its last chunk used up, so the sound has ended for this serial.
    // The lock is released around Wake so that audioMutex and wakeMutex are not held together.
    if (audioChunks.empty() && audioDecoded == s && audioDone != s) {
        audioDone = s;
        lock.unlock();
        Wake();
        lock.lock();
    }
    audioCv.notify_all();
}

// Expects audioMutex to be held. A chunk used in part stays at the front, and its offset marks
// where the next call goes on.
void TPlayerSession::mixChunks(Uint8* stream, int len, int s) {
    int written = 0;
    bool clockSet = false;
    while (written < len && !audioChunks.empty()) {
        AudioChunk& c = audioChunks.front();
        if (c.serial != s) {
            audioBytes -= c.data.size() - c.offset;
            audioChunks.pop_front();
            continue;
        }
        // Set once per call, from the first chunk with a known time. With pts 2000000, offset
        // 19200, nothing written yet, 192000 bytes a second and a latency of 21333, the clock
        // becomes 2078667.
        if (!clockSet && c.pts >= 0 && bytesPerSecond > 0) {
            // These bytes are heard once the device has played what it already holds.
            clock.Set(c.pts + qint64(c.offset) * 1000000 / bytesPerSecond - qint64(written) * 1000000 / bytesPerSecond -
                      deviceLatencyUs);
            clockSet = true;
        }
        const int n = std::min<int>(len - written, int(c.data.size() - c.offset));
        // Muted sound is still used up, so the clock and the end of the stream come as usual.
        if (!mute)
            SDL_MixAudioFormat(stream + written, c.data.data() + c.offset, AUDIO_S16SYS, Uint32(n), volume);
        written += n;
        c.offset += size_t(n);
        audioBytes -= size_t(n);
        if (c.offset >= c.data.size())
            audioChunks.pop_front();
    }
}
