#pragma once

#include "platform/media/AVProbe.h"
#include "platform/media/ConverterBackend.h"
#include "platform/media/MediaTypes.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>

#include <memory>

// The converter (see TConversionEngine) as the windows use it: a queue of conversion tasks run one
// after another, each on a worker thread. The engine lives in the media module, loaded at the first
// LoadLibraries (or the first task); until then the queue is empty and keeps its settings. Events
// are raised on the worker and delivered to the thread that owns this object, queued and in the
// order raised; state read in a handler (Converting, CurrentIndex) matches the event.
class TConversionQueue : public QObject {
    Q_OBJECT
public:
    explicit TConversionQueue(QObject* parent = nullptr);
    ~TConversionQueue() override;

    // LoadLibraries loads the media module and checks that the FFmpeg libraries found at run time
    // match the build and hold what the converter needs.
    bool LibrariesReady() const { return m_engine && m_engine->LibrariesReady(); }
    bool LoadLibraries();
    QString ErrorText() const { return m_engine ? m_engine->ErrorText() : m_error; }

    TLogLevel LogLevel() const { return m_logLevel; }
    void SetLogLevel(TLogLevel level);
    int ProgressInterval() const { return m_progressInterval; }
    void SetProgressInterval(int ms);
    QThread::Priority ThreadPriority() const { return m_priority; }
    void SetThreadPriority(QThread::Priority p);

    // Opens the source's header as a task will; safe on any thread (opening a slow source can take
    // long, so callers on the GUI thread run it on a worker). False with the reason.
    static bool CheckTaskInput(const QString& fileName, const TInputOptions& options, QString* error = nullptr);
    // New task index, or -1 with ErrorText (the source cannot be opened). checked: the caller has
    // run CheckTaskInput (or opened the source with a prober) already, so it is not opened again.
    int AddTaskInput(const QString& fileName, const TInputOptions& options, bool checked = false);
    // False with ErrorText when the output cannot be written. The name is reserved at once (see
    // TOutputReservation): when fileName is taken, the task writes the next free "_(new_N)" name,
    // which TaskOutputOptions tells; a name taken while converting moves the output on again.
    bool SetTaskOutput(int index, const QString& fileName, const TOutputOptions& options);
    // Converts the queued tasks in order; tasks added meanwhile join the batch. One task runs at a
    // time whatever n says.
    void BeginTasks(int n = 1);
    // The running task stops and removes its partial output; tasks not started end unrun. A
    // suspension ends with it, so the next batch does not start paused.
    void HaltTasks();
    void SuspendTasks();
    void ResumeTasks();
    // Later indexes move down by one. A task of the running batch that has started cannot be dropped.
    bool DropTask(int index);
    // Only while no batch runs.
    bool DropAllTasks();

    int TaskCount() const { return m_engine ? m_engine->TaskCount() : 0; }
    TInputOptions TaskInputOptions(int index) const;
    // Output files of the tasks that have not ended yet; a new task must pick another name.
    QSet<QString> PendingOutputs() const;
    TOutputOptions TaskOutputOptions(int index) const;
    // How many tasks of the batch have been started.
    int CurrentIndex() const { return m_engine ? m_engine->CurrentIndex() : 0; }
    bool Converting() const { return m_engine && m_engine->Converting(); }
    bool Suspended() const { return m_engine && m_engine->Suspended(); }

    TAVProbe& Prober() { return m_prober; }

signals:
    void OnLog(int index, int level, const QString& text);
    void OnProgress(int index, int frameNumber, float fps, qint64 currentDurationMs, float quality, float bitRate,
                    qint64 currentSize, qint64 totalDurationMs);
    // Once per task, then once with index -1 when the batch has ended.
    void OnTerminate(int index, bool finished, bool exception, const QString& message);

private:
    // The engine, made (and the module loaded) on first need; null with m_error when it cannot be.
    TConverterBackend* Engine();

    std::unique_ptr<TConverterBackend> m_engine;
    QString m_error;
    TLogLevel m_logLevel = TLogLevel::Info;
    int m_progressInterval = 500;
    QThread::Priority m_priority = QThread::NormalPriority;
    TAVProbe m_prober;
};
