#pragma once
// What the download tests share: the item a task is made from, a byte pattern a server serves, and
// waiting for a task's end.
#include "download/DownloadTask.h"

#include <QByteArray>
#include <QStringList>
#include <QTest>

#include <memory>

namespace DownloadTest {

inline bool IsEnded(TTaskStatus s) {
    return s == TTaskStatus::Finished || s == TTaskStatus::Failed || s == TTaskStatus::Aborted ||
           s == TTaskStatus::Removed;
}

inline bool WaitEnded(const TDownloadTask* t, int ms) {
    return QTest::qWaitFor([t] { return IsEnded(t->Status()); }, ms);
}

// n bytes that differ with seed and repeat only after long runs, so a byte in the wrong place shows.
inline QByteArray Pattern(qint64 n, int seed = 0) {
    QByteArray data(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i) data[i] = char((i * 131 + i / 251 + seed * 17) & 0xff);
    return data;
}

inline TDownItemInfo Item(const QString& url, const QString& dir, const QString& name = {}) {
    TDownItemInfo info;
    info.URL = url;
    info.SaveDir = dir;
    info.FileName = name;
    info.Log = std::make_shared<QStringList>();
    info.RowId = 0;
    return info;
}

inline QString LogOf(const TDownloadTask* t) {
    return t->ItemInfo.Log->join(QLatin1Char('\n'));
}

}  // namespace DownloadTest
