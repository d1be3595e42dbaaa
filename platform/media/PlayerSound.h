#pragma once

#include <QString>
#include <QThread>

// Starts SDL's audio subsystem once, on the main thread. False with "Could not initialize SDL: " and
// SDL's reason.
bool PlayerInitAudio(QString* error);

// Plays a WAV file once through SDL and deletes itself when done. Create and start it on the main
// thread; it touches nothing but its file name.
class TPlayThread : public QThread {
    Q_OBJECT
public:
    explicit TPlayThread(const QString& fileName, QObject* parent = nullptr);
    // A started thread that frees itself when finished.
    static TPlayThread* Play(const QString& fileName);
    QString ErrorText() const { return m_error; }

protected:
    void run() override;

private:
    QString m_fileName;
    QString m_error;
};
