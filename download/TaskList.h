#pragma once

// task.cfg, the saved download list: one section per task with the keys "SaveDir", "FileName",
// "Download" and "Size", plus "Title", "PlayURL" and "SpeedLimit" where needed. A section is named after the
// task's title when that name is free and survives the file format; otherwise it gets a unique name
// and the title goes into "Title" (which then wins over the section name when read).

#include <QList>
#include <QString>

struct TSavedTask {
    QString Title;
    QString SaveDir;
    QString FileName;
    QString Download;
    QString Size = QStringLiteral("0");
    QString PlayURL;
    int SpeedLimit = 0;  // KB/s, 0 for none; written only when set
    bool operator==(const TSavedTask&) const = default;
};

namespace TaskList {
// The tasks in file order; a missing file gives none. Missing keys take the defaults ("SaveDir":
// defaultSaveDir, "Size": "0", the others empty).
QList<TSavedTask> Read(const QString& fileName, const QString& defaultSaveDir);
// Replaces the file atomically with these tasks; no task removes the file.
bool Write(const QString& fileName, const QList<TSavedTask>& tasks, QString* error = nullptr);
}  // namespace TaskList
