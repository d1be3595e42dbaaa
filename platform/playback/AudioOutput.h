#pragma once

#include <QString>

#include <SDL.h>

struct TPlayerSession;

// The sound device, kept open across files of one format, so a stop or a file switch neither closes
// nor reopens it. While nothing plays or the player is paused, the main thread holds the device's
// lock: SDL's device thread then sleeps instead of writing silence a few dozen times a second.
struct TAudioOutput {
    SDL_AudioDeviceID device = 0;
    SDL_AudioSpec spec{};
    int wantedFreq = 0;
    TPlayerSession* session = nullptr;  // changed only under the device's lock
    bool locked = false;                // the main thread holds the device's lock

    static void Callback(void* user, Uint8* stream, int len);

    // Opens the device for freq unless it is open for it already. False with SDL's reason.
    bool Open(int freq, QString* error);
    // Silent and asleep.
    void Rest();
    void Run();
    void Attach(TPlayerSession* s);
    void Close();
};
