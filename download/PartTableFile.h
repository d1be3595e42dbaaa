#pragma once

// The part table beside a partial file (NAME.cfg): one "Job<n>" section per part and a "Resource"
// section with the validators and addresses of the download; and the tests that tell this program's
// side files (the table, the pause state NAME.bkd.Status) from someone else's files of those names.

#include "download/MultipartHttpDownloader.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace PartTableFile {

struct TPartTable {
    QString fileName;
    QList<TPartRec> parts;
    qint64 length = 0;  // -1 when a loaded table does not say
    QString etag, lastModified;
    QString url, finalUrl;  // the download address as given and after redirects
    QString playUrl;        // the play page it was resolved from
};

// What a side file beside a partial file is to a task that wants its name.
enum class TSideFile { Absent, Ours, Foreign };

// The parts and validators of a table (the addresses are not read back); no parts when there is none.
TPartTable Load(const QString& fileName);
// Replaces the table file (sections of a longer earlier table removed).
bool Write(const TPartTable& t, QString* error);
// Data first, then the table: a table never counts bytes that are not on the disk. fd -1 skips the sync.
bool SyncThenWrite(int fd, const TPartTable& t, QString* error);

// NAME.cfg: a part table of this program has only "Job<n>" sections of numbers and the "Resource"
// section. One that names its download belongs to a task with one of those addresses; an older
// table without addresses (or without the marker) is continued as before, when its resource fits.
TSideFile ClassifyTable(const QString& path, const QStringList& addresses, const QString& playUrl);
// NAME.bkd.Status: a pause-state file of this program has a "GLOBAL" section and "PART_<n>" ones.
TSideFile ClassifyState(const QString& path);
// A final name that is a side file of a partial file beside it (X.cfg or X.bkd.Status of X.bkd) is
// not free: the task of X writes and deletes it.
bool IsSideFileName(const QString& path);

}  // namespace PartTableFile
