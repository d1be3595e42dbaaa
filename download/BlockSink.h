#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

// Where a transfer's bytes go when they are written on another thread: blocks are written in the
// order given, each after everything handed over before it.
class TBlockSink {
public:
    struct TFailure {
        QString error;                        // the system's text of the first failed write
        QList<QPair<qint64, qint64>> blocks;  // offset and length of every block not written
    };
    virtual ~TBlockSink() = default;
    virtual void Write(qint64 offset, QByteArray data) = 0;
    // Bytes handed over and not yet written.
    virtual qint64 Queued() const = 0;
    // The file's size once the queued blocks are in.
    virtual qint64 Size() const = 0;
    // Bytes written into the file so far; it only grows.
    virtual qint64 Stored() const = 0;
    // failed runs on context's thread soon after a write has failed (once, until WhenWritten has
    // handed the failure over); it replaces the one set before.
    virtual void WhenFailed(QObject* context, std::function<void()> failed) = 0;
    // done runs on context's thread once every block handed over so far has been written or has
    // failed; the failures since the last call are handed over with it.
    virtual void WhenWritten(QObject* context, std::function<void(const TFailure&)> done) = 0;
};
