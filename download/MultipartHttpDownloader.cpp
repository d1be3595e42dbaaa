#include "download/MultipartHttpDownloader.h"

#include "platform/ini/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QUrl>

namespace {
constexpr int kWriteError = 2;  // completion code when the partial file cannot be written

QString DocNameOf(const QString& url) {
    return QUrl(url).fileName();
}

// Validators compared without quotes and weakness mark: ini files drop one pair of enclosing quotes.
QString BareETag(QString tag) {
    tag = tag.trimmed();
    if (tag.startsWith(QLatin1String("W/")))
        tag.remove(0, 2);
    if (tag.size() >= 2 && tag.startsWith(QLatin1Char('"')) && tag.endsWith(QLatin1Char('"')))
        tag = tag.mid(1, tag.size() - 2);
    return tag;
}
}  // namespace

TMultipartHttpDownloader::TMultipartHttpDownloader(QObject* parent) : QObject(parent) {
    m_nam = new QNetworkAccessManager(this);
    m_stats.setInterval(1000);
    connect(&m_stats, &QTimer::timeout, this, [this] { Tick(false); });
}

TMultipartHttpDownloader::~TMultipartHttpDownloader() {
    ++m_runGen;
    ClearRanges();
}

QList<TPartRec> TMultipartHttpDownloader::SplitParts(qint64 len, int n) {
    QList<TPartRec> parts;
    if (n < 1 || len <= 0)
        return parts;
    const qint64 p = len / n;
    for (int i = 0; i < n; ++i) {
        TPartRec rec;
        rec.Index = i;
        rec.BeginSize = i * (p + 1);
        rec.EndSize = i == n - 1 ? len : rec.BeginSize + p;
        parts.append(rec);
    }
    return parts;
}

THttpCli* TMultipartHttpDownloader::NewClient() {
    auto* cli = new THttpCli(this, m_nam);
    // Bounds what Qt holds per range when the disk is slower than the link; measured as fast as 1 MiB.
    cli->ReadBufferSize = 256 * 1024;
    cli->IdleTimeoutMs = IdleTimeoutMs;
    cli->ExtraHeaders = {{"Accept-Encoding", "identity"}};
    return cli;
}

void TMultipartHttpDownloader::ClearRanges() {
    for (TRange* r : m_ranges) {
        if (r->cli) {
            r->cli->disconnect(this);
            r->cli->Abort();
            r->cli->deleteLater();
        }
        delete r;
    }
    m_ranges.clear();
    if (m_first) {
        m_first->disconnect(this);
        m_first->Abort();
        m_first->deleteLater();
        m_first = nullptr;
    }
}

qint64 TMultipartHttpDownloader::LastByte(const TRange& r) const {
    return qMin(r.end, m_contentLength - 1);
}

QList<TPartRec> TMultipartHttpDownloader::CurrentParts() const {
    QList<TPartRec> parts = Parts;
    for (const TRange* r : m_ranges) {
        if (r->pos < 0 || r->pos >= parts.size())
            continue;
        TPartRec& p = parts[r->pos];
        const qint64 size = qMax<qint64>(0, qMin(p.EndSize, m_contentLength - 1) - p.BeginSize + 1);
        p.RecSize = qBound<qint64>(0, r->start - p.BeginSize + r->dataCount, size);
    }
    return parts;
}

bool TMultipartHttpDownloader::Start(QString* error) {
    if (PartCount < 1) {
        if (error)
            *error = QStringLiteral("PartCount must be positive");
        return false;
    }
    ++m_runGen;
    ClearRanges();
    m_stats.stop();
    m_contentLength = 0;
    m_present = 0;
    m_received = 0;
    m_lastTickBytes = 0;
    m_lastTickMs = 0;
    m_speed = 0;
    m_elapsedMs = 0;
    m_percent = 0;
    m_firstStatus = 0;
    m_firstReason.clear();
    m_etag.clear();
    m_lastModified.clear();
    m_aborted = m_paused = false;
    m_clock.start();
    m_startTime = QDateTime::currentDateTime();
    m_running = true;
    emit OnShowStats();

    m_first = NewClient();
    m_first->URL = URL;
    ApplyProxyInfo(*m_first, ProxyInfo);
    connect(m_first, &THttpCli::OnLocationChange, this,
            [this](const QString& url) { emit OnDisplay(QStringLiteral("LocationChange = ") + url); });
    connect(m_first, &THttpCli::OnHeaderEnd, this, &TMultipartHttpDownloader::OnFirstHeaderEnd);
    connect(m_first, &THttpCli::OnRequestDone, this, &TMultipartHttpDownloader::OnFirstDone);
    emit OnDisplay(QStringLiteral("GetASync"));
    m_first->GetASync();
    return true;
}

void TMultipartHttpDownloader::OnFirstHeaderEnd() {
    THttpCli* cli = m_first;
    m_firstStatus = cli->StatusCode();
    m_firstReason = cli->ReasonPhrase();
    const QString status = QString::number(m_firstStatus) + QLatin1Char(' ') + m_firstReason;
    emit OnDisplay(QStringLiteral("HeaderEnd ContentLength = ") + QString::number(cli->ContentLength()));
    emit OnDisplay(QStringLiteral("HeaderEnd AcceptRanges = ") + cli->AcceptRanges());
    emit OnDisplay(QStringLiteral("HeaderEnd DocName = ") + DocNameOf(cli->Location()));
    emit OnDisplay(QStringLiteral("HeaderEnd StatusCode = ") + status);
    if (m_first != cli)
        return;
    if (m_firstStatus == 200) {
        m_contentLength = qMax<qint64>(0, cli->ContentLength());
        m_etag = cli->ETag();
        m_lastModified = cli->LastModified();
        emit OnShowStats();
    }
    // The body is fetched by the ranges; an error page is not needed either.
    if (m_first == cli)
        cli->Abort();
}

void TMultipartHttpDownloader::OnFirstDone(int error) {
    if (m_aborted || m_paused)
        return;  // Abort/Pause completes the transfer
    emit OnDisplay(QStringLiteral("GetASyncRequestDone"));
    if (m_aborted || m_paused)
        return;
    if (m_firstStatus == 200 && m_contentLength > 0) {
        if (!Parts.isEmpty()) {
            // Continue only when the server still has the file the partial file was made from.
            bool same = Parts.last().EndSize == m_contentLength;
            same = same && (ExpectedLength < 0 || ExpectedLength == m_contentLength);
            same = same && (ExpectedETag.isEmpty() || m_etag.isEmpty() || BareETag(ExpectedETag) == BareETag(m_etag));
            same = same && (ExpectedLastModified.isEmpty() || m_lastModified.isEmpty() ||
                            ExpectedLastModified.trimmed() == m_lastModified.trimmed());
            for (int i = 0; same && i < Parts.size(); ++i) {
                const TPartRec& p = Parts[i];
                const qint64 expectBegin = i == 0 ? 0 : Parts[i - 1].EndSize + 1;
                same = p.BeginSize == expectBegin && p.RecSize >= 0 && p.EndSize >= p.BeginSize &&
                       p.RecSize <= p.EndSize - p.BeginSize + 1;
            }
            if (!same) {
                emit OnDisplay(
                    QStringLiteral("The file on the server is not the one of the part table; "
                                   "starting again from byte 0"));
                Parts.clear();
            }
        }
        const quint64 gen = m_runGen;
        QTimer::singleShot(0, this, [this, gen] {
            if (gen == m_runGen && !m_aborted && !m_paused)
                StartRanges();
        });
        return;
    }
    if (m_firstStatus == 200 || m_firstStatus == 0) {
        emit OnDisplay(QStringLiteral("ErrorCode = ") + QString::number(error));
        Fail(error, QStringLiteral("Download failed"));
    } else {
        emit OnDisplay(QStringLiteral("StatusCode = ") + QString::number(m_firstStatus) + QLatin1Char(' ') +
                       m_firstReason);
        Fail(m_firstStatus, m_firstReason);
    }
}

void TMultipartHttpDownloader::Fail(int code, const QString& reason) {
    m_stats.stop();
    m_running = false;
    FileStream = nullptr;
    emit OnRequestDone(code, reason);
}

void TMultipartHttpDownloader::StartRanges() {
    if (Parts.isEmpty()) {
        Parts = SplitParts(m_contentLength, PartCount);
        m_present = 0;
    } else {
        PartCount = Parts.size();
        m_present = 0;
        for (TPartRec& p : Parts) {
            p.RecSize = qBound<qint64>(0, p.RecSize, p.EndSize - p.BeginSize + 1);
            m_present += qMin(p.RecSize, qMax<qint64>(0, m_contentLength - p.BeginSize));
        }
    }
    for (int i = 0; i < Parts.size(); ++i) {
        auto* r = new TRange;
        r->pos = i;
        r->start = Parts[i].BeginSize + Parts[i].RecSize;
        r->end = Parts[i].EndSize;
        if (i == 0 && m_first) {
            m_first->disconnect(this);
            r->cli = m_first;
            m_first = nullptr;
        } else {
            r->cli = NewClient();
        }
        THttpCli* cli = r->cli;
        connect(cli, &THttpCli::OnHeaderEnd, this, [this, r] { OnRangeHeaderEnd(r); });
        connect(cli, &THttpCli::OnDocData, this, [this, r](const char* d, qint64 n) { OnRangeData(r, d, n); });
        connect(cli, &THttpCli::OnRequestDone, this, [this, r](int e) { OnRangeDone(r, e); });
        m_ranges.append(r);
        emit OnProgressAddSegment(r->start, qMax<qint64>(0, LastByte(*r) - r->start + 1), r->pos);
    }
    bool allDone = true;
    for (TRange* r : m_ranges) {
        if (r->start > LastByte(*r)) {
            // Nothing left of this part; asking would only earn a 416.
            r->done = true;
            r->accepted = true;
        } else {
            allDone = false;
            SendRange(*r);
        }
    }
    m_lastTickMs = m_clock.elapsed();
    m_lastTickBytes = m_received;
    m_stats.start();
    emit OnDisplay(QStringLiteral("GetASync"));
    if (allDone)
        DeferCompletion(200, QStringLiteral("OK"));
}

void TMultipartHttpDownloader::SendRange(TRange& r) {
    ++r.gen;
    r.done = false;
    r.accepted = false;
    r.dataCount = 0;
    r.status = 0;
    THttpCli* cli = r.cli;
    cli->URL = URL;
    ApplyProxyInfo(*cli, ProxyInfo);
    cli->IdleTimeoutMs = IdleTimeoutMs;
    cli->ContentRangeBegin = QString::number(r.start);
    cli->ContentRangeEnd = QString::number(LastByte(r));
    cli->GetASync();
}

void TMultipartHttpDownloader::OnRangeHeaderEnd(TRange* r) {
    if (m_aborted || m_paused)
        return;
    THttpCli* cli = r->cli;
    r->status = cli->StatusCode();
    const qint64 want = LastByte(*r) - r->start + 1;
    bool changed = false;
    if (r->status == 206) {
        qint64 first = -1, last = -1, total = -1;
        const bool ok = THttpCli::ParseContentRange(cli->ContentRange(), first, last, total);
        if (ok && total >= 0 && total != m_contentLength)
            changed = true;
        else if (!m_etag.isEmpty() && !cli->ETag().isEmpty() && BareETag(cli->ETag()) != BareETag(m_etag))
            changed = true;
        else
            r->accepted = ok && first == r->start && last == LastByte(*r) &&
                          (cli->ContentLength() < 0 || cli->ContentLength() == want);
    } else if (r->status == 200 && m_ranges.size() == 1) {
        if (cli->ContentLength() >= 0 && cli->ContentLength() != m_contentLength) {
            changed = true;
        } else {
            // The whole file again: it is written from byte 0.
            r->start = 0;
            r->accepted = true;
        }
    }
    if (changed) {
        RestartFromZero(QStringLiteral("The file on the server has changed; starting again from byte 0"));
        return;
    }
    // A reply that is not the range asked for is not written; a short one (an error page) may end by
    // itself, a long one is dropped at once.
    if (!r->accepted && !(cli->ContentLength() >= 0 && cli->ContentLength() <= 64 * 1024))
        cli->Abort();
}

void TMultipartHttpDownloader::OnRangeData(TRange* r, const char* data, qint64 len) {
    if (!r->accepted || m_aborted || m_paused || !FileStream)
        return;
    const qint64 offset = r->start + r->dataCount;
    const qint64 room = LastByte(*r) - offset + 1;
    const bool overflow = len > room;
    const qint64 n = qMin(len, room);
    if (n > 0) {
        if (!FileStream->seek(offset) || FileStream->write(data, n) != n) {
            const QString why = QStringLiteral("Cannot write the partial file: ") + FileStream->errorString();
            ++m_runGen;
            m_aborted = true;
            for (TRange* x : m_ranges) {
                x->done = true;
                x->cli->disconnect(this);
                x->cli->Abort();
            }
            Parts = CurrentParts();
            m_aborted = false;
            Tick(true);
            Fail(kWriteError, why);
            return;
        }
        r->dataCount += n;
        m_received += n;
        emit OnProgressSetPosition(r->pos, r->start + r->dataCount);
    }
    if (overflow) {
        // More bytes than the part holds: this reply is not trusted any further.
        r->accepted = false;
        r->status = -1;
        r->cli->Abort();
    }
}

void TMultipartHttpDownloader::OnRangeDone(TRange* r, int error) {
    r->done = true;
    const QString head = QStringLiteral("Download done index = ") + QString::number(r->pos);
    if (m_aborted) {
        emit OnDisplay(head + QStringLiteral(" Aborted"));
        return;
    }
    if (m_paused) {
        emit OnDisplay(head + QStringLiteral(" Paused"));
        return;
    }
    const bool complete = r->accepted && r->start + r->dataCount > LastByte(*r);
    if (complete) {
        emit OnDisplay(head + QStringLiteral(" OK"));
        CompletionCheck(200, QStringLiteral("OK"));
        return;
    }
    if (error != httpErrNone && r->status == 0)
        emit OnDisplay(head + QStringLiteral("  ErrorCode = ") + QString::number(error));
    else
        emit OnDisplay(head + QStringLiteral("  Status = ") + QString::number(r->status));
    RestartRange(*r);
}

void TMultipartHttpDownloader::RestartRange(TRange& r, bool immediate) {
    emit OnDisplay(QStringLiteral("Restarting ") + QString::number(r.pos));
    emit OnProgressSetPosition(r.pos, r.start);
    r.done = false;
    r.accepted = false;
    r.dataCount = 0;
    const quint64 gen = ++r.gen;
    const quint64 run = m_runGen;
    TRange* rp = &r;
    QTimer::singleShot(immediate ? 0 : RestartDelayMs, this, [this, rp, gen, run] {
        if (run != m_runGen || rp->gen != gen || m_aborted || m_paused || rp->done)
            return;
        SendRange(*rp);
    });
}

void TMultipartHttpDownloader::RestartFromZero(const QString& why) {
    emit OnDisplay(why);
    ++m_runGen;
    m_stats.stop();
    ClearRanges();
    Parts.clear();
    ExpectedLength = -1;
    ExpectedETag.clear();
    ExpectedLastModified.clear();
    const quint64 gen = m_runGen;
    QTimer::singleShot(0, this, [this, gen] {
        if (gen == m_runGen && !m_aborted && !m_paused)
            Start();
    });
}

void TMultipartHttpDownloader::CompletionCheck(int code, const QString& reason) {
    if (!m_running)
        return;
    for (const TRange* r : m_ranges)
        if (!r->done)
            return;
    if (m_first && m_first->Busy())
        return;
    m_stats.stop();
    Tick(true);
    emit OnDisplay(QStringLiteral("All done"));
    m_running = false;
    emit OnRequestDone(code, reason);
}

void TMultipartHttpDownloader::DeferCompletion(int code, const QString& reason) {
    const quint64 gen = m_runGen;
    QTimer::singleShot(0, this, [this, gen, code, reason] {
        if (gen == m_runGen)
            CompletionCheck(code, reason);
    });
}

void TMultipartHttpDownloader::Tick(bool last) {
    const qint64 now = m_clock.isValid() ? m_clock.elapsed() : 0;
    const qint64 dt = now - m_lastTickMs;
    if (dt > 0)
        m_speed = double(m_received - m_lastTickBytes) / double(dt);
    m_elapsedMs = now;
    m_percent = m_contentLength > 0 ? double(m_present + m_received) * 100.0 / double(m_contentLength) : 0.0;
    emit OnShowStats();
    m_lastTickMs = now;
    m_lastTickBytes = m_received;
    if (!last)
        return;
    m_speed = now > 0 ? double(m_received) / double(now) : 0.0;
    emit OnShowStats();
    if (FileStream) {
        bool complete = !m_ranges.isEmpty() && !m_aborted && !m_paused;
        for (const TRange* r : m_ranges) complete = complete && r->accepted && r->start + r->dataCount > LastByte(*r);
        // A reused partial file may be longer than the file it now holds.
        if (complete && FileStream->size() > m_contentLength)
            FileStream->resize(m_contentLength);
        FileStream->flush();
    }
    FileStream = nullptr;
    emit OnDisplay(QStringLiteral("Done"));
}

void TMultipartHttpDownloader::StopRanges(const QString& why) {
    if (m_first && m_first->Busy())
        m_first->Abort();
    for (TRange* r : m_ranges) {
        if (r->done)
            continue;
        if (r->cli->Busy()) {
            r->cli->Abort();
        } else {
            r->done = true;  // was waiting for a restart
            emit OnDisplay(QStringLiteral("Download done index = ") + QString::number(r->pos) + why);
        }
    }
}

void TMultipartHttpDownloader::Abort() {
    Parts = CurrentParts();
    if (!m_running)
        return;
    m_aborted = true;
    StopRanges(QStringLiteral(" Aborted"));
    Parts = CurrentParts();
    DeferCompletion(503, QStringLiteral("Transfert aborted"));
}

bool TMultipartHttpDownloader::Pause(QString* error) {
    if (StateFileName.isEmpty()) {
        if (error)
            *error = QStringLiteral("TMultipartHttpDownloader.Pause: No file name specified");
        return false;
    }
    if (!m_running || m_paused)
        return true;
    m_paused = true;
    StopRanges(QStringLiteral(" Paused"));
    Parts = CurrentParts();
    // Every range has reported by now; the state is written at once so that a Resume right after
    // the Pause finds it.
    QString err;
    if (!WriteStateFile(&err))
        emit OnDisplay(err);
    DeferCompletion(204, QStringLiteral("Transfert paused"));
    return true;
}

QString TMultipartHttpDownloader::StatePath() const {
    // A bare name means the current folder.
    return StateFileName.contains(QLatin1Char('/')) ? StateFileName : QStringLiteral("./") + StateFileName;
}

bool TMultipartHttpDownloader::WriteStateFile(QString* error) {
    TIniFile ini(StatePath());
    ini.EraseSection(QStringLiteral("GLOBAL"));
    for (const QString& s : ini.ReadSections())
        if (s.startsWith(QLatin1String("PART_"), Qt::CaseInsensitive))
            ini.EraseSection(s);
    ini.WriteString(QStringLiteral("GLOBAL"), QStringLiteral("Url"), URL);
    ini.WriteInteger(QStringLiteral("GLOBAL"), QStringLiteral("ContentLength"), m_contentLength);
    ini.WriteInteger(QStringLiteral("GLOBAL"), QStringLiteral("PartCount"), m_ranges.size());
    ini.WriteString(QStringLiteral("GLOBAL"), QStringLiteral("ETag"), m_etag);
    ini.WriteString(QStringLiteral("GLOBAL"), QStringLiteral("LastModified"), m_lastModified);
    for (const TRange* r : m_ranges) {
        const QString sec = QStringLiteral("PART_") + QString::number(r->pos);
        ini.WriteInteger(sec, QStringLiteral("StartOffset"), r->start);
        ini.WriteInteger(sec, QStringLiteral("EndOffset"), r->end);
        ini.WriteInteger(sec, QStringLiteral("DataCount"), r->dataCount);
        ini.WriteString(sec, QStringLiteral("URL"), URL);
    }
    if (!ini.UpdateFile()) {
        if (error)
            *error = ini.ErrorString();
        return false;
    }
    return true;
}

bool TMultipartHttpDownloader::Resume(QString* error) {
    if (StateFileName.isEmpty()) {
        if (error)
            *error = QStringLiteral("TMultipartHttpDownloader.Resume: No file name specified");
        return false;
    }
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    ++m_runGen;
    m_aborted = m_paused = false;
    m_stats.stop();
    ClearRanges();
    const QString statePath = StatePath();
    if (!QFileInfo::exists(statePath))
        return fail(QStringLiteral("The pause state file %1 does not exist").arg(statePath));
    TIniFile ini(statePath);
    const qint64 len = ini.ReadInt64(QStringLiteral("GLOBAL"), QStringLiteral("ContentLength"), 0);
    const int count = ini.ReadInteger(QStringLiteral("GLOBAL"), QStringLiteral("PartCount"), 1);
    static const QRegularExpression partRe(QStringLiteral("^PART_(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    QList<TRange*> ranges;
    for (const QString& s : ini.ReadSections()) {
        const auto m = partRe.match(s);
        if (!m.hasMatch())
            continue;
        auto* r = new TRange;
        r->pos = m.captured(1).toInt();
        r->start = ini.ReadInt64(s, QStringLiteral("StartOffset"), 0);
        r->end = ini.ReadInt64(s, QStringLiteral("EndOffset"), 0);
        r->dataCount = ini.ReadInt64(s, QStringLiteral("DataCount"), 0);
        ranges.append(r);
    }
    auto hasPos = [&ranges](int pos) {
        for (const TRange* r : ranges)
            if (r->pos == pos)
                return true;
        return false;
    };
    bool complete = len > 0 && count >= 1;
    for (int i = 0; complete && i < count; ++i) complete = hasPos(i);
    for (const TRange* r : ranges) complete = complete && r->start >= 0 && r->dataCount >= 0 && r->end >= r->start;
    if (!complete) {
        qDeleteAll(ranges);
        return fail(QStringLiteral("The pause state file %1 is incomplete").arg(statePath));
    }
    m_contentLength = len;
    const QString etag = ini.ReadString(QStringLiteral("GLOBAL"), QStringLiteral("ETag"), QString());
    if (!etag.isEmpty())
        m_etag = etag;
    const QString lm = ini.ReadString(QStringLiteral("GLOBAL"), QStringLiteral("LastModified"), QString());
    if (!lm.isEmpty())
        m_lastModified = lm;
    QFile::remove(statePath);

    m_present = 0;
    m_received = 0;
    m_clock.start();
    m_startTime = QDateTime::currentDateTime();
    m_lastTickMs = 0;
    m_lastTickBytes = 0;
    m_running = true;
    m_ranges = ranges;
    for (TRange* r : m_ranges) {
        const qint64 newStart = r->start + r->dataCount;
        const bool inTable = r->pos < Parts.size() && Parts[r->pos].EndSize == r->end;
        m_present += inTable ? qMax<qint64>(0, qMin(newStart, len) - Parts[r->pos].BeginSize)
                             : qMin(r->dataCount, qMax<qint64>(0, len - r->start));
        r->cli = NewClient();
        connect(r->cli, &THttpCli::OnHeaderEnd, this, [this, r] { OnRangeHeaderEnd(r); });
        connect(r->cli, &THttpCli::OnDocData, this, [this, r](const char* d, qint64 n) { OnRangeData(r, d, n); });
        connect(r->cli, &THttpCli::OnRequestDone, this, [this, r](int e) { OnRangeDone(r, e); });
        const qint64 oldCount = r->dataCount;
        r->start = newStart;
        r->dataCount = 0;
        if (r->start > LastByte(*r)) {
            r->done = true;
            r->accepted = true;
            continue;
        }
        emit OnDisplay(QStringLiteral("Resuming %1 Offset=%2 DataCount=%3").arg(r->pos).arg(newStart).arg(oldCount));
        emit OnProgressAddSegment(r->start, LastByte(*r) - r->start + 1, r->pos);
        SendRange(*r);
    }
    m_stats.start();
    DeferCompletion(0, QStringLiteral("OK"));
    return true;
}
