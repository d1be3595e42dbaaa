/*
 * Learns a file's length and validators before the ranges start, writing them straight into the
 * downloader. Send makes the request, OnHeaderEnd notes the reply and cuts the body short, and
 * OnDone chooses what follows: a web page, an empty file, the start of the ranges or a failure. A
 * server that cannot be reached leads to Retry, which repeats the request with the same client
 * until the downloader allows no further delay. Signal receivers may stop or restart the transfer,
 * so the run number, the client and Stopped are checked again after signals and delays.
 */
#include "download/FirstRequest.h"

#include "download/MultipartHttpDownloader.h"

#include <QFile>
#include <QUrl>

namespace {
using TKind = TTransferResult::TKind;
constexpr int kPageHeadBytes = 64 * 1024;  // of a web page, read for its title

QString DocNameOf(const QString& url) {
    return QUrl(url).fileName();
}
}  // namespace

void TFirstRequest::Send() {
    // The number of this run. A delayed step compares it with the current one and does nothing if
    // another run has begun meanwhile.
    const quint64 gen = m_dl.m_runGen;
    // The probe's figures are used only while m_zeroRestarts is 0; after that the server itself is
    // asked again. A KnownLength of 0 or less also leads to a real request.
    if (m_dl.KnownLength > 0 && m_dl.m_zeroRestarts == 0) {
        // The range probe already gave the length and the validators: the ranges start at once,
        // after the current event has returned, as they would after a first request.
        m_dl.m_contentLength = m_dl.KnownLength;
        m_dl.m_etag = m_dl.KnownETag;
        m_dl.m_lastModified = m_dl.KnownLastModified;
        m_status = 200;
        QTimer::singleShot(0, &m_dl, [this, gen] {
            if (gen != m_dl.m_runGen || m_dl.Stopped())
                return;
            emit m_dl.OnShowStats();
            emit m_dl.OnDisplay(QStringLiteral("GetASyncRequestDone"));
            emit m_dl.OnFirstReply();
            // The three signals above may have led a receiver to stop or restart the transfer, so
            // the check is repeated before the ranges start.
            if (gen != m_dl.m_runGen || m_dl.Stopped())
                return;
            DropOtherFilesTable();
            m_dl.StartRanges();
        });
        return;
    }

    m_dl.m_first = m_dl.NewClient();
    m_dl.m_first->URL = m_dl.URL;
    ApplyProxyInfo(*m_dl.m_first, m_dl.ProxyInfo);
    // This class is no QObject, so the downloader serves as the context object: the connections
    // end when it is destroyed.
    QObject::connect(m_dl.m_first, &THttpCli::OnLocationChange, &m_dl,
                     [this](const QString& url) { emit m_dl.OnDisplay(QStringLiteral("LocationChange = ") + url); });
    QObject::connect(m_dl.m_first, &THttpCli::OnHeaderEnd, &m_dl, [this] { OnHeaderEnd(); });
    QObject::connect(m_dl.m_first, &THttpCli::OnRequestDone, &m_dl, [this](int error) { OnDone(error); });
    emit m_dl.OnDisplay(QStringLiteral("GetASync"));
    m_dl.m_first->GetASync();
}

// Must run after the new length and validators are stored in the downloader and before
// StartRanges. Clearing Parts is what makes the transfer start over.
void TFirstRequest::DropOtherFilesTable() {
    // Continue only when the server still has the file the partial file was made from.
    if (m_dl.Parts.isEmpty() || m_dl.TableFitsResource())
        return;
    emit m_dl.OnDisplay(
        QStringLiteral("The file on the server is not the one of the part table; starting again from byte 0"));
    m_dl.Parts.clear();
}

void TFirstRequest::Clear() {
    m_status = 0;
    m_reason.clear();
    m_isPage = false;
    m_pageHead.clear();
    m_outages = 0;
    // Back to -1 and not 0, because a length of 0 stands for an empty file in OnDone.
    m_length = -1;
}

void TFirstRequest::OnHeaderEnd() {
    THttpCli* cli = m_dl.m_first;
    m_dl.NoteByte(nullptr);
    m_status = cli->StatusCode();
    m_length = cli->ContentLength();
    m_reason = cli->ReasonPhrase();
    const QString status = QString::number(m_status) + QLatin1Char(' ') + m_reason;
    emit m_dl.OnDisplay(QStringLiteral("HeaderEnd ContentLength = ") + QString::number(cli->ContentLength()));
    emit m_dl.OnDisplay(QStringLiteral("HeaderEnd AcceptRanges = ") + cli->AcceptRanges());
    emit m_dl.OnDisplay(QStringLiteral("HeaderEnd DocName = ") + DocNameOf(cli->Location()));
    emit m_dl.OnDisplay(QStringLiteral("HeaderEnd StatusCode = ") + status);
    // A receiver of the signals above may have ended this request or put another client in its
    // place; the old reply must then change nothing more.
    if (m_dl.m_first != cli)
        return;
    if (m_dl.RefuseWebPages && (m_status == 200 || m_status == 206) && m_dl.IsWebPageType(cli->ContentType())) {
        // Only the page's start is read, for its title.
        m_isPage = true;
        QObject::connect(cli, &THttpCli::OnDocData, &m_dl, [this, cli](const char* data, qint64 len) {
            if (m_dl.m_first != cli)
                return;
            // Takes no more than the room left: with 60000 bytes held, at most 5536 of the next
            // block are added, which fills the 65536.
            m_pageHead.append(data, int(qMin<qint64>(len, kPageHeadBytes - m_pageHead.size())));
            // The search is done in lower case, so "</TITLE" ends the reading too. The tag may be
            // split between two blocks, so the whole collected start is searched each time.
            if (m_pageHead.size() >= kPageHeadBytes || m_pageHead.toLower().contains("</title"))
                cli->Abort();
        });
        return;
    }
    if (m_status == 200) {
        // A missing length (-1) is stored here as 0, while m_length keeps the -1. OnDone needs
        // that difference: 0 is an empty file, -1 is a length the server did not send.
        m_dl.m_contentLength = qMax<qint64>(0, cli->ContentLength());
        m_dl.m_etag = cli->ETag();
        m_dl.m_lastModified = cli->LastModified();
        emit m_dl.OnShowStats();
    }
    // The body is fetched by the ranges; an error page is not needed either.
    if (m_dl.m_first == cli)
        cli->Abort();
}

// An error code alone is no failure here, since OnHeaderEnd aborts the body on purpose. The status
// and length noted from the headers decide. The unreachable case is tested first, so OnFirstReply
// is not sent for an attempt that got no reply.
void TFirstRequest::OnDone(int error) {
    if (m_dl.Stopped())
        return;  // Abort/Pause completes the transfer
    if (m_dl.m_first && m_dl.m_first->Unreachable()) {
        Retry(error);
        return;
    }
    emit m_dl.OnDisplay(QStringLiteral("GetASyncRequestDone"));
    emit m_dl.OnFirstReply();
    if (m_dl.Stopped())
        return;
    if (m_isPage) {
        const QString title = m_dl.PageTitle(m_pageHead, m_dl.m_first ? m_dl.m_first->ContentType() : QString());
        emit m_dl.OnDisplay(QStringLiteral("HeaderEnd ContentType = ") +
                            (m_dl.m_first ? m_dl.m_first->ContentType() : QString()));
        m_dl.Fail(m_dl.Result(TKind::WebPage, title.isEmpty()
                                                  ? m_dl.WebPageText()
                                                  : m_dl.WebPageText() + QStringLiteral(" (\"%1\")").arg(title)));
        return;
    }
    if (m_status == 200 && m_length == 0) {
        // An empty file: nothing to fetch, and nothing of an earlier partial file stays.
        m_dl.Parts.clear();
        // Bytes left from an earlier run would otherwise remain in a file that has to be empty.
        if (m_dl.FileStream && m_dl.FileStream->size() > 0)
            m_dl.FileStream->resize(0);
        m_dl.CompletionCheck(m_dl.Completed(200));
        return;
    }
    if (m_status == 200 && m_dl.m_contentLength > 0) {
        DropOtherFilesTable();
        const quint64 gen = m_dl.m_runGen;
        // Starts the ranges from the event loop, once the first client's report of its end has
        // returned.
        QTimer::singleShot(0, &m_dl, [this, gen] {
            if (gen == m_dl.m_runGen && !m_dl.Stopped())
                m_dl.StartRanges();
        });
        return;
    }
    Failed(error);
}

// A negative delay means the time for reaching the server is used up, and the transfer fails with
// the last error's text. Otherwise the same client asks again after the delay, which OnRetry
// passes on for the countdown.
void TFirstRequest::Retry(int error) {
    THttpCli* cli = m_dl.m_first;
    const QString why = cli->ErrorText();
    emit m_dl.OnDisplay(QStringLiteral("ErrorCode = ") + QString::number(error));
    const int delay = m_dl.OutageDelay(m_outages);
    if (delay < 0) {
        m_dl.Fail(m_dl.Result(TKind::Unreachable,
                              QStringLiteral("Download failed: ") + m_dl.UnreachableText(m_dl.UnreachableLimitMs, why),
                              error));
        return;
    }
    const quint64 gen = m_dl.m_runGen;
    QTimer::singleShot(delay, &m_dl, [this, gen, cli] {
        // The client must still be the current one and idle, or a second request would be sent
        // over one already under way.
        if (gen == m_dl.m_runGen && !m_dl.Stopped() && m_dl.m_first == cli && !cli->Busy())
            cli->GetASync();
    });
    emit m_dl.OnRetry(delay, why);
}

void TFirstRequest::Failed(int error) {
    // Status 0 means no status line was noted, and 200 gets here only without a usable length.
    // Both are failures of the request, reported with the client's error; other statuses are
    // reported as HTTP errors with the status itself.
    if (m_status == 200 || m_status == 0) {
        emit m_dl.OnDisplay(QStringLiteral("ErrorCode = ") + QString::number(error));
        // Say why: a redirect loop, an unsupported redirect, a time-out and a missing length all
        // look alike otherwise.
        QString why = m_status == 200 ? QStringLiteral("the server did not send the file's length")
                                      : (m_dl.m_first ? m_dl.m_first->ErrorText() : HttpErrorText(error));
        // A dropped head explains the failure better than either text above, so it replaces them.
        if (m_dl.m_first && m_dl.m_first->HeadDropped())
            why = QStringLiteral("the server's reply head has too many lines to be read (over 100)");
        m_dl.Fail(m_dl.Result(TKind::RequestFailed, QStringLiteral("Download failed: ") + why, error));
    } else {
        emit m_dl.OnDisplay(QStringLiteral("StatusCode = ") + QString::number(m_status) + QLatin1Char(' ') + m_reason);
        m_dl.Fail(m_dl.Result(TKind::HttpError, m_reason, m_status));
    }
}
