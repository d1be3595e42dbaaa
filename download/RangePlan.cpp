#include "download/RangePlan.h"

#include <algorithm>

namespace RangePlan {
namespace {
QString BareETag(QString tag) {
    tag = tag.trimmed();
    if (tag.startsWith(QLatin1String("W/")))
        tag.remove(0, 2);
    if (tag.size() >= 2 && tag.startsWith(QLatin1Char('"')) && tag.endsWith(QLatin1Char('"')))
        tag = tag.mid(1, tag.size() - 2);
    return tag;
}

bool WorthSplitting(const TSplitCandidate& c, const TSplitBounds& bounds) {
    // A large remainder, or a smaller one that its slow connection would still be fetching long
    // after the others are done; never one whose halves would be parts under the minimum.
    if (c.Left / 2 < bounds.Part)
        return false;
    if (c.Left > qMax<qint64>(1, bounds.Threshold))
        return true;
    if (c.Left <= qMax<qint64>(1, bounds.Minimum))
        return false;
    if (c.RunMs < 500)
        return false;  // too early to know the connection's pace
    const double perSecond = double(c.RunBytes) * 1000.0 / double(c.RunMs);
    return perSecond <= 0 || double(c.Left) / perSecond > bounds.Seconds;
}
}  // namespace

QList<TPartRec> Split(qint64 len, int n) {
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

bool ETagDiffers(const QString& a, const QString& b) {
    return !a.isEmpty() && !b.isEmpty() && BareETag(a) != BareETag(b);
}

bool LastModifiedDiffers(const QString& a, const QString& b) {
    return !a.trimmed().isEmpty() && !b.trimmed().isEmpty() && a.trimmed() != b.trimmed();
}

bool TableFits(const QList<TPartRec>& parts, const TVersion& expected, const TVersion& actual) {
    bool same = expected.Length < 0 || expected.Length == actual.Length;
    same = same && !ETagDiffers(expected.ETag, actual.ETag);
    same = same && (expected.LastModified.isEmpty() || actual.LastModified.isEmpty() ||
                    expected.LastModified.trimmed() == actual.LastModified.trimmed());
    // The parts cover 0 .. content length exactly once; a split part's upper half comes later in the
    // table, so they are checked in the order of their offsets.
    QList<TPartRec> sorted = parts;
    std::sort(sorted.begin(), sorted.end(),
              [](const TPartRec& a, const TPartRec& b) { return a.BeginSize < b.BeginSize; });
    qint64 next = 0;
    for (const TPartRec& p : sorted) {
        same = same && p.BeginSize == next && p.RecSize >= 0 && p.EndSize >= p.BeginSize &&
               p.RecSize <= p.EndSize - p.BeginSize + 1;
        next = p.EndSize + 1;
    }
    return same && !sorted.isEmpty() && sorted.last().EndSize == actual.Length;
}

qint64 RequestEnd(qint64 start, qint64 last, double pace, qint64 waitMs, const TRequestBounds& bounds) {
    // Many servers throttle each reply after a first burst (nginx's limit_rate sends a second's worth
    // at once), so a part is asked for in pieces, each one a new burst. The price of a piece is the
    // wait for the next reply's head, during which the connection idles; a piece that takes at least
    // Waits (30) times that wait loses at most about 3% to it (100 ms on a 3 s piece), and one of at
    // least Seconds keeps a fast link from asking too often. What is left goes in equal pieces, so
    // the last one is no small tail.
    const qint64 left = last - start + 1;
    if (bounds.Minimum <= 0 || left <= bounds.Minimum)
        return last;
    qint64 bound = bounds.Minimum;
    if (pace > 0) {
        const double ms = qMax(bounds.Seconds * 1000.0, bounds.Waits * double(waitMs));
        bound = qMax(bound, qint64(qMin(pace * ms, 1e15)));
    }
    const qint64 pieces = (left + bound - 1) / bound;
    return start + (left + pieces - 1) / pieces - 1;
}

int ChooseSplit(const QList<TSplitCandidate>& candidates, const TSplitBounds& bounds) {
    int best = -1;
    qint64 bestLeft = 0;
    for (int i = 0; i < candidates.size(); ++i) {
        if (candidates[i].Left > bestLeft && WorthSplitting(candidates[i], bounds)) {
            best = i;
            bestLeft = candidates[i].Left;
        }
    }
    return best;
}

qint64 MinPartSize() {
    static const qint64 size = [] {
        bool ok = false;
        const qint64 v = qEnvironmentVariable("TVD_MIN_PART_SIZE").toLongLong(&ok);
        return ok && v > 0 ? v : qint64(1024 * 1024);
    }();
    return size;
}

int StartParts(qint64 length, int maxParts) {
    if (length < 0)
        return maxParts;
    return int(std::clamp<qint64>(length / MinPartSize(), 1, maxParts));
}

}  // namespace RangePlan
