#pragma once

// RangePlan: the pure arithmetic of a multi-part transfer, apart from any connection: how a file is
// cut into parts, whether a saved part table still fits the file on the server, how far one request
// of a part asks, and which running part is worth splitting for a free connection.

#include <QList>
#include <QString>
#include <QtGlobal>

struct TPartRec {
    int Index = 0;
    qint64 RecSize = 0;    // bytes stored, counted from BeginSize
    qint64 BeginSize = 0;  // first byte
    qint64 EndSize = 0;    // last byte, inclusive; the content length itself for the last part
    bool operator==(const TPartRec&) const = default;
};

namespace RangePlan {

// What identifies one version of a file: its length (-1 = unknown) and its validators.
struct TVersion {
    qint64 Length = -1;
    QString ETag;
    QString LastModified;
};

// How large a request of a part may be (see TMultipartHttpDownloader's Request* settings).
struct TRequestBounds {
    qint64 Minimum = 0;  // <= 0: the whole rest of the part at once
    double Seconds = 0;
    double Waits = 0;
};

// When a running part is worth a new request for its upper half (see the Split* settings).
struct TSplitBounds {
    qint64 Threshold = 0;
    qint64 Minimum = 0;
    double Seconds = 0;
    qint64 Part = 0;  // neither half of a split is smaller (see MinPartSize)
};

// One running part as the split choice sees it.
struct TSplitCandidate {
    qint64 Left = 0;      // bytes of the part not yet here
    qint64 RunBytes = 0;  // bytes of the current run of requests
    qint64 RunMs = 0;     // how long that run has lasted
};

// A fresh part table for a file of length len in n parts (the last part ends at len itself).
QList<TPartRec> Split(qint64 len, int n);

// No part of a new transfer is smaller than this: 1 MiB, or the environment variable
// TVD_MIN_PART_SIZE (bytes, read once), with which tests cut small files into several parts.
qint64 MinPartSize();
// The parts a resumable file of length bytes (-1: unknown) starts with, at most maxParts: a file of
// less than two minimum parts gets one connection, as a request costs more than the bytes a second
// one would share out.
int StartParts(qint64 length, int maxParts);

// ETags compared without quotes and weakness mark (ini files drop one pair of enclosing quotes);
// both are set and differ.
bool ETagDiffers(const QString& a, const QString& b);
// Both are set and differ, white space aside.
bool LastModifiedDiffers(const QString& a, const QString& b);

// The part table was made from the file the server now has (expected against actual; an unknown
// expected length or validator passes) and its parts cover 0 .. actual.Length exactly once.
bool TableFits(const QList<TPartRec>& parts, const TVersion& expected, const TVersion& actual);

// The last byte a request of a part asks for: start is its first byte, last the part's last byte;
// pace is the connection's bytes per millisecond (0 = unknown) and waitMs the wait for the last
// reply's head.
qint64 RequestEnd(qint64 start, qint64 last, double pace, qint64 waitMs, const TRequestBounds& bounds);

// The candidate with the most bytes left of those worth a split, or -1 for none. A split cuts what
// is left in halves: the running request keeps the lower one, a new part takes the upper one.
int ChooseSplit(const QList<TSplitCandidate>& candidates, const TSplitBounds& bounds);

}  // namespace RangePlan
