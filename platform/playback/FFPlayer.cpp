#include "platform/playback/FFPlayer.h"

#include "platform/media/MediaCommon.h"
#include "platform/playback/PlayerSound.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

qint64 NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count();
}

// The master clock: a pts that runs on with wall time from the moment it was last set. It stands
// still while paused and while held (after a start or a seek, until the first picture is shown).
class TPlayClock {
public:
    qint64 Get() const {
        std::lock_guard lock(m_mutex);
        return stopped() ? m_base : m_base + (NowUs() - m_at);
    }
    void Set(qint64 pts) {
        std::lock_guard lock(m_mutex);
        m_base = pts;
        m_at = NowUs();
    }
    void SetPaused(bool paused) {
        std::lock_guard lock(m_mutex);
        change(m_paused, paused);
    }
    void SetHeld(bool held) {
        std::lock_guard lock(m_mutex);
        change(m_held, held);
    }
    // Set and held in one step, so the held value is exactly pts.
    void HoldAt(qint64 pts) {
        std::lock_guard lock(m_mutex);
        m_base = pts;
        m_at = NowUs();
        m_held = true;
    }

private:
    bool stopped() const { return m_paused || m_held; }
    void change(bool& flag, bool on) {
        if (flag == on)
            return;
        const bool wasStopped = stopped();
        flag = on;
        if (!wasStopped && stopped())
            m_base += NowUs() - m_at;
        m_at = NowUs();
    }

    mutable std::mutex m_mutex;
    qint64 m_base = 0;
    qint64 m_at = NowUs();
    bool m_paused = false;
    bool m_held = false;
};

// Packets between the demuxer and one decoder. A null packet asks the decoder to drain. Each seek
// starts a new serial; a decoder that sees a new serial flushes and drops what lies before target.
class TPacketQueue {
public:
    struct Item {
        AVPacket* pkt = nullptr;
        int serial = 0;
        qint64 target = 0;
    };

    ~TPacketQueue() { clear(); }

    // Called after each pop, so the demuxer waiting for room hears of it.
    void SetOnPop(std::function<void()> fn) { m_onPop = std::move(fn); }

    void Push(AVPacket* pkt) {
        std::lock_guard lock(m_mutex);
        m_items.push_back({pkt, m_serial, m_target});
        if (pkt)
            m_bytes += pkt->size;
        m_cv.notify_all();
    }
    // Blocks until an item arrives; false once aborted.
    bool Pop(Item& out) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_abort || !m_items.empty(); });
        if (m_abort)
            return false;
        out = m_items.front();
        m_items.pop_front();
        if (out.pkt)
            m_bytes -= out.pkt->size;
        lock.unlock();
        if (m_onPop)
            m_onPop();
        return true;
    }
    void Flush(int serial, qint64 target) {
        std::lock_guard lock(m_mutex);
        clear();
        m_serial = serial;
        m_target = target;
    }
    void Abort() {
        std::lock_guard lock(m_mutex);
        m_abort = true;
        m_cv.notify_all();
    }
    size_t Count() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }
    size_t Bytes() const {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }

private:
    void clear() {
        for (auto& it : m_items) av_packet_free(&it.pkt);
        m_items.clear();
        m_bytes = 0;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item> m_items;
    size_t m_bytes = 0;
    int m_serial = 0;
    qint64 m_target = 0;
    bool m_abort = false;
    std::function<void()> m_onPop;
};

struct TAudioChunk {
    std::vector<uint8_t> data;
    size_t offset = 0;
    qint64 pts = 0;  // of data[0]
    int serial = 0;
};

constexpr size_t kMaxQueueBytes = 8 * 1024 * 1024;
constexpr size_t kEnoughPackets = 50;

}  // namespace

struct TPlayerSession {
    quint64 id = 0;
    TFFPlayer* owner = nullptr;
    AVFormatContext* ic = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    AVCodecContext* vdec = nullptr;
    AVCodecContext* adec = nullptr;
    qint64 startTime = 0;
    qint64 frameDuration = 40000;

    std::atomic<bool> abort{false};
    std::atomic<bool> paused{false};
    std::atomic<int> serial{0};
    // Seeks asked for by the main thread and seeks done by the demuxer; they differ while one is pending.
    std::atomic<int> seekRequested{0};
    std::atomic<int> seekHandled{0};
    std::atomic<qint64> seekTarget{0};
    // The serial for which each decoder has delivered its last frame (-1: not yet).
    std::atomic<int> videoDone{-1};
    std::atomic<int> audioDecoded{-1};
    std::atomic<int> audioDone{-1};
    std::atomic<int> videoClockSet{-1};
    // The serial whose first picture has been shown; until then the clock holds and, with sound, the
    // sound waits.
    std::atomic<int> pictureSerial{-1};
    TPlayClock clock;

    TPacketQueue videoQueue;
    TPacketQueue audioQueue;

    // The threads sleep on wakeCv until something they wait for changes (room in a queue, a seek,
    // pause or resume, the end of a stream, the stop), so a paused or idle player does not poll.
    std::mutex wakeMutex;
    std::condition_variable wakeCv;

    // Audio between the decoder and the device's callback.
    SDL_AudioSpec spec{};
    int bytesPerSecond = 0;
    qint64 deviceLatencyUs = 0;  // what the device holds before the bytes handed to it are heard
    std::mutex audioMutex;
    std::condition_variable audioCv;
    std::deque<TAudioChunk> audioChunks;
    size_t audioBytes = 0;
    size_t audioLimit = 0;
    std::atomic<int> volume{SDL_MIX_MAXVOLUME};
    std::atomic<bool> mute{false};
    SwrContext* swr = nullptr;

    // Pictures: the video thread scales into back, then swaps it with front under frameMutex.
    SwsContext* sws = nullptr;
    std::atomic<int> displayWidth{0};
    std::atomic<int> displayHeight{0};
    std::mutex frameMutex;
    QImage images[2];
    int front = 0;
    bool hasFrame = false;
    std::atomic<bool> framePending{false};
    qint64 framePts = 0;  // of front, under frameMutex
    int frameSerial = 0;

    std::thread demuxThread;
    std::thread videoThread;
    std::thread audioThread;

    TPlayerSession() {
        videoQueue.SetOnPop([this] { Wake(); });
        audioQueue.SetOnPop([this] { Wake(); });
    }

    ~TPlayerSession() {
        Stop();
        sws_freeContext(sws);
        swr_free(&swr);
        avcodec_free_context(&vdec);
        avcodec_free_context(&adec);
        avformat_close_input(&ic);
    }

    // Tells every thread to end; does not wait.
    void RequestStop() {
        abort = true;
        videoQueue.Abort();
        audioQueue.Abort();
        {
            std::lock_guard lock(audioMutex);
            audioCv.notify_all();
        }
        Wake();
    }

    void Stop() {
        RequestStop();
        if (demuxThread.joinable())
            demuxThread.join();
        if (videoThread.joinable())
            videoThread.join();
        if (audioThread.joinable())
            audioThread.join();
    }

    void Wake() {
        std::lock_guard lock(wakeMutex);
        wakeCv.notify_all();
    }

    // Sleeps until done() holds, the session stops, or at most maxUs; the bound is only a safety net.
    template <typename Done>
    void SleepUntil(qint64 maxUs, Done done) {
        std::unique_lock lock(wakeMutex);
        wakeCv.wait_for(lock, std::chrono::microseconds(std::max<qint64>(maxUs, 1)),
                        [&] { return abort.load() || done(); });
    }

    bool SeekPending() const { return seekRequested != seekHandled; }

    bool Finished(int s) const { return (videoIndex < 0 || videoDone == s) && (audioIndex < 0 || audioDone == s); }

    // With both streams the sound waits for the first picture after a start or a seek, so the clock
    // does not run away while the video decodes its way from the key frame to the target.
    bool HoldsForPicture() const { return videoIndex >= 0 && audioIndex >= 0; }

    void DemuxLoop() {
        AVPacket* pkt = av_packet_alloc();
        bool eof = false;
        int endSerial = -1;
        int readErrors = 0;
        while (!abort) {
            const int request = seekRequested;
            if (request != seekHandled) {
                const qint64 target = seekTarget;
                // The new serial first, so nothing decoded before the seek is shown once it is done.
                const int s = serial + 1;
                serial = s;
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
                eof = false;
                seekHandled = request;
                Wake();
                continue;
            }
            if (eof) {
                const int s = serial;
                if (endSerial != s && Finished(s)) {
                    endSerial = s;
                    const quint64 myId = id;
                    QPointer<TFFPlayer> guard(owner);
                    QMetaObject::invokeMethod(
                        owner,
                        [guard, myId] {
                            if (guard)
                                guard->mediaEnded(myId);
                        },
                        Qt::QueuedConnection);
                }
                SleepUntil(1000000, [&] { return SeekPending() || (endSerial != serial && Finished(serial)); });
                continue;
            }
            auto full = [&] {
                const size_t bytes = videoQueue.Bytes() + audioQueue.Bytes();
                const bool enough = (videoIndex < 0 || videoQueue.Count() > kEnoughPackets) &&
                                    (audioIndex < 0 || audioQueue.Count() > kEnoughPackets);
                return bytes > kMaxQueueBytes || enough;
            };
            if (full()) {
                SleepUntil(1000000, [&] { return SeekPending() || !full(); });
                continue;
            }
            const int ret = av_read_frame(ic, pkt);
            if (ret == AVERROR(EAGAIN)) {
                SleepUntil(5000, [&] { return SeekPending(); });
                continue;
            }
            if (ret < 0 && ret != AVERROR_EOF && !(ic->pb && (avio_feof(ic->pb) || ic->pb->error)) &&
                ++readErrors < 100) {
                continue;  // damaged data: the demuxer resynchronises on the next packet
            }
            if (ret < 0) {
                // The end of the file, or one too damaged to go on: let the decoders drain what they have.
                eof = true;
                readErrors = 0;
                if (videoIndex >= 0)
                    videoQueue.Push(nullptr);
                if (audioIndex >= 0)
                    audioQueue.Push(nullptr);
                continue;
            }
            readErrors = 0;
            if (pkt->stream_index == videoIndex)
                videoQueue.Push(av_packet_clone(pkt));
            else if (pkt->stream_index == audioIndex)
                audioQueue.Push(av_packet_clone(pkt));
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }

    qint64 FramePts(const AVFrame* frame, AVRational tb) const {
        const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        if (ts == AV_NOPTS_VALUE)
            return -1;
        return av_rescale_q(ts, tb, AV_TIME_BASE_Q) - startTime;
    }

    // Decodes one stream: handle is called for each frame of the current serial; done marks the drain.
    template <typename Handle>
    void DecodeLoop(TPacketQueue& queue, AVCodecContext* dec, std::atomic<int>& done, Handle handle) {
        AVFrame* frame = av_frame_alloc();
        int current = 0;
        qint64 target = 0;
        TPacketQueue::Item item;
        while (!abort && queue.Pop(item)) {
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
                if (current == serial && !abort)
                    handle(frame, target, current);
                av_frame_unref(frame);
            }
            if (drain) {
                // Drained (or failed to): the stream has ended for this serial.
                avcodec_flush_buffers(dec);
                done = current;
                Wake();
            }
        }
        av_frame_free(&frame);
    }

    void VideoLoop() {
        const AVRational tb = ic->streams[videoIndex]->time_base;
        DecodeLoop(videoQueue, vdec, videoDone, [&](AVFrame* frame, qint64 target, int s) {
            qint64 pts = FramePts(frame, tb);
            if (pts < 0)
                pts = clock.Get();
            if (pts + frameDuration / 2 < target)
                return;  // before the seek target
            if (SeekPending())
                return;  // a seek is on its way: this picture is from before it
            if (pictureSerial != s) {
                // The first picture at the target: shown at once, paused or not, and the clock starts.
                if (audioIndex < 0) {
                    clock.Set(pts);  // the wall clock starts with the first picture
                    videoClockSet = s;
                }
                Present(frame, pts, s);
                pictureSerial = s;
                if (serial == s && !SeekPending())
                    clock.SetHeld(false);  // a newer seek keeps its own hold
                return;
            }
            // Wait for the picture's time on the master clock.
            for (;;) {
                if (abort || serial != s || SeekPending())
                    return;
                if (paused) {
                    SleepUntil(1000000, [&] { return !paused || serial != s || SeekPending(); });
                    continue;
                }
                const qint64 diff = pts - clock.Get();
                if (diff <= 0)
                    break;
                SleepUntil(std::min<qint64>(diff, 100000), [&] { return paused || serial != s || SeekPending(); });
            }
            if (audioIndex >= 0 && clock.Get() - pts > 3 * frameDuration)
                return;  // far behind the audio: drop it
            Present(frame, pts, s);
        });
    }

    void Present(AVFrame* frame, qint64 pts, int s) {
        int w = displayWidth, h = displayHeight;
        if (w <= 0 || h <= 0) {
            w = frame->width;
            h = frame->height;
        }
        if (w <= 0 || h <= 0)
            return;
        sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                                   AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws)
            return;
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
        if (!framePending.exchange(true)) {
            QPointer<TFFPlayer> guard(owner);
            const quint64 myId = id;
            QMetaObject::invokeMethod(
                owner,
                [guard, myId] {
                    if (guard)
                        guard->deliverFrame(myId);
                },
                Qt::QueuedConnection);
        }
    }

    void AudioLoop() {
        const AVRational tb = ic->streams[audioIndex]->time_base;
        const int outRate = spec.freq;
        const int outChannels = spec.channels;
        const int bytesPerSample = 2 * outChannels;
        DecodeLoop(audioQueue, adec, audioDecoded, [&](AVFrame* frame, qint64 target, int s) {
            qint64 pts = FramePts(frame, tb);
            const int maxOut = int(av_rescale_rnd(frame->nb_samples, outRate, frame->sample_rate, AV_ROUND_UP)) + 256;
            TAudioChunk chunk;
            chunk.data.resize(size_t(maxOut) * bytesPerSample);
            uint8_t* out[1] = {chunk.data.data()};
            const int n =
                swr_convert(swr, out, maxOut, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            if (n <= 0)
                return;
            chunk.data.resize(size_t(n) * bytesPerSample);
            if (pts < 0)
                pts = -1;
            chunk.pts = pts;
            chunk.serial = s;
            if (pts >= 0 && pts < target) {
                // Drop the samples that lie before the seek target.
                const qint64 skip = (target - pts) * outRate / 1000000 * bytesPerSample;
                if (skip >= qint64(chunk.data.size()))
                    return;
                chunk.data.erase(chunk.data.begin(), chunk.data.begin() + skip);
                chunk.pts = target;
            }
            std::unique_lock lock(audioMutex);
            audioCv.wait(lock, [&] { return abort || serial != s || audioBytes < audioLimit; });
            if (abort || serial != s)
                return;
            audioBytes += chunk.data.size();
            audioChunks.push_back(std::move(chunk));
        });
    }

    // Runs on the device's thread.
    void FillAudio(Uint8* stream, int len) {
        std::memset(stream, 0, size_t(len));
        const int s = serial;
        if (HoldsForPicture() && pictureSerial != s && videoDone != s)
            return;  // silence until the first picture is shown
        std::unique_lock lock(audioMutex);
        int written = 0;
        bool clockSet = false;
        while (written < len && !audioChunks.empty()) {
            TAudioChunk& c = audioChunks.front();
            if (c.serial != s) {
                audioBytes -= c.data.size() - c.offset;
                audioChunks.pop_front();
                continue;
            }
            if (!clockSet && c.pts >= 0 && bytesPerSecond > 0) {
                // These bytes are heard once the device has played what it already holds.
                clock.Set(c.pts + qint64(c.offset) * 1000000 / bytesPerSecond -
                          qint64(written) * 1000000 / bytesPerSecond - deviceLatencyUs);
                clockSet = true;
            }
            const int n = std::min<int>(len - written, int(c.data.size() - c.offset));
            if (!mute)
                SDL_MixAudioFormat(stream + written, c.data.data() + c.offset, AUDIO_S16SYS, Uint32(n), volume);
            written += n;
            c.offset += size_t(n);
            audioBytes -= size_t(n);
            if (c.offset >= c.data.size())
                audioChunks.pop_front();
        }
        if (audioChunks.empty() && audioDecoded == s && audioDone != s) {
            audioDone = s;
            lock.unlock();
            Wake();
            lock.lock();
        }
        audioCv.notify_all();
    }

    static int Interrupt(void* user) { return static_cast<TPlayerSession*>(user)->abort ? 1 : 0; }
};

// The sound device, kept open across files of one format, so a stop or a file switch neither closes
// nor reopens it. While nothing plays or the player is paused, the main thread holds the device's
// lock: SDL's device thread then sleeps instead of writing silence a few dozen times a second.
struct TAudioOutput {
    SDL_AudioDeviceID device = 0;
    SDL_AudioSpec spec{};
    int wantedFreq = 0;
    TPlayerSession* session = nullptr;  // changed only under the device's lock
    bool locked = false;                // the main thread holds the device's lock

    static void Callback(void* user, Uint8* stream, int len) {
        auto* out = static_cast<TAudioOutput*>(user);
        if (out->session)
            out->session->FillAudio(stream, len);
        else
            std::memset(stream, 0, size_t(len));
    }

    // Opens the device for freq unless it is open for it already. False with SDL's reason.
    bool Open(int freq, QString* error) {
        if (device && wantedFreq == freq)
            return true;
        Close();
        SDL_AudioSpec want{};
        want.freq = freq;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &TAudioOutput::Callback;
        want.userdata = this;
        device = SDL_OpenAudioDevice(nullptr, 0, &want, &spec,
                                     SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (!device) {
            if (error)
                *error = QStringLiteral("Could not initialize SDL: ") + QString::fromUtf8(SDL_GetError());
            return false;
        }
        wantedFreq = freq;
        spec.channels = std::clamp<Uint8>(spec.channels, 1, 8);
        Rest();
        return true;
    }

    // Silent and asleep.
    void Rest() {
        if (!device)
            return;
        SDL_PauseAudioDevice(device, 1);
        if (!locked) {
            SDL_LockAudioDevice(device);
            locked = true;
        }
    }

    void Run() {
        if (!device)
            return;
        if (locked) {
            SDL_UnlockAudioDevice(device);
            locked = false;
        }
        SDL_PauseAudioDevice(device, 0);
    }

    void Attach(TPlayerSession* s) {
        if (!device)
            return;
        if (!locked)
            SDL_LockAudioDevice(device);  // waits for a callback under way
        session = s;
        if (!locked)
            SDL_UnlockAudioDevice(device);
    }

    void Close() {
        if (!device)
            return;
        if (locked) {
            SDL_UnlockAudioDevice(device);
            locked = false;
        }
        SDL_CloseAudioDevice(device);  // returns once the callback has left
        device = 0;
        session = nullptr;
        wantedFreq = 0;
    }
};

// Sessions end on threads of their own: joining the decoders and freeing the codecs does not hold up
// the window.
struct TSessionReaper {
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Job> jobs;

    void Reap(std::unique_ptr<TPlayerSession> s) {
        Prune();
        s->RequestStop();
        auto done = std::make_shared<std::atomic<bool>>(false);
        TPlayerSession* raw = s.release();
        jobs.push_back({std::thread([raw, done] {
                            delete raw;
                            *done = true;
                        }),
                        done});
    }
    void Prune() {
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (*it->done) {
                it->thread.join();
                it = jobs.erase(it);
            } else {
                ++it;
            }
        }
    }
    void JoinAll() {
        for (Job& j : jobs) j.thread.join();
        jobs.clear();
    }
};

TFFPlayer::TFFPlayer(QObject* parent)
    : QObject(parent), m_audio(std::make_unique<TAudioOutput>()), m_reaper(std::make_unique<TSessionReaper>()) {
    m_positionTimer.setInterval(40);
    connect(&m_positionTimer, &QTimer::timeout, this, &TFFPlayer::positionTick);
    // A device left idle this long is given back to the system.
    m_audioIdleTimer.setSingleShot(true);
    m_audioIdleTimer.setInterval(10000);
    connect(&m_audioIdleTimer, &QTimer::timeout, this, [this] {
        if (!m_session)
            m_audio->Close();
    });
}

TFFPlayer::~TFFPlayer() {
    // The surface may already be gone (it is often destroyed first); nothing is left to repaint.
    m_surface = nullptr;
    closeSession();
    m_reaper->JoinAll();
    m_audio->Close();
}

bool TFFPlayer::LoadLibraries(const QString& folder) {
    Q_UNUSED(folder);  // the system's libraries are linked in
    return true;
}

bool TFFPlayer::HasVideo() const {
    return m_session && m_session->videoIndex >= 0;
}
bool TFFPlayer::HasAudio() const {
    return m_session && m_session->audioIndex >= 0;
}

static AVCodecContext* OpenDecoder(AVStream* st, QString& error) {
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

bool TFFPlayer::OpenAndPlay(const QString& file, TVideoSurface* surface) {
    closeSession();
    m_errorText.clear();
    m_surface = surface;
    m_paused = false;
    m_duration = 0;
    m_lastPosition = 0;
    m_reportedPosition = -1;

    auto s = std::make_unique<TPlayerSession>();
    s->id = ++m_sessionId;
    s->owner = this;
    s->volume = m_volume;
    s->mute = m_mute;

    s->ic = avformat_alloc_context();
    s->ic->interrupt_callback.callback = &TPlayerSession::Interrupt;
    s->ic->interrupt_callback.opaque = s.get();
    int ret = avformat_open_input(&s->ic, QFile::encodeName(file).constData(), nullptr, nullptr);
    if (ret < 0) {
        m_errorText = QStringLiteral("%1: %2").arg(file, AvErrorText(ret));
        return false;
    }
    ret = avformat_find_stream_info(s->ic, nullptr);
    if (ret < 0) {
        m_errorText = QStringLiteral("%1: %2").arg(file, AvErrorText(ret));
        return false;
    }
    s->videoIndex = av_find_best_stream(s->ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    s->audioIndex = av_find_best_stream(s->ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (s->videoIndex >= 0 && (s->ic->streams[s->videoIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        s->videoIndex = -1;  // cover art of a song is no moving picture
    if (s->videoIndex < 0 && s->audioIndex < 0) {
        m_errorText = QStringLiteral("%1: no audio or video stream found.").arg(file);
        return false;
    }
    QString decoderError;
    if (s->videoIndex >= 0 && !(s->vdec = OpenDecoder(s->ic->streams[s->videoIndex], decoderError)))
        s->videoIndex = -1;
    if (s->audioIndex >= 0 && !(s->adec = OpenDecoder(s->ic->streams[s->audioIndex], decoderError)))
        s->audioIndex = -1;
    if (s->videoIndex < 0 && s->audioIndex < 0) {
        m_errorText = QStringLiteral("%1: %2").arg(file, decoderError);
        return false;
    }
    s->startTime = s->ic->start_time != AV_NOPTS_VALUE ? s->ic->start_time : 0;
    const qint64 duration = s->ic->duration != AV_NOPTS_VALUE ? std::max<int64_t>(s->ic->duration, 0) : 0;
    if (s->videoIndex >= 0) {
        const AVRational rate = av_guess_frame_rate(s->ic, s->ic->streams[s->videoIndex], nullptr);
        if (rate.num > 0 && rate.den > 0)
            s->frameDuration = std::max<qint64>(1000, av_rescale(1000000, rate.den, rate.num));
    }

    if (s->audioIndex >= 0) {
        QString sdlError;
        if (!PlayerInitAudio(&sdlError) || !m_audio->Open(std::clamp(s->adec->sample_rate, 8000, 192000), &sdlError)) {
            m_errorText = sdlError;
            return false;
        }
        s->spec = m_audio->spec;
        s->bytesPerSecond = s->spec.freq * s->spec.channels * 2;
        s->audioLimit = size_t(s->bytesPerSecond / 5);  // 200 ms ahead of the device
        // The device plays one buffer while the callback fills the next.
        s->deviceLatencyUs = s->spec.freq > 0 ? qint64(s->spec.samples) * 1000000 / s->spec.freq : 0;
        AVChannelLayout inLayout{}, outLayout{};
        if (s->adec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || s->adec->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&inLayout, std::max(1, s->adec->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&inLayout, &s->adec->ch_layout);
        av_channel_layout_default(&outLayout, s->spec.channels);
        ret = swr_alloc_set_opts2(&s->swr, &outLayout, AV_SAMPLE_FMT_S16, s->spec.freq, &inLayout, s->adec->sample_fmt,
                                  s->adec->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (ret < 0 || swr_init(s->swr) < 0) {
            m_errorText = QStringLiteral("%1: could not set up the audio resampler.").arg(file);
            return false;
        }
    }

    int frameWidth = s->vdec ? s->vdec->width : 0;
    int frameHeight = s->vdec ? s->vdec->height : 0;
    int screenWidth = frameWidth, screenHeight = frameHeight;
    if (surface) {
        m_lastSurfaceSize = surface->SurfaceSize();
        screenWidth = m_lastSurfaceSize.width();
        screenHeight = m_lastSurfaceSize.height();
    }
    // Only a file that opened becomes the playing file.
    m_playingFile = file;
    m_duration = duration;
    m_session = std::move(s);
    emit OnFileOpen(m_duration, frameWidth, frameHeight, screenWidth, screenHeight);
    if (!m_session)
        return false;  // the handler halted the player
    TPlayerSession* ps = m_session.get();
    ps->displayWidth = screenWidth;
    ps->displayHeight = screenHeight;

    if (ps->videoIndex >= 0)
        ps->clock.HoldAt(0);  // until the first picture is shown
    else
        ps->clock.Set(0);
    ps->demuxThread = std::thread([ps] { ps->DemuxLoop(); });
    if (ps->videoIndex >= 0)
        ps->videoThread = std::thread([ps] { ps->VideoLoop(); });
    if (ps->audioIndex >= 0) {
        ps->audioThread = std::thread([ps] { ps->AudioLoop(); });
        m_audioIdleTimer.stop();
        m_audio->Attach(ps);
        m_audio->Run();
    }
    m_positionTimer.start();
    emit OnState(psPlay);
    return true;
}

void TFFPlayer::closeSession() {
    m_positionTimer.stop();
    if (!m_session)
        return;
    m_lastPosition = LastPosition();
    // The device stays open for the next file; it only stops calling into this session.
    m_audio->Attach(nullptr);
    m_audio->Rest();
    if (m_audio->device)
        m_audioIdleTimer.start();
    m_reaper->Reap(std::move(m_session));
    m_paused = false;
    if (m_surface)
        m_surface->FrameReady();  // repaint without the picture
}

void TFFPlayer::Halt() {
    if (!m_session)
        return;
    closeSession();
    emit OnState(psStop);
}

void TFFPlayer::TogglePause() {
    if (!m_session)
        return;
    m_paused = !m_paused;
    m_session->paused = m_paused;
    m_session->clock.SetPaused(m_paused);
    if (m_session->audioIndex >= 0) {
        if (m_paused)
            m_audio->Rest();
        else
            m_audio->Run();
    }
    m_session->Wake();
    // Nothing moves while paused, so nothing needs to be polled.
    if (m_paused)
        m_positionTimer.stop();
    else
        m_positionTimer.start();
    emit OnState(m_paused ? psPause : psResume);
}

void TFFPlayer::SeekTo(qint64 pts) {
    if (!m_session)
        return;
    pts = std::max<qint64>(pts, 0);
    if (m_duration > 0)
        pts = std::min(pts, m_duration);
    m_session->seekTarget = pts;
    ++m_session->seekRequested;
    if (m_session->videoIndex >= 0)
        m_session->clock.HoldAt(pts);
    else
        m_session->clock.Set(pts);
    m_session->Wake();
    m_lastPosition = pts;
    if (m_paused) {
        // The position timer rests while paused; the new position is reported at once, and the
        // picture there follows from the video thread.
        m_reportedPosition = pts;
        emit OnPosition(pts);
    }
}

quint32 TFFPlayer::AudioDevice() const {
    return m_audio->device;
}

void TFFPlayer::SetAudioVolume(int volume) {
    m_volume = std::clamp(volume, 0, SDL_MIX_MAXVOLUME);
    if (m_session)
        m_session->volume = m_volume;
}

void TFFPlayer::SetMute(bool mute) {
    m_mute = mute;
    if (m_session)
        m_session->mute = mute;
}

void TFFPlayer::SurfaceGone(TVideoSurface* surface) {
    if (m_surface == surface)
        m_surface = nullptr;
}

bool TFFPlayer::HasFrame() const {
    if (!m_session)
        return false;
    std::lock_guard lock(m_session->frameMutex);
    return m_session->hasFrame;
}

void TFFPlayer::DrawFrame(QPainter& painter, const QRect& rect) {
    if (!m_session)
        return;
    std::lock_guard lock(m_session->frameMutex);
    if (!m_session->hasFrame)
        return;
    const QImage& img = m_session->images[m_session->front];
    if (img.size() == rect.size())
        painter.drawImage(rect.topLeft(), img);
    else
        painter.drawImage(rect, img);
}

qint64 TFFPlayer::LastPosition() const {
    if (!m_session)
        return m_lastPosition;
    if (m_session->SeekPending())
        return m_session->seekTarget;
    const qint64 p = std::max<qint64>(m_session->clock.Get(), 0);
    return m_duration > 0 ? std::min(p, m_duration) : p;
}

void TFFPlayer::deliverFrame(quint64 id) {
    if (!m_session || m_session->id != id)
        return;
    m_session->framePending = false;
    qint64 pts = 0;
    {
        std::lock_guard lock(m_session->frameMutex);
        pts = m_session->framePts;
        if (m_session->SeekPending() || m_session->frameSerial != m_session->serial)
            return;  // from before a seek; the next picture follows
    }
    if (m_surface) {
        // Follow the surface's size: the next picture is scaled to it.
        const QSize size = m_surface->SurfaceSize();
        if (size != m_lastSurfaceSize && size.width() > 0 && size.height() > 0) {
            m_lastSurfaceSize = size;
            m_session->displayWidth = size.width();
            m_session->displayHeight = size.height();
        }
        m_surface->FrameReady();
    }
    emit OnFrame(pts);
}

void TFFPlayer::mediaEnded(quint64 id) {
    if (!m_session || m_session->id != id)
        return;
    closeSession();
    if (m_duration > 0)
        m_lastPosition = m_duration;
    emit OnState(psEnd);
}

void TFFPlayer::positionTick() {
    if (!m_session || m_paused)
        return;
    const qint64 p = LastPosition();
    m_lastPosition = p;
    if (m_reportedPosition < 0 || std::abs(p - m_reportedPosition) > 10000) {
        m_reportedPosition = p;
        emit OnPosition(p);
    }
}
