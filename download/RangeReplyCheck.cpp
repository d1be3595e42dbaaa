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
    const qint64 room = qMin(r->askedLast, m_dl.LastByte(*r)) - offset + 1;
    const qint64 n = qMin(len, room);
    if (n > 0 && m_dl.Sink) {
        m_dl.Sink->Write(offset, QByteArray(data, n));
    } else if (n > 0) {
        errno = 0;
        if (!m_dl.FileStream->seek(offset) || m_dl.FileStream->write(data, n) != n) {
            // A short write leaves no error in the file object; the system's reason is in errno.
            const int err = errno;
            const QString why = err != 0 ? QString::fromLocal8Bit(std::strerror(err)) : m_dl.FileStream->errorString();
            m_dl.GiveUp(m_dl.Result(TKind::WriteError, QStringLiteral("Cannot write the partial file: ") + why));
            return;
        }
    }
    if (n > 0) {
        r->dataCount += n;
        r->best = qMax(r->best, offset + n);
        m_dl.m_received += n;
        m_dl.m_written += n;
        emit m_dl.OnProgressSetPosition(r->pos, offset + n);
        if (m_dl.Sink && !m_dl.m_holding && m_dl.Sink->Queued() > m_dl.MaxQueued)
            m_dl.m_writes.Hold(true);
    }
    if (m_dl.Complete(*r) && r->replyLast > m_dl.LastByte(*r)) {
        // The part's bytes are all here; the rest of the reply is another part's (the part was split
        // while the reply ran, or the server sends every range to the end of the file).
        r->cli->Abort();
        return;
    }
    if (len > room) {
        // More bytes than were asked for: this reply is not trusted, nor what it wrote.
        r->best = r->bestAtSend;
        r->dataCount = 0;
        r->accepted = false;
        r->status = -1;
        r->cli->Abort();
    }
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
