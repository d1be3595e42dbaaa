#include "download/ui/TaskListSaver.h"

#include "core/AppHome.h"

#include <QTimer>

#include <utility>

namespace {
constexpr int kSaveSpacingMs = 1000;  // task.cfg is written at most this often while the list changes

QString TaskListPath() {
    return ExeDir() + QStringLiteral("task.cfg");
}
}  // namespace

TTaskListSaver::TTaskListSaver(std::function<QList<TSavedTask>()> current, const TSettings& settings, QObject* parent)
    : QObject(parent), m_current(std::move(current)), m_settings(settings), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (!m_closed)
            Write(nullptr);
    });
}

QList<TSavedTask> TTaskListSaver::Read() const {
    return TaskList::Read(TaskListPath(), m_settings.SaveDir);
}

void TTaskListSaver::Loaded() {
    m_loaded = true;
    Changed();
}

void TTaskListSaver::Changed() {
    if (!m_loaded || m_closed || m_timer->isActive())
        return;
    const qint64 since = m_lastSave.isValid() ? m_lastSave.elapsed() : kSaveSpacingMs;
    m_timer->start(int(qBound(qint64(0), qint64(kSaveSpacingMs) - since, qint64(kSaveSpacingMs))));
}

bool TTaskListSaver::SaveAtEnd(QString* error) {
    m_closed = true;
    return Write(error);
}

bool TTaskListSaver::Write(QString* error) {
    m_timer->stop();
    m_lastSave.start();
    QList<TSavedTask> out = m_current();
    // Closed before the saved list was read: its tasks stay in the file.
    if (!m_loaded)
        out = Read() + out;
    QString err;
    const bool ok = TaskList::Write(TaskListPath(), out, &err);
    if (!ok) {
        qWarning("task.cfg was not saved: %s", qPrintable(err));
        if (error)
            *error = err;
    }
    return ok;
}
