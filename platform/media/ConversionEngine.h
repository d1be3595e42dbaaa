#pragma once

#include "platform/media/AVProbe.h"
#include "platform/media/ConverterBackend.h"
#include "platform/media/MediaTypes.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>

#include <memory>

class TOutputReservation;
class TTaskControl;

// The converter: a queue of conversion tasks run one after another, each on a worker thread. The
// media module hands it to the windows as a TConverterBackend; tvd's media commands use it directly.
// Events are raised on the worker and delivered to the thread that owns this object, queued and
// in the order raised; state read in a handler (Converting, CurrentIndex) matches the event.
class TConversionEngine : public QObject, public TConverterBackend {
    Q_OBJECT
public:
    explicit TConversionEngine(QObject* parent = nullptr);
    ~TConversionEngine() override;

    // The FFmpeg libraries are linked from the system; LoadLibraries checks that the ones found at
    // run time match the build and hold what the converter needs.
    bool LibrariesReady() const override { return m_ready; }
    bool LoadLibraries() override;
    QString ErrorText() const override { return m_error; }

    TLogLevel LogLevel() const { return m_logLevel; }
    void SetLogLevel(TLogLevel level) override { m_logLevel = level; }
    int ProgressInterval() const { return m_progressInterval; }
    void SetProgressInterval(int ms) override { m_progressInterval = ms; }
    QThread::Priority ThreadPriority() const { return m_priority; }
    void SetThreadPriority(QThread::Priority p) override { m_priority = p; }

    // Opens the source's header as a task will; safe on any thread (opening a slow source can take
    // long, so callers on the GUI thread run it on a worker). False with the reason.
    static bool CheckTaskInput(const QString& fileName, const TInputOptions& options, QString* error = nullptr);
    // New task index, or -1 with ErrorText (the source cannot be opened). checked: the caller has
    // run CheckTaskInput (or opened the source with a prober) already, so it is not opened again.
    int AddTaskInput(const QString& fileName, const TInputOptions& options, bool checked = false) override;
    // False with ErrorText when the output cannot be written. The name is reserved at once (see
    // TOutputReservation): when fileName is taken, the task writes the next free "_(new_N)" name,
    // which TaskOutputOptions tells; a name taken while converting moves the output on again.
    bool SetTaskOutput(int index, const QString& fileName, const TOutputOptions& options) override;
    // Converts the queued tasks in order; tasks added meanwhile join the batch. One task runs at a
    // time whatever n says.
    void BeginTasks(int n = 1) override;
    // The running task stops and removes its partial output; tasks not started end unrun. A
    // suspension ends with it, so the next batch does not start paused.
    void HaltTasks() override;
    void SuspendTasks() override;
    void ResumeTasks() override;
    // Later indexes move down by one. A task of the running batch that has started cannot be dropped.
    bool DropTask(int index) override;
    // Only while no batch runs.
    bool DropAllTasks() override;

    int TaskCount() const override { return m_tasks.size(); }
    TInputOptions TaskInputOptions(int index) const override;
    // Output files of the tasks that have not ended yet; a new task must pick another name.
    QSet<QString> PendingOutputs() const override;
    TOutputOptions TaskOutputOptions(int index) const override;
    // How many tasks of the batch have been started.
    int CurrentIndex() const override { return m_started; }
    bool Converting() const override { return m_converting; }
    bool Suspended() const override { return m_suspended; }

    TAVProbe& Prober() { return m_prober; }
    QObject* Object() override { return this; }

signals:
    void OnLog(int index, int level, const QString& text);
    void OnProgress(int index, int frameNumber, float fps, qint64 currentDurationMs, float quality, float bitRate,
                    qint64 currentSize, qint64 totalDurationMs);
    // Once per task, then once with index -1 when the batch has ended.
    void OnTerminate(int index, bool finished, bool exception, const QString& message);

private:
    // False with the error set when index names no task or a task of the running batch that has started.
    bool CheckEditable(int index);
    struct TTask {
        TInputOptions In;
        TOutputOptions Out;
        bool HasOutput = false;
        std::shared_ptr<TOutputReservation> Reservation;
    };
    void StartNext();
    void TaskEnded(int index, bool finished, bool halted, const QString& message, const QString& output);
    void Log(int index, TLogLevel level, const QString& text);

    bool m_ready = false;
    QString m_error;
    TLogLevel m_logLevel = TLogLevel::Info;
    int m_progressInterval = 500;
    QThread::Priority m_priority = QThread::NormalPriority;
    QList<TTask> m_tasks;
    int m_started = 0;
    bool m_converting = false;
    bool m_suspended = false;
    bool m_halting = false;
    std::shared_ptr<TTaskControl> m_control;
    QThread* m_worker = nullptr;
    TAVProbe m_prober;
};
