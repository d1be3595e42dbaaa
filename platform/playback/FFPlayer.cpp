/*
 * Forwards player calls to an engine that LoadLibraries creates once from the media module.
 * Without an engine the calls do nothing beyond storing volume and mute.
 */
#include "platform/playback/FFPlayer.h"

#include "platform/media/MediaModule.h"

#include <algorithm>

namespace {
constexpr int kMaxVolume = 128;  // SDL's full mixing volume
}  // namespace

TFFPlayer::TFFPlayer(QObject* parent) : QObject(parent) {}

TFFPlayer::~TFFPlayer() = default;

bool TFFPlayer::LoadLibraries(const QString& folder) {
    Q_UNUSED(folder);
    if (m_engine)
        return true;
    // On failure m_engine stays null, so the next call tries again and ErrorText returns m_error.
    const TGuiMedia* media = GuiMedia(&m_error);
    if (!media)
        return false;
    m_engine.reset(media->NewPlayer());
    // Applies settings made before the engine existed.
    m_engine->SetAudioVolume(m_volume);
    m_engine->SetMute(m_mute);
    // The engine's signals pass straight through (a direct connection keeps OnFileOpen's references).
    QObject* engine = m_engine->Object();
    // The engine is known here only as a QObject, so signals are matched by their text at run
    // time; both signatures must agree exactly.
    connect(engine, SIGNAL(OnFileOpen(qint64, int, int, int&, int&)), this,
            SIGNAL(OnFileOpen(qint64, int, int, int&, int&)), Qt::DirectConnection);
    connect(engine, SIGNAL(OnPosition(qint64)), this, SIGNAL(OnPosition(qint64)), Qt::DirectConnection);
    connect(engine, SIGNAL(OnState(TPlayState)), this, SIGNAL(OnState(TPlayState)), Qt::DirectConnection);
    connect(engine, SIGNAL(OnFrame(qint64)), this, SIGNAL(OnFrame(qint64)), Qt::DirectConnection);
    connect(engine, SIGNAL(OnSoundUnavailable(QString)), this, SIGNAL(OnSoundUnavailable(QString)),
            Qt::DirectConnection);
    return true;
}

bool TFFPlayer::OpenAndPlay(const QString& file, TVideoSurface* surface) {
    // The engine is touched only after loading succeeded.
    return LoadLibraries(QString()) && m_engine->OpenAndPlay(file, surface);
}

void TFFPlayer::Halt() {
    if (m_engine)
        m_engine->Halt();
}

void TFFPlayer::TogglePause() {
    if (m_engine)
        m_engine->TogglePause();
}

void TFFPlayer::SeekTo(qint64 pts) {
    if (m_engine)
        m_engine->SeekTo(pts);
}

void TFFPlayer::SetAudioVolume(int volume) {
    // Clamped before storing, so 200 becomes 128 and -5 becomes 0, with or without an engine.
    m_volume = std::clamp(volume, 0, kMaxVolume);
    if (m_engine)
        m_engine->SetAudioVolume(m_volume);
}

void TFFPlayer::SetMute(bool mute) {
    m_mute = mute;
    if (m_engine)
        m_engine->SetMute(mute);
}

void TFFPlayer::SurfaceGone(TVideoSurface* surface) {
    // Without an engine, no surface was ever passed on.
    if (m_engine)
        m_engine->SurfaceGone(surface);
}

void TFFPlayer::DrawFrame(QPainter& painter, const QRect& rect) {
    if (m_engine)
        m_engine->DrawFrame(painter, rect);
}
