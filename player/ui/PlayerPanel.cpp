/*
 * Builds the player's controls and keeps them, the play list's current row and one TFFPlayer in
 * step. Files to play go through PlayFile; only reopenAt opens one directly, to move the picture
 * between the panel and the watch window. The player answers by signals: PrepareForFile resets the
 * seek bar and names the picture size, ShowPosition moves the slider, and FollowPlayState runs the
 * refresh timer and asks for the next row at the end. m_surface is where the picture goes.
 * m_dragging, m_seekPending and m_suppressPosition settle whether the user or the player moves the
 * slider.
 */
#include "player/ui/PlayerPanel.h"

#include "core/AppHome.h"
#include "core/Languages.h"
#include "core/Settings.h"
#include "platform/playback/PlayerSound.h"
#include "platform/ui/UiFun.h"
#include "player/PlayList.h"
#include "player/ui/FileListTab.h"
#include "player/ui/MprisService.h"
#include "player/ui/PlayerIcons.h"
#include "player/ui/SeekBar.h"
#include "player/ui/VideoPanel.h"
#include "player/ui/WatchWindow.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QShortcut>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char* const kOpenFilter =
    "All support files (*.flv *.psp *.3gp *.mp3 *.mp4 *.mpg *.mpeg *.rm *.rmvb *.wmv *.wma *.avi *.wav *.mov);;"
    "Flash movie (*.flv);;MPEG (*.mpg *.mpeg *.mp4);;RM (*.rm *.rmvb);;"
    "Windows Media Player Media (*.wmv *.wma);;MP3 (*.mp3);;All files (*)";

// In microseconds, the unit of the player's positions, so 5 seconds.
constexpr qint64 kKeySeekUs = 5000000;  // Left and Right

// False for an empty name and for a directory, so callers can pass a row's or the player's file
// name unchecked.
bool FileExists(const QString& file) {
    return !file.isEmpty() && QFileInfo(file).isFile();
}

}  // namespace

TPlayerPanel::TPlayerPanel(TSettings& settings, TFileListTab& list, QWidget* window)
    : QObject(window), m_settings(settings), m_list(list), m_window(window) {
    // Made before the widgets, because the video panel takes the player in its constructor and the
    // volume row reads its volume.
    m_player = new TFFPlayer(this);
    m_player->setObjectName(QStringLiteral("fplyr1"));

    m_widget = new QWidget(window);
    m_widget->setObjectName(QStringLiteral("pnlPlayer"));
    m_widget->setFixedWidth(177);
    auto* layout = new QVBoxLayout(m_widget);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(2);
    buildVideoBox(layout);
    buildSeekBar(layout);
    buildButtonRow(layout);
    buildVolumeRow(layout);
    connectPlayer();

    m_surface = m_videoPanel;
    m_primaryDown = IsPrimaryMouseButtonDown;
    // The controls follow the player while a file is open; at rest nothing polls.
    m_controlsTimer = new QTimer(this);
    m_controlsTimer->setObjectName(QStringLiteral("tmrPlayControls"));
    // Created stopped; FollowPlayState starts it when a file is open and stops it when none is.
    m_controlsTimer->setInterval(100);
    connect(m_controlsTimer, &QTimer::timeout, this, &TPlayerPanel::UpdatePlayControls);
    // Gives the toggle buttons the hints for their present state; the loop button, for one, is
    // made with the hint for loop on while it is still off.
    UpdatePlayControls();
    // The keys belong to the picture once it has the focus; the sliders keep their own arrow keys.
    addPlayerKeys(m_videoPanel, Qt::WidgetShortcut, [this] { TogglePause(); });
    // F in the panel: the watch window, full screen.
    connect(new QShortcut(QKeySequence(Qt::Key_F), m_videoPanel, nullptr, nullptr, Qt::WidgetShortcut),
            &QShortcut::activated, this, [this] {
                // OpenWatchWindow returns early when no file is open and may fail to show
                // anything, hence the checks before going full screen.
                OpenWatchWindow();
                if (m_watch && m_watch->isVisible() && !m_watch->IsFullScreen())
                    m_watch->ToggleFullScreen();
            });
}

// Shared by the video panel and the watch window, which differ in the context and in what Space
// does. The scope widget owns the shortcuts, so they go with it. connect keeps a copy of each
// function, so the references passed here need not outlive the call.
void TPlayerPanel::addPlayerKeys(QWidget* scope, Qt::ShortcutContext context, const std::function<void()>& pause) {
    auto key = [&](int code, const std::function<void()>& run) {
        connect(new QShortcut(QKeySequence(code), scope, nullptr, nullptr, context), &QShortcut::activated, this, run);
    };
    key(Qt::Key_Space, pause);
    key(Qt::Key_Left, [this] { SeekBy(-kKeySeekUs); });
    key(Qt::Key_Right, [this] { SeekBy(kKeySeekUs); });
    // setValue keeps to the slider's range, so Up at 125 stops at 128 and Down at 4 stops at 0.
    // The slider's valueChanged passes the result to the player.
    key(Qt::Key_Up, [this] { m_volumeBar->setValue(m_volumeBar->value() + m_volumeBar->pageStep()); });
    key(Qt::Key_Down, [this] { m_volumeBar->setValue(m_volumeBar->value() - m_volumeBar->pageStep()); });
}

// Does nothing without an open file. A step before the start is held at 0: 3 s back by 5 s gives
// 0, not -2 s.
void TPlayerPanel::SeekBy(qint64 us) {
    if (m_player->IsOpen())
        m_player->SeekTo(std::max<qint64>(0, m_player->LastPosition() + us));
}

void TPlayerPanel::buildVideoBox(QVBoxLayout* layout) {
    m_videoBox = new QFrame(m_widget);
    m_videoBox->setObjectName(QStringLiteral("pnlbx"));
    m_videoBox->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_videoBox->setFixedSize(124, 55);
    auto* boxLayout = new QVBoxLayout(m_videoBox);
    boxLayout->setContentsMargins(1, 1, 1, 1);
    m_videoPanel = new TVideoPanel(m_player, m_videoBox);
    m_videoPanel->setObjectName(QStringLiteral("img1"));
    m_videoPanel->setToolTip(QStringLiteral("Double-click to open float window to watch video."));
    boxLayout->addWidget(m_videoPanel);
    layout->addWidget(m_videoBox, 0, Qt::AlignHCenter);
    connect(m_videoPanel, &TVideoPanel::DoubleClicked, this, &TPlayerPanel::OpenWatchWindow);
}

void TPlayerPanel::buildSeekBar(QVBoxLayout* layout) {
    m_seekBar = new TSeekBar(m_widget);
    m_seekBar->setObjectName(QStringLiteral("tb1"));
    m_seekBar->setFixedWidth(171);
    // One step for each pixel of the width; PrepareForFile sets the maximum from the width again
    // for each file.
    m_seekBar->setRange(0, 171);
    QSizePolicy keep = m_seekBar->sizePolicy();
    // PrepareForFile hides the bar for files without a duration; keeping its space stops the
    // buttons below from jumping.
    keep.setRetainSizeWhenHidden(true);
    m_seekBar->setSizePolicy(keep);
    layout->addWidget(m_seekBar, 0, Qt::AlignHCenter);
    // These three make up one drag: the first holds back the player's positions, the second notes
    // that the user moved the slider, the third seeks once at the release.
    connect(m_seekBar, &TSeekBar::DragStarted, this, &TPlayerPanel::BeginSeekDrag);
    connect(m_seekBar, &QSlider::valueChanged, this, &TPlayerPanel::FollowSeekDrag);
    connect(m_seekBar, &TSeekBar::DragEnded, this, &TPlayerPanel::EndSeekDrag);
}

void TPlayerPanel::buildButtonRow(QVBoxLayout* layout) {
    auto* row1 = new QHBoxLayout;
    row1->setSpacing(1);
    m_playButton = makeButton(QStringLiteral("btnPlay"), 0, QStringLiteral("Play"), false);
    m_stopAction = new QAction(PlayerButtonIcon(2), QString(), this);
    m_stopAction->setObjectName(QStringLiteral("actstop"));
    m_stopAction->setToolTip(QStringLiteral("Stop"));
    m_stopButton = makeButton(QStringLiteral("btnstop"), 2, QStringLiteral("Stop"), false);
    // The button takes its icon and hint from the action, which is why the action above is given
    // both.
    m_stopButton->setDefaultAction(m_stopAction);
    m_previousButton = makeButton(QStringLiteral("btnprv"), 3, QStringLiteral("Previous"), false);
    m_nextButton = makeButton(QStringLiteral("btnnext"), 4, QStringLiteral("Next"), false);
    m_shuffleButton = makeButton(QStringLiteral("btnrandom"), 7, QStringLiteral("Shuffle"), true);
    m_loopButton = makeButton(QStringLiteral("btnloop"), 6, QStringLiteral("Disable Loop Play."), true);
    m_muteButton = makeButton(QStringLiteral("btnsound"), 9, QStringLiteral("Mute"), true);
    for (QToolButton* b :
         {m_playButton, m_stopButton, m_previousButton, m_nextButton, m_shuffleButton, m_loopButton, m_muteButton})
        row1->addWidget(b);
    row1->addStretch();
    layout->addLayout(row1);
    connect(m_playButton, &QToolButton::clicked, this, &TPlayerPanel::PlayOrPause);
    connect(m_stopAction, &QAction::triggered, this, &TPlayerPanel::Stop);
    connect(m_previousButton, &QToolButton::clicked, this, &TPlayerPanel::PlayPrevious);
    connect(m_nextButton, &QToolButton::clicked, this, &TPlayerPanel::PlayNext);
    // Shuffle and Loop: one group, at most one down.
    connect(m_shuffleButton, &QToolButton::toggled, this, [this](bool on) {
        // Unchecking the other button fires its own toggled with false, which only refreshes the
        // controls, so the two handlers do not chase each other.
        if (on)
            m_loopButton->setChecked(false);
        UpdatePlayControls();
    });
    connect(m_loopButton, &QToolButton::toggled, this, [this](bool on) {
        if (on)
            m_shuffleButton->setChecked(false);
        UpdatePlayControls();
    });
    connect(m_muteButton, &QToolButton::toggled, this, &TPlayerPanel::UpdatePlayControls);
}

void TPlayerPanel::buildVolumeRow(QVBoxLayout* layout) {
    auto* row2 = new QHBoxLayout;
    m_volumeBar = new QSlider(Qt::Horizontal, m_widget);
    m_volumeBar->setObjectName(QStringLiteral("tbsound"));
    m_volumeBar->setRange(0, 128);
    m_volumeBar->setPageStep(10);
    m_volumeBar->setTickPosition(QSlider::NoTicks);
    m_volumeBar->setFixedWidth(70);
    // Set before the connection below, so the player's own volume is not sent back to it.
    m_volumeBar->setValue(m_player->AudioVolume());
    connect(m_volumeBar, &QSlider::valueChanged, this, [this](int v) { m_player->SetAudioVolume(v); });
    m_timeLabel = new QLabel(m_widget);
    m_timeLabel->setObjectName(QStringLiteral("lbltotal"));
    m_timeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row2->addWidget(m_volumeBar);
    row2->addWidget(m_timeLabel, 1);
    layout->addLayout(row2);
}

void TPlayerPanel::connectPlayer() {
    // Must be direct: PrepareForFile fills in the screen size through references, and the player
    // needs the values when its emit returns.
    connect(m_player, &TFFPlayer::OnFileOpen, this, &TPlayerPanel::PrepareForFile, Qt::DirectConnection);
    connect(m_player, &TFFPlayer::OnPosition, this, &TPlayerPanel::ShowPosition);
    connect(m_player, &TFFPlayer::OnState, this, &TPlayerPanel::FollowPlayState);
    connect(m_player, &TFFPlayer::OnSoundUnavailable, this, &TPlayerPanel::NoteNoSound);
    connect(this, &TPlayerPanel::PlayNextRequested, this, &TPlayerPanel::PlayNext, Qt::QueuedConnection);
    connect(&m_list, &TFileListTab::PlayRowRequested, this, &TPlayerPanel::PlayListRow);
    // Lets the file list find out which file is playing before it deletes any.
    m_list.SetPlayingFileQuery([this] { return m_player->PlayingFile(); });
}

TPlayerPanel::~TPlayerPanel() {
    // The controls may be gone already (the window's children go first): the stop reports to nobody.
    m_player->disconnect(this);
    m_player->Halt();
    // Deleted after the halt, because its panel may be the surface the player was last given.
    delete m_watch;
}

QToolButton* TPlayerPanel::makeButton(const QString& name, int image, const QString& hint, bool checkable) {
    auto* b = new QToolButton(m_widget);
    b->setObjectName(name);
    b->setIcon(PlayerButtonIcon(image));
    b->setToolTip(hint);
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    b->setFixedSize(24, 22);
    // Remembers which image is shown, so UpdatePlayControls can skip buttons that have not
    // changed.
    b->setProperty("image", image);
    return b;
}

QToolButton* TPlayerPanel::Button(const QString& name) const {
    return m_widget->findChild<QToolButton*>(name);
}

void TPlayerPanel::showMessage(const QString& text) {
    // When m_message is set it gets the text in place of the box.
    if (m_message) {
        m_message(text);
        return;
    }
    // Shown without waiting for it: playback and the window go on behind the box.
    auto* box = new QMessageBox(
        QMessageBox::Information,
        GetLangText(QStringLiteral("Translation"), QStringLiteral("Information"), QStringLiteral("Information")), text,
        QMessageBox::Ok, m_window);
    // open() returns at once and nobody keeps the pointer, so the box has to free itself.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TPlayerPanel::NoteNoSound(const QString& reason) {
    // Once for a reason: every later file without sound plays on without a word.
    if (reason == m_soundNote)
        return;
    m_soundNote = reason;
    const QString text =
        GetLangText(QStringLiteral("Message"), QStringLiteral("NoSoundOutput"), QStringLiteral("No sound output: ")) +
        reason;
    if (auto* main = qobject_cast<QMainWindow*>(m_window))
        main->statusBar()->showMessage(text);
    // Noted even when the window is no QMainWindow and has no status bar to show it.
    m_statusNotes << text;
}

void TPlayerPanel::PlayFile(const QString& file) {
    // The libraries are loaded at the first file, not at start. After a failure nothing is opened,
    // and the next call tries to load them again.
    if (!m_player->LibrariesReady() && !m_player->LoadLibraries(MediaEngineDir())) {
        showMessage(m_player->ErrorText());
        return;
    }
    if (!m_surface)
        m_surface = m_videoPanel;
    if (!m_player->OpenAndPlay(file, m_surface))
        showMessage(m_player->ErrorText());
    // Runs after a failed open too, so the buttons show the player's real state.
    UpdatePlayControls();
}

void TPlayerPanel::PlayListRow() {
    QTreeWidgetItem* row = m_list.SelectedRow();
    if (!row)
        return;
    TFileListTab::SetStateImage(m_list.CurrentRow(), 0);
    m_list.SetCurrentRow(row);
    TFileListTab::SetStateImage(row, 2);
    const QString file = TFileListTab::RowFile(row);
    // The row is already marked as current here, so Next and Previous go on from it even if its
    // file is gone. The file playing now is halted only after this check and plays on when the
    // chosen one is missing.
    if (!FileExists(file))
        return;
    if (!m_surface)
        m_surface = m_videoPanel;
    if (m_player->IsOpen())
        m_player->Halt();
    PlayFile(file);
}

void TPlayerPanel::PlayNext() {
    TFileListTab::SetStateImage(m_list.CurrentRow(), 0);
    // The lambda supplies the random choice for NextPlayRow; for n = 5 it yields 0 to 4.
    const int next =
        NextPlayRow(m_list.RowCount(), m_list.RowIndex(m_list.CurrentRow()), m_shuffleButton->isChecked(),
                    m_loopButton->isChecked(), [](int n) { return int(QRandomGenerator::global()->bounded(n)); });
    // The row may be null when there is none to go on to; the list then has no current row and the
    // button returns to Play. A row whose file is missing is marked but not skipped.
    QTreeWidgetItem* row = m_list.Row(next);
    m_list.SetCurrentRow(row);
    TFileListTab::SetStateImage(row, 2);
    if (row && FileExists(TFileListTab::RowFile(row)))
        PlayFile(TFileListTab::RowFile(row));
    else
        m_playButton->setIcon(PlayerButtonIcon(0));
}

// Takes no account of shuffle or loop. The current row moves even when its file is missing, so
// another press goes further back, but the playing image is set only for a file that exists.
void TPlayerPanel::PlayPrevious() {
    QTreeWidgetItem* current = m_list.CurrentRow();
    if (!current)
        return;
    TFileListTab::SetStateImage(current, 0);
    const int previous = PreviousPlayRow(m_list.RowCount(), m_list.RowIndex(current));
    if (previous < 0)
        return;
    QTreeWidgetItem* row = m_list.Row(previous);
    m_list.SetCurrentRow(row);
    if (FileExists(TFileListTab::RowFile(row))) {
        TFileListTab::SetStateImage(row, 2);
        PlayFile(TFileListTab::RowFile(row));
    }
}

void TPlayerPanel::PlayOrPause() {
    if (m_player->IsOpen()) {
        m_player->TogglePause();
    } else if (FileExists(m_player->PlayingFile())) {
        // The last file is started again before the user is asked for one.
        PlayFile(m_player->PlayingFile());
    } else {
        // The chosen file is played without being added to the play list. The choice comes through
        // the callback, which therefore refreshes the controls itself.
        ChooseFile(m_window, QString(), QString(), QLatin1String(kOpenFilter), [this](const QString& file) {
            PlayFile(file);
            UpdatePlayControls();
        });
    }
    UpdatePlayControls();
}

void TPlayerPanel::Stop() {
    m_player->Halt();
    // Back at the start: the time and the slider no longer show where the file was.
    m_timeLabel->setText(FormatPlayTime(0));
    {
        // Without the block, this reset would raise valueChanged, which FollowSeekDrag could count
        // as the user's move during a drag.
        const QSignalBlocker block(m_seekBar);
        m_seekBar->setValue(0);
    }
    UpdatePlayControls();
}

// Called ten times a second while a file is open, so an icon is set only when its index differs
// from the one stored on the button. A null hint means the old one stays.
void TPlayerPanel::UpdatePlayControls() {
    auto set = [](QToolButton* b, int image, const QString& hint) {
        if (b->property("image").toInt() != image) {
            b->setIcon(PlayerButtonIcon(image));
            b->setProperty("image", image);
        }
        if (!hint.isNull())
            b->setToolTip(hint);
    };
    if (m_player->IsOpen())
        set(m_playButton, m_player->Paused() ? 0 : 1,
            m_player->Paused() ? QStringLiteral("Play") : QStringLiteral("Pause"));
    else
        set(m_playButton, 0, QString());
    set(m_muteButton, m_muteButton->isChecked() ? 10 : 9,
        m_muteButton->isChecked() ? QStringLiteral("Enable Sound") : QStringLiteral("Mute"));
    set(m_loopButton, m_loopButton->isChecked() ? 5 : 6,
        m_loopButton->isChecked() ? QStringLiteral("Disable Loop Play.") : QStringLiteral("Enable Loop Play."));
    set(m_shuffleButton, m_shuffleButton->isChecked() ? 8 : 7,
        m_shuffleButton->isChecked() ? QStringLiteral("Sequence Play.") : QStringLiteral("Shuffle Play"));
    // Sent at every refresh and not only on a toggle, so the refresh at the end of PlayFile
    // applies the mute state to the file just opened.
    m_player->SetMute(m_muteButton->isChecked());
}

// Runs inside the player's open. The last two parameters are results: they take the surface's
// size, or stay as the player set them when there is no surface. The duration kept here is what
// ShowPosition and EndSeekDrag scale by.
void TPlayerPanel::PrepareForFile(qint64 duration, int, int, int& screenWidth, int& screenHeight) {
    if (m_surface) {
        // The picture fills the surface.
        screenWidth = m_surface->SurfaceSize().width();
        screenHeight = m_surface->SurfaceSize().height();
    }
    m_duration = duration;
    // ShowPosition ignores positions while this is set, so the slider is not moved while its range
    // is changing.
    m_suppressPosition = true;
    m_seekBar->setTickInterval(5);
    m_seekBar->setTickPosition(QSlider::TicksBelow);
    m_seekBar->setMaximum(m_seekBar->width());
    m_seekBar->setVisible(duration > 0);
    m_timeLabel->setText(FormatPlayTime(duration));
    {
        const QSignalBlocker block(m_seekBar);
        m_seekBar->setValue(0);
    }
    m_suppressPosition = false;
}

// Positions are dropped during a drag, or the slider would be pulled away from the mouse. A
// duration of zero is refused before the division.
void TPlayerPanel::ShowPosition(qint64 pts) {
    if (pts <= 0 || m_duration <= 0 || m_dragging || m_suppressPosition)
        return;
    // Multiplied before dividing, in 64 bits: with a maximum of 171, 20 s of 60 s gives 171 * 20 /
    // 60 = 57. Dividing first would give 0 until the end.
    m_seekBar->setValue(int(qint64(m_seekBar->maximum()) * pts / m_duration));
    m_timeLabel->setText(PositionLabel(pts, m_timeLabel->text()));
}

void TPlayerPanel::FollowPlayState(TPlayState state) {
    if (m_player->IsOpen()) {
        // Starting a running timer begins its interval again, so frequent state changes could keep
        // it from firing.
        if (!m_controlsTimer->isActive())
            m_controlsTimer->start();
    } else {
        m_controlsTimer->stop();
        // The timer's last refresh may be out of date, and no further one comes once it has
        // stopped.
        UpdatePlayControls();
    }
    if (state == TPlayState::End)
        emit PlayNextRequested();  // queued: the next file starts after the ended one has stopped
}

void TPlayerPanel::BeginSeekDrag() {
    m_dragging = true;
}

// valueChanged also fires when ShowPosition moves the slider, so the move counts only within a
// drag and with the button down. A press that changes no value leaves m_seekPending unset, and no
// seek follows.
void TPlayerPanel::FollowSeekDrag() {
    if (m_dragging && m_primaryDown && m_primaryDown())
        m_seekPending = true;
}

void TPlayerPanel::EndSeekDrag() {
    m_dragging = false;
    if (m_seekPending) {
        m_seekPending = false;
        // The reverse of ShowPosition: value 57 of 171 in a file of 60000000 microseconds seeks to
        // 20000000, which is 20 s.
        if (m_seekBar->maximum() > 0)
            m_player->SeekTo(m_duration * m_seekBar->value() / m_seekBar->maximum());
    }
}

// The player is given its surface only when it opens a file, so moving the picture means opening
// the file again. Position and name are read before the halt because both are needed after it.
void TPlayerPanel::reopenAt(TVideoSurface* surface) {
    const qint64 position = m_player->LastPosition();
    const QString file = m_player->PlayingFile();
    m_surface = surface;
    m_player->Halt();
    if (!m_player->OpenAndPlay(file, m_surface)) {
        showMessage(m_player->ErrorText());
        return;
    }
    m_player->SeekTo(position);
}

void TPlayerPanel::OpenWatchWindow() {
    if (!m_player->IsOpen())
        return;
    // Made at the first use and kept, so its connections and shortcuts are set up only once.
    if (!m_watch) {
        m_watch = new TWatchWindow(m_player);
        connect(m_watch, &TWatchWindow::PauseToggleRequested, this, &TPlayerPanel::TogglePause, Qt::DirectConnection);
        connect(m_watch, &TWatchWindow::Closed, this, &TPlayerPanel::TakeVideoBack, Qt::DirectConnection);
        m_watch->setWindowIcon(m_window->window()->windowIcon());
        // The window context lets the keys work whichever child of the watch window has the focus.
        // Space goes through that window's own TogglePause.
        addPlayerKeys(m_watch, Qt::WindowShortcut, [this] { m_watch->TogglePause(); });
    }
    reopenAt(m_watch->Panel());
    m_watch->setWindowTitle(QFileInfo(m_player->PlayingFile()).fileName());
    m_watch->show();
    m_videoPanel->update();
}

// Also used by the Space key and by the bus calls; refreshing here shows the new state without
// waiting for the timer.
void TPlayerPanel::TogglePause() {
    m_player->TogglePause();
    UpdatePlayControls();
}

void TPlayerPanel::TakeVideoBack() {
    // With nothing open the video panel simply becomes the surface again: the watch window is gone.
    if (m_player->IsOpen())
        reopenAt(m_videoPanel);
    else
        m_surface = m_videoPanel;
    m_videoPanel->update();
}

bool TPlayerPanel::RegisterMpris(QString* error) {
    // The service is kept after a failed registration, so a later call tries again with the same
    // one.
    if (!m_mpris)
        m_mpris = new TMprisService(*this);
    return m_mpris->Register(error);
}

void TPlayerPanel::PlayLocalFile(const QString& path) {
    // Made absolute before the search, so that a file given by a relative path can match its row
    // instead of getting a second one.
    const QString file = QFileInfo(path).absoluteFilePath();
    QTreeWidgetItem* row = m_list.FindFile(file);
    if (!row)
        row = m_list.AddFile(file);
    TFileListTab::SetStateImage(m_list.CurrentRow(), 0);
    m_list.SetCurrentRow(row);
    TFileListTab::SetStateImage(row, 2);
    if (m_player->IsOpen())
        m_player->Halt();
    PlayFile(file);
}

// Returns the absolute path of an existing file with a listed extension, or an empty string for
// anything else. The extension is compared in lower case, so /tmp/a.MP4 passes if it exists, while
// /tmp/a.txt does not.
QString TPlayerPanel::LocalMediaFile(const QString& argument) {
    static const QStringList extensions{"flv", "psp", "3gp", "mp3",  "mp4",  "mpg", "mpeg", "rm",  "rmvb",
                                        "wmv", "wma", "avi", "wav",  "mov",  "mkv", "webm", "m4v", "m4a",
                                        "ogg", "ogv", "oga", "opus", "flac", "aac", "ts",   "vob", "3g2"};
    QString path = argument.trimmed();
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(path);
        if (!url.isLocalFile())
            return {};
        path = url.toLocalFile();
    } else if (path.contains(QLatin1String("://"))) {
        return {};  // a web address
    }
    const QFileInfo fi(path);
    if (path.isEmpty() || !fi.isFile() || !extensions.contains(fi.suffix().toLower()))
        return {};
    return fi.absoluteFilePath();
}

void TPlayerPanel::PlayCompletionSound() {
    // The sound from the settings comes first, then the shipped one. With neither there it stays
    // silent, and a failure to play is only logged, so the completed work is not disturbed.
    QString file = m_settings.SoundFile;
    if (!FileExists(file))
        file = ShippedPath(QStringLiteral("complete.wav"));
    QString error;
    if (FileExists(file) && !TPlayerSound::Play(file, &error))
        qWarning("Completion sound %s not played: %s", qPrintable(file), qPrintable(error));
}
