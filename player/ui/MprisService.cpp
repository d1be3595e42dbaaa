/*
 * Puts the player panel on the session bus as an MPRIS player, so that bus calls and property
 * reads become calls on TPlayerPanel, its player, its volume slider and its file list. The
 * adaptors keep no playback state of their own and ask the panel at each request. In the other
 * direction, signals of the player and the slider go through announce, which reads the new values
 * from TMprisPlayer and sends them out. Nothing is sent until Register has succeeded. m_track,
 * raised at each opened file, makes the track ids that SetPosition checks.
 */
#include "player/ui/MprisService.h"

#include "core/AppConst.h"
#include "platform/playback/FFPlayer.h"
#include "player/ui/FileListTab.h"
#include "player/ui/PlayerPanel.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QSlider>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

bool FileExists(const QString& file) {
    return !file.isEmpty() && QFileInfo(file).isFile();
}

}  // namespace

TMprisService::TMprisService(TPlayerPanel& panel)
    : QObject(&panel), m_panel(panel), m_connectionName(QStringLiteral("tvd-mpris")) {
    // Parented to the service and held nowhere else: ExportAdaptors in Register exports the
    // adaptor children, and announce finds TMprisPlayer among them.
    new TMprisRoot(this);
    new TMprisPlayer(this);
    TFFPlayer* player = m_panel.Player();
    connect(player, &TFFPlayer::OnFileOpen, this, [this] {
        // Raised before announce, so the metadata sent carries the new id. The same file opened
        // again gets a new id too.
        ++m_track;
        announce({QStringLiteral("Metadata"), QStringLiteral("CanSeek")});
    });
    connect(player, &TFFPlayer::OnState, this, [this] {
        announce({QStringLiteral("PlaybackStatus"), QStringLiteral("CanPause"), QStringLiteral("CanSeek")});
    });
    connect(m_panel.VolumeBar(), &QSlider::valueChanged, this, [this] { announce({QStringLiteral("Volume")}); });
}

TMprisService::~TMprisService() {
    if (m_registered) {
        // Attaches by name to the connection Register made; it opens no new one.
        QDBusConnection bus(m_connectionName);
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        bus.unregisterService(QString::fromLatin1(kServiceName));
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool TMprisService::Register(QString* error) {
    if (m_registered)
        return true;
    // A connection of its own, made now: the bus may have come up after an earlier try.
    QDBusConnection::disconnectFromBus(m_connectionName);
    // The address is read at each try (Qt keeps the session bus's first one for the whole run).
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // connectToBus returns an existing connection of the same name, so without the disconnect
    // above a dead one would come back at each retry.
    QDBusConnection bus = address.isEmpty()
                              ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)
                              : QDBusConnection::connectToBus(QString::fromUtf8(address), m_connectionName);
    QString why;
    // The object is registered before the name is taken, so a client that sees the name appear
    // finds the object already there.
    if (!bus.isConnected())
        why = bus.lastError().message().isEmpty() ? QStringLiteral("no session bus") : bus.lastError().message();
    else if (!bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors))
        why = QStringLiteral("the player's object could not be registered");
    else if (!bus.registerService(QString::fromLatin1(kServiceName)))
        why = bus.lastError().message();
    if (!why.isEmpty()) {
        if (bus.isConnected())
            bus.unregisterObject(QString::fromLatin1(kObjectPath));
        QDBusConnection::disconnectFromBus(m_connectionName);
        if (error)
            *error = why;
        return false;
    }
    m_registered = true;
    return true;
}

QString TMprisService::PlaybackStatus() const {
    const TFFPlayer* player = m_panel.Player();
    if (!player->IsOpen())
        return QStringLiteral("Stopped");
    return player->Paused() ? QStringLiteral("Paused") : QStringLiteral("Playing");
}

QDBusObjectPath TMprisService::TrackId() const {
    return QDBusObjectPath(QStringLiteral("/org/tovel/TovelVideoDownload/track/%1").arg(m_track));
}

// Goes by the player's file name, not by IsOpen. Without a file it gives only the NoTrack id that
// MPRIS reserves for this. The length is in microseconds and is left out when the duration is not
// known to be positive.
QVariantMap TMprisService::Metadata() const {
    const TFFPlayer* player = m_panel.Player();
    const QString file = player->PlayingFile();
    if (file.isEmpty())
        return {{QStringLiteral("mpris:trackid"),
                 QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")))}};
    QVariantMap m;
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(TrackId()));
    m.insert(QStringLiteral("xesam:title"), QFileInfo(file).fileName());
    m.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(file).toString());
    if (player->Duration() > 0)
        m.insert(QStringLiteral("mpris:length"), qlonglong(player->Duration()));
    return m;
}

// Each name must be spelled as a Q_PROPERTY of TMprisPlayer, since the value is read through
// property(). Adaptors do not send PropertiesChanged by themselves, so the signal is built here;
// the empty last list means that no property is invalidated without its value.
void TMprisService::announce(const QStringList& names) {
    if (!m_registered)
        return;
    auto* adaptor = findChild<TMprisPlayer*>();
    QVariantMap changed;
    for (const QString& name : names) changed.insert(name, adaptor->property(name.toLatin1().constData()));
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    QDBusConnection(m_connectionName).send(signal);
}

// ---- org.mpris.MediaPlayer2 ------------------------------------------------------------------------

TMprisRoot::TMprisRoot(TMprisService* service) : QDBusAbstractAdaptor(service), m_service(service) {}

QString TMprisRoot::Identity() const {
    return QString::fromLatin1(kProgramTitle);
}

QStringList TMprisRoot::SupportedMimeTypes() const {
    return {QStringLiteral("video/mp4"),
            QStringLiteral("video/x-flv"),
            QStringLiteral("video/x-msvideo"),
            QStringLiteral("video/quicktime"),
            QStringLiteral("video/mpeg"),
            QStringLiteral("video/3gpp"),
            QStringLiteral("audio/mpeg"),
            QStringLiteral("audio/x-wav"),
            QStringLiteral("audio/x-ms-wma"),
            QStringLiteral("video/x-ms-wmv"),
            QStringLiteral("application/vnd.rn-realmedia")};
}

void TMprisRoot::Raise() {
    QWidget* window = m_service->Panel().Widget()->window();
    window->showNormal();
    window->raise();
    window->activateWindow();
}

// ---- org.mpris.MediaPlayer2.Player -----------------------------------------------------------------

TMprisPlayer::TMprisPlayer(TMprisService* service) : QDBusAbstractAdaptor(service), m_service(service) {}

double TMprisPlayer::Volume() const {
    const QSlider* bar = m_service->Panel().VolumeBar();
    return bar->maximum() > 0 ? double(bar->value()) / bar->maximum() : 0.0;
}

// Works through the slider, whose valueChanged sets the player's volume and announces it. The
// value is rounded to a slider step: with a maximum of 128, 0.3 gives 38.4, so 38, and Volume then
// reads back 0.296875.
void TMprisPlayer::SetVolume(double volume) {
    QSlider* bar = m_service->Panel().VolumeBar();
    bar->setValue(int(std::lround(std::clamp(volume, 0.0, 1.0) * bar->maximum())));
}

qlonglong TMprisPlayer::Position() const {
    return m_service->Panel().Player()->LastPosition();
}

bool TMprisPlayer::CanGoNext() const {
    return m_service->Panel().List().RowCount() > 0;
}

bool TMprisPlayer::CanGoPrevious() const {
    return m_service->Panel().List().RowCount() > 0;
}

// The three cases are the ones Play tries, in the same order.
bool TMprisPlayer::CanPlay() const {
    return m_service->Panel().Player()->IsOpen() || FileExists(m_service->Panel().Player()->PlayingFile()) ||
           m_service->Panel().List().RowCount() > 0;
}

bool TMprisPlayer::CanPause() const {
    return m_service->Panel().Player()->IsOpen();
}

bool TMprisPlayer::CanSeek() const {
    return m_service->Panel().Player()->IsOpen() && m_service->Panel().Player()->Duration() > 0;
}

void TMprisPlayer::Next() {
    m_service->Panel().PlayNext();
}

void TMprisPlayer::Previous() {
    m_service->Panel().PlayPrevious();
}

// The panel offers only a toggle, so the state is checked first; otherwise a second Pause would
// resume playback.
void TMprisPlayer::Pause() {
    if (m_service->Panel().Player()->IsOpen() && !m_service->Panel().Player()->Paused())
        m_service->Panel().TogglePause();
}

void TMprisPlayer::PlayPause() {
    if (m_service->Panel().Player()->IsOpen())
        m_service->Panel().TogglePause();
    else
        Play();
}

void TMprisPlayer::Stop() {
    m_service->Panel().Stop();
}

void TMprisPlayer::Play() {
    TPlayerPanel& panel = m_service->Panel();
    TFFPlayer* player = panel.Player();
    if (player->IsOpen()) {
        if (player->Paused())
            panel.TogglePause();
    } else if (FileExists(player->PlayingFile())) {
        panel.PlayFile(player->PlayingFile());
    } else {
        panel.PlayNext();  // the play list from its first row
    }
}

// The offset is relative and in microseconds. At 10 s of a 60 s file, -15 s is held at 0, while
// +55 s gives 65 s and goes to the next file.
void TMprisPlayer::Seek(qlonglong offset) {
    TFFPlayer* player = m_service->Panel().Player();
    if (!CanSeek())
        return;
    const qlonglong to = player->LastPosition() + offset;
    if (to >= player->Duration()) {
        m_service->Panel().PlayNext();  // a seek past the end goes on to the next file, as media players do over MPRIS
        return;
    }
    player->SeekTo(std::max<qlonglong>(0, to));
    emit Seeked(player->LastPosition());
}

// A client may send this just as the track changes; its old id then no longer matches and the call
// is dropped. A position equal to the duration is accepted here, whereas Seek moves on at that
// point.
void TMprisPlayer::SetPosition(const QDBusObjectPath& trackId, qlonglong position) {
    TFFPlayer* player = m_service->Panel().Player();
    // Only for the track playing now, and within it.
    if (!CanSeek() || trackId != m_service->TrackId() || position < 0 || position > player->Duration())
        return;
    player->SeekTo(position);
    emit Seeked(player->LastPosition());
}

// Other schemes and files that do not exist are ignored without an error to the caller.
void TMprisPlayer::OpenUri(const QString& uri) {
    const QUrl url(uri);
    if (url.isLocalFile() && FileExists(url.toLocalFile()))
        m_service->Panel().PlayLocalFile(url.toLocalFile());
}
