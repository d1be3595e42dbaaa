#include "download/RangeRecovery.h"

#include "download/MultipartHttpDownloader.h"

#include <QTimer>

namespace {
using TKind = TTransferResult::TKind;
constexpr int kMaxRestartDelayMs = 10000;
}  // namespace

void TRangeRecovery::OnDone(TTransferRange* r, int error) {
    // What the request brought is handed over however it ended (an untrusted reply has dropped its own).
    m_dl.m_replyCheck.HandOver(*r);
    const QString head = QStringLiteral("Download done index = ") + QString::number(r->pos);
    if (m_dl.Stopped()) {
        r->done = true;
        r->started = false;
        emit m_dl.OnDisplay(head + (m_dl.m_stop == TMultipartHttpDownloader::TStop::Aborted
                                        ? QStringLiteral(" Aborted")
                                        : QStringLiteral(" Paused")));
        return;
    }
    if (m_dl.Complete(*r)) {
        r->done = true;
        r->started = false;
        emit m_dl.OnDisplay(head + QStringLiteral(" OK"));
        // The connection's next request goes through a fresh client of the same manager, which keeps
        // the connection itself for it. A reply ended early (its part was split) took its connection
        // with it, so managers with an open one are taken first.
        m_dl.m_pool.GiveBack(r->cli->Manager(), error == httpErrNone);
        r->cli->disconnect(&m_dl);
        r->cli->deleteLater();
        r->cli = nullptr;
        m_dl.m_split.StartQueued();
        m_dl.CompletionCheck(m_dl.Completed(200));
        return;
    }
    if (r->accepted && r->start + r->dataCount > r->askedLast) {
        // The reply ended where it was asked to: the next piece of the part follows at once, on the
        // same connection.
        const qint64 ms = qMax<qint64>(1, m_dl.m_clock.elapsed() - r->sentMs);
        r->pace = double(r->dataCount) / double(ms);
        r->fruitless = 0;
        m_dl.SendRange(*r, true);
        return;
    }
    Failed(*r, error);
}

void TRangeRecovery::Failed(TTransferRange& r, int error) {
    r.done = true;
    const QString head = QStringLiteral("Download done index = ") + QString::number(r.pos);
    // A transport error is reported as such even after a reply head; an abort of a reply that was
    // not the range asked for is reported by its status.
    if (error != httpErrNone && (r.status == 0 || error != httpErrAborted))
        emit m_dl.OnDisplay(head + QStringLiteral("  ErrorCode = ") + QString::number(error));
    else
        emit m_dl.OnDisplay(head + QStringLiteral("  Status = ") + QString::number(r.status));
    if (r.cli && r.cli->Unreachable()) {
        // Not the server's fault: it is asked again, however often, until nothing has arrived for
        // the limit.
        const QString why = r.cli->ErrorText();
        const int delay = m_dl.OutageDelay(r.outages);
        if (delay < 0) {
            m_dl.GiveUp(m_dl.Result(TKind::Unreachable, m_dl.UnreachableText(m_dl.UnreachableLimitMs, why), error));
            return;
        }
        Restart(r, delay);
        emit m_dl.OnRetry(delay, why);
        return;
    }
    const bool progress = r.best > r.bestAtSend;
    r.fruitless = progress ? 0 : r.fruitless + 1;
    if (r.fruitless >= qMax(1, m_dl.MaxFruitlessAttempts)) {
        m_dl.GiveUp(GaveUpOn(r, error));
        return;
    }
    const int delay = progress ? 0 : qMin(kMaxRestartDelayMs, m_dl.RestartDelayMs << qMin(r.fruitless - 1, 10));
    Restart(r, delay);
}

TTransferResult TRangeRecovery::GaveUpOn(const TTransferRange& r, int error) const {
    QString why;
    if (r.status > 0 && r.status != 200 && r.status != 206) {
        why = QStringLiteral("The server keeps answering %1 %2").arg(r.status).arg(r.cli->ReasonPhrase());
        return m_dl.Result(TKind::HttpError, why.trimmed(), r.status);
    }
    if (r.status == 206 && r.cli->RcvdCount() == 0 &&
        (r.cli->ContentLength() == 0 || (r.accepted && (error == httpErrNone || error == httpErrRemoteClosed)))) {
        why = QStringLiteral("The server keeps answering 206 Partial Content without any bytes");
    } else if (r.status == -1 || (r.status == 206 && !r.accepted)) {
        why = QStringLiteral("The server keeps sending bytes that were not asked for");
    } else if (error == httpErrTimeout) {
        why = QStringLiteral("The server keeps stalling (%1)").arg(r.cli->ErrorText());
    } else {
        why = QStringLiteral("The server keeps closing the connection");
        if (error != httpErrNone)
            why += QStringLiteral(" (%1)").arg(r.cli->ErrorText());
    }
    return m_dl.Result(TKind::GaveUp, why.trimmed());
}

void TRangeRecovery::Restart(TTransferRange& r, int delayMs) {
    emit m_dl.OnDisplay(QStringLiteral("Restarting ") + QString::number(r.pos));
    emit m_dl.OnProgressSetPosition(r.pos, r.best);
    r.done = false;
    r.started = true;
    r.accepted = false;
    r.start = r.best;
    r.dataCount = 0;
    const quint64 gen = ++r.gen;
    const quint64 run = m_dl.m_runGen;
    TTransferRange* rp = &r;
    QTimer::singleShot(delayMs, &m_dl, [this, rp, gen, run] {
        if (run != m_dl.m_runGen || rp->gen != gen || m_dl.Stopped() || rp->done)
            return;
        m_dl.SendRange(*rp);
    });
}
