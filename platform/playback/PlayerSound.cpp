/*
 * Hands the file to the media module and returns an object tied to the module's thread: when the
 * thread is destroyed, the sound is queued for deletion.
 */
#include "platform/playback/PlayerSound.h"

#include "platform/media/MediaModule.h"

TPlayerSound* TPlayerSound::Play(const QString& fileName, QString* error) {
    const TGuiMedia* media = GuiMedia(error);
    if (!media)
        return nullptr;
    QObject* thread = media->PlaySound(fileName, error);
    if (!thread)
        return nullptr;
    auto* sound = new TPlayerSound;
    connect(thread, &QObject::destroyed, sound, &QObject::deleteLater);
    return sound;
}
