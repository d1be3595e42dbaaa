#pragma once

// Keeps task.cfg, the saved download list, in step with the Download list: read once at the start,
// written again soon after every change (at most once a second), and a last time at the end.

#include "core/Settings.h"
#include "download/TaskList.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <future>
#include <optional>

class QTimer;

class TTaskListSaver : public QObject {
    Q_OBJECT
public:
    // current: what the list holds now, asked each time the file is written; the settings' save
    // folder is that of a saved task whose entry names none.
    TTaskListSaver(std::function<QList<TSavedTask>()> current, const TSettings& settings, QObject* parent);
    // Waits for a write still going.
    ~TTaskListSaver() override;

    // The tasks task.cfg holds, in file order.
    QList<TSavedTask> Read() const;
    // The file's tasks are listed: changes are written from now on (and the rows added before).
    void Loaded();
    // A row of the list changed: task.cfg is written soon.
    void Changed();
    // Writes task.cfg at the end of the program; no later change is written after this.
    bool SaveAtEnd(QString* error);

private:
    // The list as it is now, unless the file holds it already; written on a thread of its own.
    void WriteInBackground();
    // Waits for the write on that thread to end.
    void FinishBackgroundWrite();

    std::function<QList<TSavedTask>()> m_current;
    const TSettings& m_settings;
    bool m_loaded = false;  // task.cfg was read: writing it before would lose its tasks
    bool m_closed = false;
    std::optional<QList<TSavedTask>> m_written;  // what the last write put (or is putting) in the file
    std::future<bool> m_writing;                 // the write in the background, if one was started
    QTimer* m_timer;
    QElapsedTimer m_lastSave;
};
