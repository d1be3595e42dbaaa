#pragma once

#include "platform/playback/PacketQueue.h"
#include "platform/playback/PlayClock.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVRational;
struct SwrContext;
struct SwsContext;
class TPlayerEngine;

// One open file being played: the demuxing thread, one decoding thread per stream, the sound waiting
// for the device and the pictures waiting for the surface. The owner reads and sets the atomics from
// the main thread; the threads post pictures and the end of the media back to it.
struct TPlayerSession {
    // Sound between the decoder and the device's callback.
    struct AudioChunk {
        std::vector<uint8_t> data;
        size_t offset = 0;
        qint64 pts = 0;  // of data[0]
        int serial = 0;
    };

    quint64 id = 0;
    TPlayerEngine* owner = nullptr;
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
    std::deque<AudioChunk> audioChunks;
    size_t audioBytes = 0;
    size_t audioLimit = 0;
    std::atomic<int> volume{SDL_MIX_MAXVOLUME};
    std::atomic<bool> mute{false};
    // No sound device (it did not open, or it was lost): the sound is decoded and dropped at its time,
    // and the wall clock paces the picture.
    std::atomic<bool> soundless{false};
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

    TPlayerSession();
    ~TPlayerSession();

    // Opens file, picks its streams and opens their decoders. False with the text the player reports.
    bool OpenInput(const QString& file, QString* error);
    // The media's duration in µs, 0 when unknown.
    qint64 Duration() const;
    // Takes the device's format and sets up the resampler into it. False with the text the player
    // reports.
    bool SetUpAudio(const SDL_AudioSpec& deviceSpec, const QString& file, QString* error);
    // Holds the clock until the first picture and starts the threads.
    void Start();

    // Tells every thread to end; does not wait.
    void RequestStop();
    void Stop();
    void Wake();

    // Sleeps until done() holds, the session stops, or at most maxUs; the bound is only a safety net.
    template <typename Done>
    void SleepUntil(qint64 maxUs, Done done) {
        std::unique_lock lock(wakeMutex);
        wakeCv.wait_for(lock, std::chrono::microseconds(std::max<qint64>(maxUs, 1)),
                        [&] { return abort.load() || done(); });
    }

    bool SeekPending() const { return seekRequested != seekHandled; }

    // The sound reaches a device and sets the clock.
    bool HasSound() const { return audioIndex >= 0 && !soundless; }

    bool Finished(int s) const {
        return (videoIndex < 0 || videoDone == s) &&
               (audioIndex < 0 || audioDone == s || (soundless && audioDecoded == s));
    }

    // With both streams the sound waits for the first picture after a start or a seek, so the clock
    // does not run away while the video decodes its way from the key frame to the target.
    bool HoldsForPicture() const { return videoIndex >= 0 && HasSound(); }
    // The device is gone: the sound still queued is dropped and the decoder no longer waits for it.
    void LoseSound();

    void DemuxLoop();
    void VideoLoop();
    void AudioLoop();
    // Runs on the device's thread.
    void FillAudio(Uint8* stream, int len);

    static int Interrupt(void* user);

private:
    bool chooseStreams(const QString& file, QString* error);
    void readFrameDuration();
    void applySeek(int request);
    // Reports the end of the media once per serial, then waits for a seek.
    void waitAtEnd(int& endSerial);
    bool queuesFull() const;
    // Reads one packet into its queue; true once the input has ended.
    bool readPacket(AVPacket* pkt, int& readErrors);
    void postToOwner(void (TPlayerEngine::*call)(quint64));

    qint64 ptsOf(const AVFrame* frame, const AVRational& tb) const;
    // Decodes one stream: handle is called for each frame of the current serial; done marks the drain.
    template <typename Handle>
    void decodeLoop(TPacketQueue& queue, AVCodecContext* dec, std::atomic<int>& done, Handle handle);
    void showVideoFrame(AVFrame* frame, qint64 pts, qint64 target, int s);
    // Waits until the master clock reaches pts; false when the picture is no longer wanted.
    bool waitForPictureTime(qint64 pts, int s);
    // The size of the picture inside the surface, its aspect ratio kept.
    QSize pictureSize(const AVFrame* frame) const;
    void present(AVFrame* frame, qint64 pts, int s);
    void queueAudioFrame(AVFrame* frame, qint64 pts, qint64 target, int s);
    // Copies the queued sound of serial s into stream; sets the clock from the first bytes.
    void mixChunks(Uint8* stream, int len, int s);
};
