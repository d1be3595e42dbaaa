#include "player/ui/PlayerPanel.h"

#include "core/AppHome.h"
#include "core/Languages.h"
#include "core/Settings.h"
#include "platform/playback/PlayerSound.h"
#include "platform/ui/UiFun.h"
#include "player/PlayList.h"
#include "player/ui/FileListTab.h"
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
#include <QLabel>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const char* const kOpenFilter =
    "All support files (*.flv *.psp *.3gp *.mp3 *.mp4 *.mpg *.mpeg *.rm *.rmvb *.wmv *.wma *.avi *.wav *.mov);;"
    "Flash movie (*.flv);;MPEG (*.mpg *.mpeg *.mp4);;RM (*.rm *.rmvb);;"
    "Windows Media Player Media (*.wmv *.wma);;MP3 (*.mp3);;All files (*)";

bool FileExists(const QString& file) {
    return !file.isEmpty() && QFileInfo(file).isFile();
}

}  // namespace

TPlayerPanel::TPlayerPanel(TSettings& settings, TFileListTab& list, QWidget* window)
    : QObject(window), m_settings(settings), m_list(list), m_window(window) {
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

    m_surface = m_img1;
    m_primaryDown = IsPrimaryMouseButtonDown;
    // The controls follow the player while a file is open; at rest nothing polls.
    m_idle = new QTimer(this);
    m_idle->setObjectName(QStringLiteral("tmrPlayControls"));
    m_idle->setInterval(100);
    connect(m_idle, &QTimer::timeout, this, &TPlayerPanel::UpdatePlayControls);
    UpdatePlayControls();
}

void TPlayerPanel::buildVideoBox(QVBoxLayout* layout) {
    m_pnlbx = new QFrame(m_widget);
    m_pnlbx->setObjectName(QStringLiteral("pnlbx"));
    m_pnlbx->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_pnlbx->setFixedSize(124, 55);
    auto* boxLayout = new QVBoxLayout(m_pnlbx);
    boxLayout->setContentsMargins(1, 1, 1, 1);
    m_img1 = new TVideoPanel(m_player, m_pnlbx);
    m_img1->setObjectName(QStringLiteral("img1"));
    m_img1->setToolTip(QStringLiteral("Double-click to open float window to watch video."));
    boxLayout->addWidget(m_img1);
    layout->addWidget(m_pnlbx, 0, Qt::AlignHCenter);
    connect(m_img1, &TVideoPanel::DoubleClicked, this, &TPlayerPanel::OpenWatchWindow);
}

void TPlayerPanel::buildSeekBar(QVBoxLayout* layout) {
    m_tb1 = new TSeekBar(m_widget);
    m_tb1->setObjectName(QStringLiteral("tb1"));
    m_tb1->setFixedWidth(171);
    m_tb1->setRange(0, 171);
    QSizePolicy keep = m_tb1->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_tb1->setSizePolicy(keep);
    layout->addWidget(m_tb1, 0, Qt::AlignHCenter);
    connect(m_tb1, &TSeekBar::DragStarted, this, &TPlayerPanel::BeginSeekDrag);
    connect(m_tb1, &QSlider::valueChanged, this, &TPlayerPanel::FollowSeekDrag);
    connect(m_tb1, &TSeekBar::DragEnded, this, &TPlayerPanel::EndSeekDrag);
}

void TPlayerPanel::buildButtonRow(QVBoxLayout* layout) {
    auto* row1 = new QHBoxLayout;
    row1->setSpacing(1);
    m_btnPlay = makeButton(QStringLiteral("btnPlay"), 0, QStringLiteral("Play"), false);
    m_actstop = new QAction(PlayerButtonIcon(2), QString(), this);
    m_actstop->setObjectName(QStringLiteral("actstop"));
    m_actstop->setToolTip(QStringLiteral("Stop"));
    m_btnstop = makeButton(QStringLiteral("btnstop"), 2, QStringLiteral("Stop"), false);
    m_btnstop->setDefaultAction(m_actstop);
    m_btnprv = makeButton(QStringLiteral("btnprv"), 3, QStringLiteral("Previous"), false);
    m_btnnext = makeButton(QStringLiteral("btnnext"), 4, QStringLiteral("Next"), false);
    m_btnrandom = makeButton(QStringLiteral("btnrandom"), 7, QStringLiteral("Shuffle"), true);
    m_btnloop = makeButton(QStringLiteral("btnloop"), 6, QStringLiteral("Disable Loop Play."), true);
    m_btnsound = makeButton(QStringLiteral("btnsound"), 9, QStringLiteral("Mute"), true);
    for (QToolButton* b : {m_btnPlay, m_btnstop, m_btnprv, m_btnnext, m_btnrandom, m_btnloop, m_btnsound})
        row1->addWidget(b);
    row1->addStretch();
    layout->addLayout(row1);
    connect(m_btnPlay, &QToolButton::clicked, this, &TPlayerPanel::PlayOrPause);
    connect(m_actstop, &QAction::triggered, this, &TPlayerPanel::Stop);
    connect(m_btnprv, &QToolButton::clicked, this, &TPlayerPanel::PlayPrevious);
    connect(m_btnnext, &QToolButton::clicked, this, &TPlayerPanel::PlayNext);
    // Shuffle and Loop: one group, at most one down.
    connect(m_btnrandom, &QToolButton::toggled, this, [this](bool on) {
        if (on)
            m_btnloop->setChecked(false);
        UpdatePlayControls();
    });
    connect(m_btnloop, &QToolButton::toggled, this, [this](bool on) {
        if (on)
            m_btnrandom->setChecked(false);
        UpdatePlayControls();
    });
    connect(m_btnsound, &QToolButton::toggled, this, &TPlayerPanel::UpdatePlayControls);
}

void TPlayerPanel::buildVolumeRow(QVBoxLayout* layout) {
    auto* row2 = new QHBoxLayout;
    m_tbsound = new QSlider(Qt::Horizontal, m_widget);
    m_tbsound->setObjectName(QStringLiteral("tbsound"));
    m_tbsound->setRange(0, 128);
    m_tbsound->setPageStep(10);
    m_tbsound->setTickPosition(QSlider::NoTicks);
    m_tbsound->setFixedWidth(70);
    m_tbsound->setValue(m_player->AudioVolume());
    connect(m_tbsound, &QSlider::valueChanged, this, [this](int v) { m_player->SetAudioVolume(v); });
    m_lbltotal = new QLabel(m_widget);
    m_lbltotal->setObjectName(QStringLiteral("lbltotal"));
    m_lbltotal->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row2->addWidget(m_tbsound);
    row2->addWidget(m_lbltotal, 1);
    layout->addLayout(row2);
}

void TPlayerPanel::connectPlayer() {
    connect(m_player, &TFFPlayer::OnFileOpen, this, &TPlayerPanel::PrepareForFile, Qt::DirectConnection);
    connect(m_player, &TFFPlayer::OnPosition, this, &TPlayerPanel::ShowPosition);
    connect(m_player, &TFFPlayer::OnState, this, &TPlayerPanel::FollowPlayState);
    connect(this, &TPlayerPanel::PlayNextRequested, this, &TPlayerPanel::PlayNext, Qt::QueuedConnection);
    connect(&m_list, &TFileListTab::PlayRowRequested, this, &TPlayerPanel::PlayListRow);
    m_list.SetPlayingFileQuery([this] { return m_player->PlayingFile(); });
}

TPlayerPanel::~TPlayerPanel() {
    m_player->Halt();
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
    b->setProperty("image", image);
    return b;
}

QToolButton* TPlayerPanel::Button(const QString& name) const {
    return m_widget->findChild<QToolButton*>(name);
}

void TPlayerPanel::showMessage(const QString& text) {
    if (m_message) {
        m_message(text);
        return;
    }
    QMessageBox::information(
        m_window,
        GetLangText(QStringLiteral("Translation"), QStringLiteral("Information"), QStringLiteral("Information")), text);
}

void TPlayerPanel::PlayFile(const QString& file) {
    if (!m_player->LibrariesReady() && !m_player->LoadLibraries(MediaEngineDir())) {
        showMessage(m_player->ErrorText());
        return;
    }
    if (!m_surface)
        m_surface = m_img1;
    if (!m_player->OpenAndPlay(file, m_surface))
        showMessage(m_player->ErrorText());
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
    if (!FileExists(file))
        return;
    if (!m_surface)
        m_surface = m_img1;
    if (m_player->IsOpen())
        m_player->Halt();
    PlayFile(file);
}

void TPlayerPanel::PlayNext() {
    TFileListTab::SetStateImage(m_list.CurrentRow(), 0);
    const int next =
        NextPlayRow(m_list.RowCount(), m_list.RowIndex(m_list.CurrentRow()), m_btnrandom->isChecked(),
                    m_btnloop->isChecked(), [](int n) { return int(QRandomGenerator::global()->bounded(n)); });
    QTreeWidgetItem* row = m_list.Row(next);
    m_list.SetCurrentRow(row);
    TFileListTab::SetStateImage(row, 2);
    if (row && FileExists(TFileListTab::RowFile(row)))
        PlayFile(TFileListTab::RowFile(row));
    else
        m_btnPlay->setIcon(PlayerButtonIcon(0));
}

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
        PlayFile(m_player->PlayingFile());
    } else {
        const QString file = QFileDialog::getOpenFileName(m_window, QString(), QString(), QLatin1String(kOpenFilter));
        if (!file.isEmpty())
            PlayFile(file);
    }
    UpdatePlayControls();
}

void TPlayerPanel::Stop() {
    m_player->Halt();
    UpdatePlayControls();
}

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
        set(m_btnPlay, m_player->Paused() ? 0 : 1,
            m_player->Paused() ? QStringLiteral("Play") : QStringLiteral("Pause"));
    else
        set(m_btnPlay, 0, QString());
    set(m_btnsound, m_btnsound->isChecked() ? 10 : 9,
        m_btnsound->isChecked() ? QStringLiteral("Enable Sound") : QStringLiteral("Mute"));
    set(m_btnloop, m_btnloop->isChecked() ? 5 : 6,
        m_btnloop->isChecked() ? QStringLiteral("Disable Loop Play.") : QStringLiteral("Enable Loop Play."));
    set(m_btnrandom, m_btnrandom->isChecked() ? 8 : 7,
        m_btnrandom->isChecked() ? QStringLiteral("Sequence Play.") : QStringLiteral("Shuffle Play"));
    m_player->SetMute(m_btnsound->isChecked());
}

void TPlayerPanel::PrepareForFile(qint64 duration, int, int, int& screenWidth, int& screenHeight) {
    if (m_surface) {
        // The picture fills the surface.
        screenWidth = m_surface->SurfaceSize().width();
        screenHeight = m_surface->SurfaceSize().height();
    }
    m_duration = duration;
    m_suppressPosition = true;
    m_tb1->setTickInterval(5);
    m_tb1->setTickPosition(QSlider::TicksBelow);
    m_tb1->setMaximum(m_tb1->width());
    m_tb1->setVisible(duration > 0);
    m_lbltotal->setText(FormatPlayTime(duration));
    {
        const QSignalBlocker block(m_tb1);
        m_tb1->setValue(0);
    }
    m_suppressPosition = false;
}

void TPlayerPanel::ShowPosition(qint64 pts) {
    if (pts <= 0 || m_duration <= 0 || m_dragging || m_suppressPosition)
        return;
    m_tb1->setValue(int(qint64(m_tb1->maximum()) * pts / m_duration));
    m_lbltotal->setText(PositionLabel(pts, m_lbltotal->text()));
}

void TPlayerPanel::FollowPlayState(TPlayState state) {
    if (m_player->IsOpen()) {
        if (!m_idle->isActive())
            m_idle->start();
    } else {
        m_idle->stop();
        UpdatePlayControls();
    }
    if (state == TPlayState::End)
        emit PlayNextRequested();  // queued: the next file starts after the ended one has stopped
}

void TPlayerPanel::BeginSeekDrag() {
    m_dragging = true;
}

void TPlayerPanel::FollowSeekDrag() {
    if (m_dragging && m_primaryDown && m_primaryDown())
        m_seekPending = true;
}

void TPlayerPanel::EndSeekDrag() {
    m_dragging = false;
    if (m_seekPending) {
        m_seekPending = false;
        if (m_tb1->maximum() > 0)
            m_player->SeekTo(m_duration * m_tb1->value() / m_tb1->maximum());
    }
}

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
    if (!m_watch) {
        m_watch = new TWatchWindow(m_player);
        connect(m_watch, &TWatchWindow::PauseToggleRequested, this, &TPlayerPanel::TogglePause, Qt::DirectConnection);
        connect(m_watch, &TWatchWindow::Closed, this, &TPlayerPanel::TakeVideoBack, Qt::DirectConnection);
    }
    reopenAt(m_watch->Panel());
    m_watch->setWindowTitle(QFileInfo(m_player->PlayingFile()).fileName());
    m_watch->show();
    m_img1->update();
}

void TPlayerPanel::TogglePause() {
    m_player->TogglePause();
    UpdatePlayControls();
}

void TPlayerPanel::TakeVideoBack() {
    // With nothing open the video panel simply becomes the surface again: the watch window is gone.
    if (m_player->IsOpen())
        reopenAt(m_img1);
    else
        m_surface = m_img1;
    m_img1->update();
}

void TPlayerPanel::PlayLocalFile(const QString& path) {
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
    QString file = m_settings.SoundFile;
    if (!FileExists(file))
        file = ShippedPath(QStringLiteral("complete.wav"));
    if (FileExists(file))
        TPlayerSound::Play(file);
}
