/*
 * Loads a WAV file whole, queues it on a device opened in the file's own format, and lets a thread
 * wait for the queue to run empty. When that thread finishes, deleteLater destroys the object, and
 * its destructor closes the device.
 */
#include "platform/playback/SoundThread.h"

#include <QFile>

#include <SDL.h>

bool PlayerInitAudio(QString* error) {
    if (SDL_WasInit(SDL_INIT_AUDIO))
        return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (error)
            *error = QStringLiteral("Could not initialize SDL: ") + QString::fromUtf8(SDL_GetError());
        return false;
    }
    return true;
}

TSoundThread::TSoundThread(const QString& fileName, quint32 device, int durationMs)
    : m_fileName(fileName), m_device(device), m_durationMs(durationMs) {}

TSoundThread::~TSoundThread() {
    // run() uses the device until it returns, so the close has to come after it.
    wait();
    if (m_device)
        SDL_CloseAudioDevice(m_device);
}

TSoundThread* TSoundThread::Play(const QString& fileName, QString* error) {
    if (!PlayerInitAudio(error))
        return nullptr;
    SDL_AudioSpec spec{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(QFile::encodeName(fileName).constData(), &spec, &buffer, &length)) {
        if (error)
            *error = QString::fromUtf8(SDL_GetError());
        return nullptr;
    }
    spec.callback = nullptr;  // queued playback
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
    if (!device) {
        if (error)
            *error = QString::fromUtf8(SDL_GetError());
        SDL_FreeWAV(buffer);
        return nullptr;
    }
    // SDL copies the bytes into its queue, so the buffer can be freed at once. The device opens
    // paused and starts with the unpause below.
    SDL_QueueAudio(device, buffer, length);
    SDL_FreeWAV(buffer);
    SDL_PauseAudioDevice(device, 0);
    const int bytesPerSecond = spec.freq * spec.channels * int(SDL_AUDIO_BITSIZE(spec.format) / 8);
    // For example, 44100 Hz, 2 channels and 16 bits make 176400 bytes per second, so 352800 bytes
    // last 2000 ms. The product is taken in 64 bits because length * 1000 can overflow 32.
    const int durationMs = bytesPerSecond > 0 ? int(qint64(length) * 1000 / bytesPerSecond) : 0;
    auto* t = new TSoundThread(fileName, device, durationMs);
    connect(t, &QThread::finished, t, &QObject::deleteLater);  // closes the device on the main thread
    t->start();
    return t;
}

void TSoundThread::run() {
    // Until the queue has gone to the device, bounded by the sound's length and a margin.
    const int limitMs = m_durationMs + 1000;
    // A device that stops draining cannot hold the thread forever: a 2000 ms sound is given up
    // after about 3000 ms.
    for (int waited = 0; SDL_GetQueuedAudioSize(m_device) > 0 && waited < limitMs; waited += 10) SDL_Delay(10);
    SDL_Delay(100);  // the device's own buffer
}
