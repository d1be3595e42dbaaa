#pragma once

#include <QObject>
#include <QString>

// Plays a WAV file once through the media module's sound thread (see TSoundThread) and deletes
// itself when the sound has ended. The module is loaded at the first sound.
class TPlayerSound : public QObject {
    Q_OBJECT
public:
    // A sound under way that frees itself when done; null when the sound cannot be played.
    static TPlayerSound* Play(const QString& fileName, QString* error = nullptr);

private:
    TPlayerSound() = default;
};
