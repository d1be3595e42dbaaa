/*
 * Hands the tasks to the callback batch by batch, with a queued call to itself in between so that
 * other events get their turn. m_next divides the list into added and pending tasks.
 */
#include "download/ui/TaskListLoader.h"

#include <QMetaObject>

#include <utility>

TTaskListLoader::TTaskListLoader(std::function<void(const TSavedTask&)> add, QObject* parent)
    : QObject(parent), m_add(std::move(add)) {}

void TTaskListLoader::Start(QList<TSavedTask> tasks) {
    m_tasks = std::move(tasks);
    m_next = 0;
    AddBatch();
}

QList<TSavedTask> TTaskListLoader::Pending() const {
    return m_tasks.mid(m_next);
}

void TTaskListLoader::Stop() {
    m_tasks.clear();
    m_next = 0;
}

void TTaskListLoader::AddBatch() {
    // With 450 tasks the batches end at 200, 400 and 450.
    const qsizetype end = qMin(m_tasks.size(), m_next + kBatch);
    // m_next moves before each add: an add that stops the loader ends the batch.
    while (m_next < end && m_next < m_tasks.size()) m_add(m_tasks[m_next++]);
    if (m_next < m_tasks.size())
        QMetaObject::invokeMethod(this, &TTaskListLoader::AddBatch, Qt::QueuedConnection);
    else
        Stop();
}
