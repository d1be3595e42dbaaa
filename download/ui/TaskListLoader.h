#pragma once

// Puts the tasks read from task.cfg into the Download list a batch at a time, one batch per turn
// of the event loop, so that a list of thousands never holds the window still; the rows come in
// the file's order. A small list goes in at once.

#include "download/TaskList.h"

#include <QList>
#include <QObject>

#include <functional>

class TTaskListLoader : public QObject {
    Q_OBJECT
public:
    // Tasks added in one turn of the event loop.
    static constexpr int kBatch = 200;

    TTaskListLoader(std::function<void(const TSavedTask&)> add, QObject* parent);

    // Adds the first batch now and the others in the turns that follow.
    void Start(QList<TSavedTask> tasks);
    // The tasks not added yet, in file order (task.cfg keeps them when the program ends before).
    QList<TSavedTask> Pending() const;
    // No further task is added.
    void Stop();

private:
    void AddBatch();

    std::function<void(const TSavedTask&)> m_add;
    QList<TSavedTask> m_tasks;
    qsizetype m_next = 0;
};
