// The stream side of TDownloadTask: an address whose reply is an HLS playlist is fetched by a
// THlsTransfer into one MP4 rather than saved as the playlist's text.
#include "download/DownloadScheduler.h"
#include "download/DownloadTask.h"
#include "download/MultipartHttpDownloader.h"
#include "download/RangeProbe.h"
#include "download/RetryCountdown.h"
#include "download/hls/HlsPlaylist.h"
#include "download/hls/HlsSegmentTable.h"
#include "download/hls/HlsTransfer.h"

#include <QFileInfo>
#include <QLocale>
#include <QTime>

// One sign is enough: the reply's content type, the address after redirects or the address as
// given. The last is tested too because a redirect can lead to an address that no longer names a
// playlist.
bool TDownloadTask::GivesStream() const {
    return HlsPlaylist::IsPlaylistType(m_probe->Client()->ContentType()) || HlsPlaylist::NamesPlaylist(ItemInfo.URL) ||
           HlsPlaylist::NamesPlaylist(m_givenURL);
}

bool TDownloadTask::SniffStream() {
    // Parameters are cut off before the type is tested: "text/plain; charset=utf-8" becomes
    // "text/plain".
    const QString type = m_probe->Client()->ContentType().section(QLatin1Char(';'), 0, 0).trimmed();
    if (!type.startsWith(QLatin1String("text/"), Qt::CaseInsensitive) || TMultipartHttpDownloader::IsWebPageType(type))
        return false;
    // The client is made once and used again for later sniffs. Connecting it on each call would
    // run OnSniffDone several times for one request.
    if (!m_sniff) {
        m_sniff = new THttpCli(this);
        connect(m_sniff, &THttpCli::OnRequestDone, this, &TDownloadTask::OnSniffDone);
    }
    m_sniff->URL = ItemInfo.URL;
    m_sniff->Range = TByteRange{0, 63};
    m_sniff->KeepBody = true;
    m_sniff->MaxBodySize = 64 * 1024;
    m_sniff->IdleTimeoutMs = IdleMs();
    ApplyProxyInfo(*m_sniff, ProxyInfo);
    return m_sniff->GetASync();
}

// The error is not looked at: the body that arrived decides. Anything that does not start like a
// playlist, a failed request with no body included, goes on as an ordinary download through
// Restart. An answer that comes when the task is no longer probing is dropped.
void TDownloadTask::OnSniffDone(int) {
    if (m_destroying || m_released || m_status != TTaskStatus::Probing)
        return;
    if (HlsPlaylist::StartsPlaylist(m_sniff->Body()))
        return StartStream();
    NameAfterProbe(true);
    Restart();
}

// Serves both the first start and a resume. Naming, the choice of a free file and the connections
// happen once, while m_stream is still null; the address, proxy, variant and limits are set again
// for each run, so changes made during a pause take effect.
void TDownloadTask::StartStream() {
    m_completedOk = false;
    m_stopped = false;
    if (!m_stream) {
        NameAfterProbe(true);
        QString name = ItemInfo.FileName;
        if (!name.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive)) {
            // Only the last extension is replaced: "a.b.m3u8" gives "a.b.mp4". A name such as
            // ".m3u8" has an empty base and becomes "stream.mp4".
            const QString base = QFileInfo(name).completeBaseName();
            SetFileName((base.isEmpty() ? QStringLiteral("stream") : base) + QStringLiteral(".mp4"));
        }
        ItemInfo.Ext = QStringLiteral(".mp4");
        ItemInfo.Stream = true;
        // An MP4 of that name, or side files that no segment table claims, are someone else's.
        if (!HlsSegmentTable::IsSegmentTable(FilePath + QStringLiteral(".cfg")))
            TakeFreeStreamName();
        m_stream = new THlsTransfer(this);
        connect(m_stream, &THlsTransfer::OnDisplay, this, &TDownloadTask::OnDownloaderDisplay);
        connect(m_stream, &THlsTransfer::OnShowStats, this, &TDownloadTask::OnStreamStats);
        connect(m_stream, &THlsTransfer::OnFirstReply, this, [this] {
            if (m_destroying || m_released || m_stopped)
                return;
            ItemInfo.Size = m_stream->BytesDone();
            ItemInfo.Live = m_stream->Live();
            AddLog(m_stream->Live() ? QStringLiteral("Live stream: recording until stopped")
                                    : QStringLiteral("Stream of %1 segments").arg(m_stream->SegmentCount()));
            emit OnBeginData(Downloader, ItemInfo);
        });
        connect(m_stream, &THlsTransfer::OnRetry, this, &TDownloadTask::NoteRetry);
        connect(m_stream, &THlsTransfer::OnRequestDone, this, &TDownloadTask::OnStreamDone);
    }
    m_stream->URL = m_givenURL.isEmpty() ? ItemInfo.URL : m_givenURL;
    m_stream->OutputPath = FilePath;
    m_stream->ProxyInfo = ProxyInfo;
    m_stream->Choice = StreamVariant == 1   ? HlsPlaylist::TChoice::Lowest
                       : StreamVariant == 2 ? HlsPlaylist::TChoice::UpToHeight
                                            : HlsPlaylist::TChoice::Highest;
    m_stream->MaxHeight = StreamMaxHeight;
    m_stream->IdleTimeoutMs = IdleMs();
    m_stream->UnreachableLimitMs = UnreachableLimitMs;
    SetStatus(
        Hint(TTaskHint::Started) + QLatin1Char(' ') + QLocale().toString(QTime::currentTime(), QLocale::LongFormat),
        TTaskStatus::Running);
    m_stream->Start();
}

void TDownloadTask::TakeFreeStreamName() {
    // A copy of the first name, because SetFileName changes the task's name. Each try is built
    // from it, giving (1)a.mp4 and then (2)a.mp4, not (2)(1)a.mp4. A name counts as taken if the
    // MP4 or either of its side files exists.
    const QString name = ItemInfo.FileName;
    auto taken = [](const QString& path) {
        return QFileInfo::exists(path) || QFileInfo::exists(path + QStringLiteral(".bkd")) ||
               QFileInfo::exists(path + QStringLiteral(".cfg"));
    };
    for (int n = 1; taken(FilePath) && n < 100000; ++n) SetFileName(QStringLiteral("(%1)").arg(n) + name);
}

void TDownloadTask::PauseStream() {
    if (m_stream->Live() && m_status == TTaskStatus::Running)
        return StopStream(false);  // a live window moves on: a pause ends the recording and keeps it
    SetStatus(Hint(TTaskHint::UserPause), TTaskStatus::Paused);
    ClearRetry();
    m_stream->Pause();
}

// StartStream finds m_stream already made, so it keeps the file name and starts the same transfer
// again. It also sets the "started" text, which the second SetStatus replaces with the "resumed"
// one.
bool TDownloadTask::ResumeStream() {
    StartStream();
    SetStatus(Hint(TTaskHint::Resumed), TTaskStatus::Running);
    return true;
}

// There are two ways out. A running live recording is asked to finish, with m_stopped left false
// so that OnStreamDone can still count it as completed; report plays no part there. Otherwise, and
// also when the task is released or being destroyed, the transfer is halted and the task ends
// here.
void TDownloadTask::StopStream(bool report) {
    ClearRetry();
    if (m_stream->Live() && m_status == TTaskStatus::Running && !m_released && !m_destroying) {
        // Stopping a live recording keeps it: what was recorded becomes the MP4.
        AddLog(QStringLiteral("Live recording stopped"));
        m_stream->StopLive();
        return;
    }
    // Set before Pause, so that an end reported from inside that call could not be taken for a
    // completed download.
    m_stopped = true;
    m_completedOk = false;
    m_stream->Pause();
    // The side files go only with a released task; after a plain stop they stay beside the output.
    if (m_released)
        m_stream->RemoveSideFiles();
    if (report)
        SetStatus(Hint(TTaskHint::UserAbort), TTaskStatus::Aborted);
    Finish();
}

void TDownloadTask::OnStreamStats() {
    if (m_destroying || m_released || ItemInfo.RowId < 0)
        return;
    // New figures mean the stream is moving again, so a countdown to the next attempt is out of
    // date.
    if (m_retry->Waiting())
        ClearRetry();
    ItemInfo.Size = m_stream->BytesDone();
    ItemInfo.Elapsed = m_stream->ElapsedDays();
    emit OnGetData(Downloader, m_stream->PercentDone(), m_stream->CurrentSpeed(), ItemInfo);
}

void TDownloadTask::OnStreamDone(const TTransferResult& result) {
    m_resultText = result.Reason;
    m_completedOk = result.Ok() && !m_stopped;
    // The size of the finished MP4 on disk replaces the running byte count shown during the
    // transfer.
    if (m_completedOk)
        ItemInfo.Size = QFileInfo(FilePath).size();
    Finish();
}
