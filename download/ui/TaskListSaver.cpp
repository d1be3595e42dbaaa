#include "download/ui/TaskListSaver.h"

#include "core/AppHome.h"

#include <QTimer>

#include <chrono>
#include <system_error>
#include <utility>

namespace {
constexpr int kSaveSpacingMs = 1000;  // task.cfg is written at most this often while the list changes
constexpr int kBusyRetryMs = 100;     // a change while the last write is still going waits this long

bool WriteList(const QString& path, const QList<TSavedTask>& tasks, QString* error) {
    QString err;
    const bool ok = TaskList::Write(path, tasks, &err);
    if (!ok) {
        qWarning("task.cfg was not saved: %s", qPrintable(err));
        if (error)
            *error = err;
    }
    return ok;
}

QString TaskListPath() {
    return ExeDir() + QStringLiteral("task.cfg");
}
}  // namespace

TTaskListSaver::TTaskListSaver(std::function<QList<TSavedTask>()> current, const TSettings& settings, QObject* parent)
    : QObject(parent), m_current(std::move(current)), m_settings(settings), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (!m_closed)
            WriteInBackground();
    });
}

TTaskListSaver::~TTaskListSaver() {
    FinishBackgroundWrite();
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
    m_timer->stop();
    FinishBackgroundWrite();
    m_lastSave.start();
    QList<TSavedTask> out = m_current();
    // Closed before the saved list was read: its tasks stay in the file.
    if (!m_loaded)
        out = Read() + out;
    if (out == m_written)
        return true;
    const bool ok = WriteList(TaskListPath(), out, error);
    if (ok)
        m_written = out;
    return ok;
}

void TTaskListSaver::WriteInBackground() {
    // One write at a time, the newest list next.
    if (m_writing.valid() && m_writing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        m_timer->start(kBusyRetryMs);
        return;
    }
    FinishBackgroundWrite();
    m_lastSave.start();
    QList<TSavedTask> out = m_current();
    // A list of thousands changes its rows' states often and what the file holds seldom.
    if (out == m_written)
        return;
    m_written = out;
    // The file of a long list takes tens of milliseconds to write and sync: not on the window's thread.
    try {
        m_writing = std::async(std::launch::async, WriteList, TaskListPath(), out, nullptr);
        return;
    } catch (const std::system_error&) {
        // No thread to be had: written here.
    }
    if (!WriteList(TaskListPath(), out, nullptr))
        m_written.reset();
}

void TTaskListSaver::FinishBackgroundWrite() {
    // A write that failed is tried again with the next list, changed or not.
    if (m_writing.valid() && !m_writing.get())
        m_written.reset();
}
