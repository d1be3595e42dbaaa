#pragma once

#include <QString>
#include <QThread>

// Starts SDL's audio subsystem once, on the main thread. False with "Could not initialize SDL: " and
// SDL's reason.
bool PlayerInitAudio(QString* error);

// Plays a WAV file once through SDL and deletes itself when done. The device is opened and closed on
// the main thread (SDL's device calls are not safe across threads); the thread waits for the sound.
class TSoundThread : public QThread {
    Q_OBJECT
public:
    // A started thread that frees itself when finished; null when the sound cannot be played.
    static TSoundThread* Play(const QString& fileName, QString* error = nullptr);
    ~TSoundThread() override;

protected:
    void run() override;

private:
    TSoundThread(const QString& fileName, quint32 device, int durationMs);

    QString m_fileName;
    quint32 m_device = 0;
    int m_durationMs = 0;
};
