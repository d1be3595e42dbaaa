/*
 * Fills the caller's table with entry points that forward to the probing, conversion, remuxing,
 * player and sound code, so that its holder works through the table and the backend base types
 * alone.
 */
#include "platform/playback/GuiMediaModule.h"

#include "platform/media/AVProbe.h"
#include "platform/media/ConversionEngine.h"
#include "platform/media/StreamRemux.h"
#include "platform/playback/PlayerEngine.h"
#include "platform/playback/SoundThread.h"

void TvdGuiMedia(TGuiMedia* media) {
    media->Probe = [](TAVProbe* probe, const QString& fileName) { return probe->OpenInEngine(fileName); };
    media->CheckTaskInput = [](const QString& fileName, const TInputOptions& options, QString* error) {
        return TConversionEngine::CheckTaskInput(fileName, options, error);
    };
    // Both factories return a new object and keep no pointer to it, so freeing it falls to the
    // caller.
    media->NewConverter = []() -> TConverterBackend* { return new TConversionEngine; };
    media->NewPlayer = []() -> TPlayerBackend* { return new TPlayerEngine; };
    media->PlaySound = [](const QString& fileName, QString* error) -> QObject* {
        return TSoundThread::Play(fileName, error);
    };
    media->Decrypt = &StreamRemux::DecryptAes128;
    media->Remux = &StreamRemux::RemuxChecked;
}
