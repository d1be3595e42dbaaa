/*
 * Drives an SDL device whose callback pulls samples from the attached session, or writes silence
 * without one. Open leaves the device at rest, Attach sets the source and Run lets callbacks flow.
 * The locked flag carries the lock's state between these calls.
 */
#include "platform/playback/AudioOutput.h"

#include "platform/playback/PlayerSession.h"

#include <algorithm>
#include <cstring>

void TAudioOutput::Callback(void* user, Uint8* stream, int len) {
    auto* out = static_cast<TAudioOutput*>(user);
    if (out->session)
        out->session->FillAudio(stream, len);
    else
        std::memset(stream, 0, size_t(len));
}

bool TAudioOutput::Open(int freq, QString* error) {
    // Compares the requested rate, since SDL may grant another: asked for 44100 and given 48000, a
    // repeated Open(44100) still reuses the device.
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

void TAudioOutput::Rest() {
    if (!device)
        return;
    SDL_PauseAudioDevice(device, 1);
    // Locks just once, because Run and Close each unlock once.
    if (!locked) {
        SDL_LockAudioDevice(device);
        locked = true;
    }
}

void TAudioOutput::Run() {
    if (!device)
        return;
    if (locked) {
        SDL_UnlockAudioDevice(device);
        locked = false;
    }
    SDL_PauseAudioDevice(device, 0);
}

void TAudioOutput::Attach(TPlayerSession* s) {
    if (!device)
        return;
    // At rest the lock is already held, which covers the change.
    if (!locked)
        SDL_LockAudioDevice(device);  // waits for a callback under way
    session = s;
    if (!locked)
        SDL_UnlockAudioDevice(device);
}

void TAudioOutput::Close() {
    if (!device)
        return;
    // Closing waits for the device thread, which could itself be waiting for this lock.
    if (locked) {
        SDL_UnlockAudioDevice(device);
        locked = false;
    }
    SDL_CloseAudioDevice(device);  // returns once the callback has left
    device = 0;
    session = nullptr;
    wantedFreq = 0;
}
