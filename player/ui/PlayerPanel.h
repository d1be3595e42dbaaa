#pragma once

#include "platform/playback/FFPlayer.h"
#include "player/ui/SeekBar.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QFrame;
class QLabel;
class QSlider;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWidget;
class TFileListTab;
class TWatchWindow;
class TMprisService;
class TVideoPanel;
struct TSettings;

// The player area of the main window's left panel: the video panel pnlbx with img1, the seek bar tb1,
// the play controls, the volume bar tbsound and the time label lbltotal. Walks the file list as its
// play list and moves the video into the watch window and back.
class TPlayerPanel : public QObject {
    Q_OBJECT
public:
    TPlayerPanel(TSettings& settings, TFileListTab& list, QWidget* window);
    ~TPlayerPanel() override;

    QWidget* Widget() { return m_widget; }
    TFileListTab& List() { return m_list; }
    // Puts the player on the session bus (media keys, the desktop's player applet); false with the
    // reason when there is no session bus, which leaves everything else as it is.
    bool RegisterMpris(QString* error = nullptr);
    TFFPlayer* Player() { return m_player; }
    bool IsOpen() const { return m_player->IsOpen(); }
    void Halt() { m_player->Halt(); }

    // Plays path now and adds it to the file list (a local file named on the command line).
    void PlayLocalFile(const QString& path);
    // The path of the existing local media file a command-line argument names (a path or a file: URL
    // with a media extension), else empty: such an argument is played, not taken as a play address.
    static QString LocalMediaFile(const QString& argument);
    // The completion sound: the SoundFile setting, else the shipped complete.wav.
    void PlayCompletionSound();

    // Plays one file into the video surface; failures show a message.
    void PlayFile(const QString& file);

    TVideoPanel* VideoPanel() const { return m_videoPanel; }
    TVideoSurface* VideoSurface() const { return m_surface; }
    TWatchWindow* WatchWindow() const { return m_watch; }
    QSlider* SeekBar() const { return m_seekBar; }
    QSlider* VolumeBar() const { return m_volumeBar; }
    QLabel* TimeLabel() const { return m_timeLabel; }
    QToolButton* Button(const QString& name) const;
    // The timer of the controls' idle update; it runs only while a file is open.
    QTimer* IdleTimer() const { return m_controlsTimer; }
    qint64 Duration() const { return m_duration; }
    // The notes given in the status bar, oldest first.
    QStringList StatusNotes() const { return m_statusNotes; }

    // Messages go to a message box unless a handler is set.
    void SetMessageHandler(std::function<void(const QString&)> handler) { m_message = std::move(handler); }
    // Whether the primary mouse button is held (the seek bar's drag rule); replaceable for tests.
    void SetPrimaryButtonQuery(std::function<bool()> query) { m_primaryDown = std::move(query); }

public slots:
    void PlayListRow();
    void PlayNext();
    void PlayPrevious();
    // Pauses or resumes the open file, else plays the last file again, else asks for one.
    void PlayOrPause();
    void Stop();
    // Idle-time update of the play controls.
    void UpdatePlayControls();
    // Moves the video into the watch window.
    void OpenWatchWindow();
    void TogglePause();
    // Seeks us from the position reached (Left and Right).
    void SeekBy(qint64 us);
    // The watch window has closed: the video goes on in the video panel.
    void TakeVideoBack();
    // The seek bar's drag: the position is sought once the button is released.
    void BeginSeekDrag();
    void FollowSeekDrag();
    void EndSeekDrag();

signals:
    // Posted to itself when the player reports the end of the media.
    void PlayNextRequested();

private:
    void buildVideoBox(QVBoxLayout* layout);
    void buildSeekBar(QVBoxLayout* layout);
    void buildButtonRow(QVBoxLayout* layout);
    void buildVolumeRow(QVBoxLayout* layout);
    void connectPlayer();
    // Space (pause), Left and Right (seek 5 s), Up and Down (volume) while focus is in scope.
    void addPlayerKeys(QWidget* scope, Qt::ShortcutContext context, const std::function<void()>& pause);
    void PrepareForFile(qint64 duration, int frameWidth, int frameHeight, int& screenWidth, int& screenHeight);
    void ShowPosition(qint64 pts);
    void FollowPlayState(TPlayState state);
    void showMessage(const QString& text);
    void NoteNoSound(const QString& reason);
    void reopenAt(TVideoSurface* surface);
    QToolButton* makeButton(const QString& name, int image, const QString& hint, bool checkable);

    TSettings& m_settings;
    TFileListTab& m_list;
    QWidget* m_window;
    QWidget* m_widget = nullptr;
    TFFPlayer* m_player = nullptr;
    QFrame* m_videoBox = nullptr;
    TVideoPanel* m_videoPanel = nullptr;
    TSeekBar* m_seekBar = nullptr;
    QSlider* m_volumeBar = nullptr;
    QLabel* m_timeLabel = nullptr;
    QToolButton* m_playButton = nullptr;
    QToolButton* m_stopButton = nullptr;
    QToolButton* m_previousButton = nullptr;
    QToolButton* m_nextButton = nullptr;
    QToolButton* m_shuffleButton = nullptr;
    QToolButton* m_loopButton = nullptr;
    QToolButton* m_muteButton = nullptr;
    QAction* m_stopAction = nullptr;
    QTimer* m_controlsTimer = nullptr;
    TWatchWindow* m_watch = nullptr;
    TMprisService* m_mpris = nullptr;

    TVideoSurface* m_surface = nullptr;
    qint64 m_duration = 0;
    bool m_dragging = false;
    bool m_seekPending = false;
    bool m_suppressPosition = false;
    QString m_soundNote;
    QStringList m_statusNotes;
    std::function<void(const QString&)> m_message;
    std::function<bool()> m_primaryDown;
};
