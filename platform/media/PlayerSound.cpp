/*
 * Plays a WAV file on its own thread by queueing the whole sound on an SDL device and polling
 * until it has drained. Play makes sure the audio subsystem is up before it starts a thread, and
 * returns null if it is not.
 */
#include "platform/media/PlayerSound.h"

#include <QFile>

#include <SDL.h>

#include <mutex>

bool PlayerInitAudio(QString* error) {
    // The mutex makes the test and the initialisation one step for concurrent callers.
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (SDL_WasInit(SDL_INIT_AUDIO))
        return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (error)
            *error = QStringLiteral("Could not initialize SDL: ") + QString::fromUtf8(SDL_GetError());
        return false;
    }
    return true;
}

TPlayThread::TPlayThread(const QString& fileName, QObject* parent) : QThread(parent), m_fileName(fileName) {}

TPlayThread* TPlayThread::Play(const QString& fileName) {
    QString error;
    if (!PlayerInitAudio(&error))
        return nullptr;
    auto* t = new TPlayThread(fileName);
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
    return t;
}

void TPlayThread::run() {
    SDL_AudioSpec spec{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(QFile::encodeName(m_fileName).constData(), &spec, &buffer, &length)) {
        m_error = QString::fromUtf8(SDL_GetError());
        return;
    }
    spec.callback = nullptr;  // queued playback
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
    if (!device) {
        m_error = QString::fromUtf8(SDL_GetError());
        SDL_FreeWAV(buffer);
        return;
    }
    SDL_QueueAudio(device, buffer, length);
    // SDL_QueueAudio copies the samples, so the WAV buffer can go before playback starts.
    SDL_FreeWAV(buffer);
    SDL_PauseAudioDevice(device, 0);
    // Wait for the queue to empty, bounded by the sound's length plus a margin.
    const int bytesPerSecond = spec.freq * spec.channels * int(SDL_AUDIO_BITSIZE(spec.format) / 8);
    // At 44100 Hz, stereo, 16 bit, a second takes 176400 bytes; 352800 bytes give 2000 + 1000 =
    // 3000 ms.
    const int limitMs = bytesPerSecond > 0 ? int(qint64(length) * 1000 / bytesPerSecond) + 1000 : 1000;
    for (int waited = 0; SDL_GetQueuedAudioSize(device) > 0 && waited < limitMs; waited += 10) SDL_Delay(10);
    SDL_Delay(50);  // the device's own buffer
    SDL_CloseAudioDevice(device);
}
