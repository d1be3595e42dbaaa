#include "download/RangeReplyCheck.h"

#include "download/MultipartHttpDownloader.h"

#include <QFile>

#include <cerrno>
#include <cstring>

namespace {
using TKind = TTransferResult::TKind;
}  // namespace

void TRangeReplyCheck::OnHeaderEnd(TTransferRange* r) {
    if (m_dl.Stopped())
        return;
    THttpCli* cli = r->cli;
    m_dl.NoteByte(r);
    r->status = cli->StatusCode();
    r->waitMs = m_dl.m_clock.elapsed() - r->sentMs;
    bool changed = false;
    if (r->status == 206) {
        qint64 first = -1, last = -1, total = -1;
        const bool ok = THttpCli::ParseContentRange(cli->ContentRange(), first, last, total);
        if ((ok && total >= 0 && total != m_dl.m_contentLength) || OtherVersion(*cli)) {
            changed = true;
        } else if (ok && first == r->start && last >= first &&
                   (cli->ContentLength() < 0 || cli->ContentLength() == last - first + 1)) {
            // It may end before the asked end (servers that cap each reply) or run past it (servers that
            // answer every range to the end of the file): its bytes are taken up to the part's end, and
            // the next request asks from where it stopped.
            r->accepted = true;
            r->replyLast = last;
            r->askedLast = qMin(last, m_dl.LastByte(*r));
        }
    } else if (r->status == 200) {
        if ((cli->ContentLength() >= 0 && cli->ContentLength() != m_dl.m_contentLength) || OtherVersion(*cli)) {
            changed = true;
        } else if (m_dl.m_ranges.size() == 1 || m_dl.m_oneStream) {
            // The whole file again: it is written from byte 0, to the end.
            r->start = 0;
            r->askedLast = m_dl.LastByte(*r);
            r->replyLast = m_dl.m_contentLength - 1;
            r->accepted = true;
        } else {
            OneStream(r);
            return;
        }
    }
    if (changed) {
        m_dl.RestartFromZero(QStringLiteral("The file on the server has changed; starting again from byte 0"));
        return;
    }
    // A reply that is not the range asked for is not written; a short one (an error page) may end by
    // itself, a long one is dropped at once.
    if (!r->accepted && !(cli->ContentLength() >= 0 && cli->ContentLength() <= 64 * 1024))
        cli->Abort();
}

void TRangeReplyCheck::OnData(TTransferRange* r, const char* data, qint64 len) {
    if (len > 0) {
        m_dl.NoteByte(r);
        m_dl.TookBytes(len);
    }
    if (!r->accepted || m_dl.Stopped() || !m_dl.FileStream)
        return;
    const qint64 offset = r->start + r->dataCount;
    const qint64 last = m_dl.LastByte(*r);
    const qint64 room = qMin(r->askedLast, last) - offset + 1;
    const qint64 n = qMin(len, room);
    // Bytes past the part's end of a reply that announced more (the part was split while the reply ran,
    // or the server sends every range to the end of the file) are another part's; any other byte past
    // the room is more than was asked for.
    if (len > room && !(r->replyLast > last && offset + n > last)) {
        // This reply is not trusted, nor what it brought: what it handed over is no longer counted, and
        // what waits in its batch never reaches the file.
        r->batch.clear();
        r->best = r->bestAtSend;
        r->dataCount = 0;
        r->accepted = false;
        r->status = -1;
        r->cli->Abort();
        return;
    }
    if (n > 0 && !Take(r, offset, data, n))
        return;
    if (m_dl.Complete(*r) && r->replyLast > last) {
        // The part's bytes are all here; the rest of the reply is another part's.
        HandOver(*r);
        r->cli->Abort();
    }
}

bool TRangeReplyCheck::Take(TTransferRange* r, qint64 offset, const char* data, qint64 n) {
    if (m_dl.Sink) {
        // Collected per range and handed over in large blocks: one job and one write each. A batch
        // that would outgrow its room goes first, so it is never copied into a larger one.
        if (!r->batch.isEmpty() && r->batch.size() + n > m_dl.BatchSize)
            HandOver(*r, true);
        if (r->batch.isEmpty() && r->batch.capacity() < m_dl.BatchSize)
            r->batch.reserve(m_dl.BatchSize);
        r->batch.append(data, n);
    } else {
        errno = 0;
        if (!m_dl.FileStream->seek(offset) || m_dl.FileStream->write(data, n) != n) {
            // A short write leaves no error in the file object; the system's reason is in errno.
            const int err = errno;
            const QString why = err != 0 ? QString::fromLocal8Bit(std::strerror(err)) : m_dl.FileStream->errorString();
            m_dl.GiveUp(m_dl.Result(TKind::WriteError, QStringLiteral("Cannot write the partial file: ") + why));
            return false;
        }
        r->best = qMax(r->best, offset + n);
    }
    r->dataCount += n;
    m_dl.m_received += n;
    m_dl.m_written += n;
    emit m_dl.OnProgressSetPosition(r->pos, offset + n);
    if (r->batch.size() >= m_dl.BatchSize)
        HandOver(*r, true);
    return true;
}

void TRangeReplyCheck::HandOver(TTransferRange& r, bool more) {
    if (r.batch.isEmpty())
        return;
    // A split may have lowered the part's end into the batch: the bytes above it are another part's.
    const qint64 at = r.start + r.dataCount - r.batch.size();
    const qint64 keep = qBound<qint64>(0, m_dl.LastByte(r) - at + 1, r.batch.size());
    QByteArray block;
    if (keep == r.batch.size() && 2 * keep >= r.batch.capacity()) {
        block = std::move(r.batch);
        r.batch = QByteArray();
    } else {
        // A short block goes as a copy of its own size, so the writer's queue holds no more memory
        // than it counts; a reply that goes on keeps the batch's room for its next bytes.
        block = QByteArray(r.batch.constData(), keep);
        r.batch.resize(0);
        if (!more)
            r.batch = QByteArray();
    }
    if (keep > 0 && m_dl.Sink) {
        m_dl.Sink->Write(at, std::move(block));
        r.best = qMax(r.best, at + keep);
    }
    if (more && m_dl.Sink && !m_dl.m_holding && m_dl.Sink->Queued() > m_dl.MaxQueued)
        m_dl.m_writes.Hold(true);
}

void TRangeReplyCheck::HandOverAll(bool more) {
    for (const auto& r : m_dl.m_ranges) HandOver(*r, more);
}

bool TRangeReplyCheck::OtherVersion(const THttpCli& cli) {
    // Every reply is checked against the validators seen first, so no file is made of two versions.
    if (RangePlan::ETagDiffers(m_dl.m_etag, cli.ETag()) ||
        RangePlan::LastModifiedDiffers(m_dl.m_lastModified, cli.LastModified()))
        return true;
    if (m_dl.m_etag.isEmpty())
        m_dl.m_etag = cli.ETag();
    if (m_dl.m_lastModified.trimmed().isEmpty())
        m_dl.m_lastModified = cli.LastModified();
    return false;
}

void TRangeReplyCheck::OneStream(TTransferRange* r) {
    // Every part would get the whole file: one connection reads it from byte 0 instead.
    emit m_dl.OnDisplay(QStringLiteral("The server answers ranges with the whole file; continuing on one connection"));
    ++m_dl.m_runGen;
    std::unique_ptr<TTransferRange> kept;
    for (auto& x : m_dl.m_ranges) {
        if (x.get() == r) {
            kept = std::move(x);
            continue;
        }
        if (x->cli) {
            x->cli->disconnect(&m_dl);
            x->cli->Abort();
            x->cli->deleteLater();
        }
    }
    m_dl.m_ranges.clear();
    m_dl.m_ranges.push_back(std::move(kept));
    m_dl.Parts = RangePlan::Split(m_dl.m_contentLength, 1);
    m_dl.PartCount = 1;
    m_dl.m_oneStream = true;
    m_dl.m_connections = 1;
    m_dl.m_present = 0;
    m_dl.m_received = 0;
    m_dl.m_lastTickBytes = 0;
    r->pos = 0;
    r->start = 0;
    r->end = m_dl.Parts[0].EndSize;
    r->askedLast = m_dl.LastByte(*r);
    r->replyLast = m_dl.m_contentLength - 1;
    r->best = 0;
    r->bestAtSend = 0;
    r->fruitless = 0;
    r->accepted = true;
}
