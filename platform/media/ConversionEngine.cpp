/*
 * Runs the queued conversions one at a time, each on a fresh worker thread, and reports them
 * through signals. BeginTasks posts StartNext, which takes the next task and starts a worker; the
 * worker posts TaskEnded, which cleans up, signals and calls StartNext again until the queue is
 * used up. m_started splits the queue: tasks below it have been started or ended unrun, the rest
 * still wait. The worker gets copies and reaches this object only through queued calls, so the
 * members are used without a lock. LoadLibraries has to succeed before a task can be added.
 */
#include "platform/media/ConversionEngine.h"

#include "platform/media/MediaInput.h"
#include "platform/media/OutputReservation.h"
#include "platform/media/Transcoder.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// FFmpeg packs a version as major, minor and micro, with the major number from bit 16 up and the
// minor in bits 8 to 15, so 0x050203 reads as 5.2. Only the majors are compared, since FFmpeg
// keeps its binary interface within one major version. An empty string means they match.
QString VersionMismatch(const char* lib, unsigned runtime, unsigned built) {
    if ((runtime >> 16) == (built >> 16))
        return QString();
    return QStringLiteral("The FFmpeg library %1 found is version %2.%3, but this program was built for %4.%5")
        .arg(QLatin1String(lib))
        .arg(runtime >> 16)
        .arg((runtime >> 8) & 0xFF)
        .arg(built >> 16)
        .arg((built >> 8) & 0xFF);
}

}  // namespace

TConversionEngine::TConversionEngine(QObject* parent) : QObject(parent) {}

// A worker still running uses this object as the target of its calls, so it is told to halt and
// waited for before the members go. Calls it has posted but that were not delivered are dropped by
// Qt together with the object.
TConversionEngine::~TConversionEngine() {
    if (m_worker) {
        if (m_control)
            m_control->Halt();
        m_worker->wait();
        delete m_worker;
    }
}

// Success is remembered in m_ready and later calls return at once. A failure is not, so the next
// call checks everything again. The first problem found is the one reported.
bool TConversionEngine::LoadLibraries() {
    if (m_ready)
        return true;
    QString why;
    const struct {
        const char* name;
        unsigned runtime, built;
    } libs[] = {
        {"libavutil", avutil_version(), LIBAVUTIL_VERSION_INT},
        {"libavcodec", avcodec_version(), LIBAVCODEC_VERSION_INT},
        {"libavformat", avformat_version(), LIBAVFORMAT_VERSION_INT},
        {"libavfilter", avfilter_version(), LIBAVFILTER_VERSION_INT},
        {"libswscale", swscale_version(), LIBSWSCALE_VERSION_INT},
        {"libswresample", swresample_version(), LIBSWRESAMPLE_VERSION_INT},
    };
    for (const auto& l : libs) {
        why = VersionMismatch(l.name, l.runtime, l.built);
        if (!why.isEmpty())
            break;
    }
    if (why.isEmpty()) {
        // Filters can be left out when FFmpeg is built, so matching versions alone do not prove
        // that these are present.
        for (const char* f : {"buffer", "abuffer", "buffersink", "abuffersink", "scale", "fps", "aresample", "aformat",
                              "setsar", "format"})
            if (!avfilter_get_by_name(f)) {
                why = QStringLiteral("The FFmpeg filter library lacks the %1 filter").arg(QLatin1String(f));
                break;
            }
    }
    // Either of the two encoders is enough to pass; the error comes only when both are missing.
    if (why.isEmpty() && !avcodec_find_encoder_by_name("mpeg4") && !avcodec_find_encoder_by_name("aac"))
        why = QStringLiteral("The FFmpeg codec library has no encoders");
    if (!why.isEmpty()) {
        m_error = why;
        return false;
    }
    m_ready = true;
    return true;
}

bool TConversionEngine::CheckTaskInput(const QString& fileName, const TInputOptions& options, QString* error) {
    // Opening a source to check it must not hang the caller on a source that stalls.
    TInputOpenResult r =
        OpenMediaInput(fileName, options.ForceFormat, options.ExtOptions, {}, false, MediaOpenTimeoutMs());
    if (!r.Context) {
        if (error)
            *error = r.Error;
        return false;
    }
    // Only whether the source opens matters here, so it is closed at once; a task starts from the
    // file name again.
    CloseMediaInput(r.Context);
    return true;
}

int TConversionEngine::AddTaskInput(const QString& fileName, const TInputOptions& options, bool checked) {
    if (!m_ready) {
        m_error = QStringLiteral("The FFmpeg libraries are not loaded");
        return -1;
    }
    // The reason goes straight into m_error, where ErrorText finds it.
    if (!checked && !CheckTaskInput(fileName, options, &m_error))
        return -1;
    TTask t;
    t.In = options;
    t.In.FileName = fileName;
    m_tasks.append(t);
    // The index is a position in the list, not a lasting id: DropTask shifts the later ones down.
    return m_tasks.size() - 1;
}

bool TConversionEngine::CheckEditable(int index) {
    if (index < 0 || index >= m_tasks.size()) {
        m_error = QStringLiteral("No task %1").arg(index);
        return false;
    }
    // The limit holds only during a batch. Between batches a task that has ended may be edited or
    // dropped.
    if (m_converting && index < m_started) {
        m_error = QStringLiteral("Task %1 has already started").arg(index);
        return false;
    }
    return true;
}

bool TConversionEngine::SetTaskOutput(int index, const QString& fileName, const TOutputOptions& options) {
    if (!CheckEditable(index))
        return false;
    TOutputOptions out = options;
    out.FileName = fileName;
    // The checks run on a copy, so a refusal up to this point leaves the task's earlier output as
    // it was.
    const QString err = TTranscoder::CheckOutput(out);
    if (!err.isEmpty()) {
        m_error = err;
        return false;
    }
    // Two unfinished tasks writing one file would overwrite each other's work.
    const QString target = QFileInfo(fileName).absoluteFilePath();
    // During a batch the task at m_started - 1 is still writing and must be compared too: with
    // m_started at 3 the scan begins at index 2. qMax covers a batch whose first task has not
    // started, where the result would be -1. Absolute paths make two spellings of one relative
    // name compare equal.
    for (int i = qMax(0, m_converting ? m_started - 1 : m_started); i < m_tasks.size(); ++i)
        if (i != index && m_tasks[i].HasOutput && QFileInfo(m_tasks[i].Out.FileName).absoluteFilePath() == target) {
            m_error = QStringLiteral("Task %1 already writes %2").arg(i).arg(fileName);
            return false;
        }
    // The task lets go of its earlier reservation before asking for a new one, so it does not
    // compete with itself when given the same name again.
    m_tasks[index].Reservation.reset();
    std::shared_ptr<TOutputReservation> reservation = TOutputReservation::Reserve(fileName, &m_error);
    if (!reservation)
        return false;
    // The reserved name can differ from the one asked for, so it is the one stored.
    out.FileName = reservation->FileName();
    m_tasks[index].Out = out;
    m_tasks[index].HasOutput = true;
    m_tasks[index].Reservation = std::move(reservation);
    return true;
}

void TConversionEngine::BeginTasks(int) {
    if (m_converting)
        return;
    m_converting = true;
    m_halting = false;
    // Each batch gets its own control, so a halt of the previous batch does not carry over.
    m_control = std::make_shared<TTaskControl>();
    // A suspension requested while nothing ran is kept in m_suspended and applied here, so the
    // batch starts paused.
    if (m_suspended)
        m_control->Suspend();
    // Queued, so BeginTasks returns to its caller before the first event of the batch is raised.
    QMetaObject::invokeMethod(this, &TConversionEngine::StartNext, Qt::QueuedConnection);
}

void TConversionEngine::HaltTasks() {
    if (!m_converting)
        return;
    // The flag makes StartNext end the waiting tasks, while the control reaches the one that is
    // running. Both are needed, since the control alone says nothing to tasks without a worker.
    m_halting = true;
    m_suspended = false;
    if (m_control)
        m_control->Halt();
}

void TConversionEngine::SuspendTasks() {
    m_suspended = true;
    if (m_control)
        m_control->Suspend();
}

void TConversionEngine::ResumeTasks() {
    m_suspended = false;
    if (m_control)
        m_control->Resume();
}

bool TConversionEngine::DropTask(int index) {
    if (!CheckEditable(index))
        return false;
    m_tasks.removeAt(index);
    // Keeps m_started on the same waiting task. With three ended tasks m_started is 3; dropping
    // index 0 makes it 2, so the next task added, at index 2, is the first to run.
    if (index < m_started)
        --m_started;
    return true;
}

bool TConversionEngine::DropAllTasks() {
    if (m_converting) {
        m_error = QStringLiteral("The converter is busy");
        return false;
    }
    m_tasks.clear();
    m_started = 0;
    return true;
}

TInputOptions TConversionEngine::TaskInputOptions(int index) const {
    return index >= 0 && index < m_tasks.size() ? m_tasks[index].In : TInputOptions();
}

TOutputOptions TConversionEngine::TaskOutputOptions(int index) const {
    return index >= 0 && index < m_tasks.size() ? m_tasks[index].Out : TOutputOptions();
}

QSet<QString> TConversionEngine::PendingOutputs() const {
    QSet<QString> names;
    // While a batch runs, the task started last is still writing.
    for (int i = qMax(0, m_converting ? m_started - 1 : m_started); i < m_tasks.size(); ++i)
        if (m_tasks[i].HasOutput)
            names.insert(m_tasks[i].Out.FileName);
    return names;
}

void TConversionEngine::Log(int index, TLogLevel level, const QString& text) {
    if (level <= m_logLevel && level != TLogLevel::Quiet)
        emit OnLog(index, int(level), text);
}

void TConversionEngine::StartNext() {
    if (m_halting) {
        // Tasks that never ran are reported with both flags false, which marks them as halted
        // rather than failed. The index is advanced before the signal goes out, so CurrentIndex
        // already counts the task in a handler.
        while (m_started < m_tasks.size()) {
            m_tasks[m_started].Reservation.reset();
            emit OnTerminate(m_started++, false, false, QStringLiteral("Conversion halted"));
        }
    }
    if (m_started >= m_tasks.size()) {
        // The state is cleared before the closing signal, so a handler can call BeginTasks or
        // DropAllTasks right there.
        m_converting = false;
        m_halting = false;
        m_control.reset();
        emit OnTerminate(-1, true, false, QString());
        return;
    }
    const int index = m_started++;
    // A copy, because the list can grow or lose later tasks while the worker runs. The reservation
    // is shared with the list entry, not duplicated.
    const TTask task = m_tasks[index];
    if (!task.HasOutput) {
        // No worker exists for this task, so the end is handled directly. It counts as a failure,
        // and the batch moves on to the next task.
        TaskEnded(index, false, false, QStringLiteral("No output file was set for %1").arg(task.In.FileName),
                  QString());
        return;
    }
    // Read here, on the owning thread, so the worker never touches members that the setters may
    // change. New values take effect with the next task.
    const TLogLevel level = m_logLevel;
    const int interval = m_progressInterval;
    std::shared_ptr<TTaskControl> control = m_control;
    // Every event is posted to this object's thread; one worker posts them, so they arrive in order.
    TTranscodeEvents events;
    events.Log = [this, index, level](TLogLevel l, const QString& text) {
        // Unwanted messages are filtered on the worker, which saves posting them.
        if (l > level || l == TLogLevel::Quiet)
            return;
        QMetaObject::invokeMethod(
            this, [this, index, l, text] { emit OnLog(index, int(l), text); }, Qt::QueuedConnection);
    };
    events.Progress = [this, index](const TProgressInfo& p) {
        QMetaObject::invokeMethod(
            this,
            [this, index, p] {
                emit OnProgress(index, p.FrameNumber, p.FPS, p.CurrentDuration, p.Quality, p.BitRate, p.CurrentSize,
                                p.TotalDuration);
            },
            Qt::QueuedConnection);
    };
    m_worker = QThread::create([this, index, task, control, events, interval] {
        TTranscoder t(task.In, task.Out, control, events, interval);
        t.SetReservation(task.Reservation);
        const bool ok = t.Run();
        const bool halted = t.WasHalted();
        const QString message = ok ? QString() : t.ErrorText();
        const QString output = t.OutputFileName();
        // Posted after Run has returned, so it arrives behind the events raised during Run.
        QMetaObject::invokeMethod(
            this, [this, index, ok, halted, message, output] { TaskEnded(index, ok, halted, message, output); },
            Qt::QueuedConnection);
    });
    // Logged before the thread starts, so this line precedes whatever the worker reports.
    Log(index, TLogLevel::Info, QStringLiteral("Converting %1 to %2").arg(task.In.FileName, task.Out.FileName));
    m_worker->start(m_priority);
}

void TConversionEngine::TaskEnded(int index, bool finished, bool halted, const QString& message,
                                  const QString& output) {
    if (m_worker) {
        // The call to TaskEnded is posted from inside the thread function, so the thread may still
        // be finishing when it arrives. A QThread must not be deleted while it runs.
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
    }
    if (index >= 0 && index < m_tasks.size()) {
        m_tasks[index].Reservation.reset();
        // The transcoder may have ended up with another name than the one reserved; storing it
        // lets TaskOutputOptions tell the real file.
        if (finished && !output.isEmpty())
            m_tasks[index].Out.FileName = output;
    }
    if (finished)
        Log(index, TLogLevel::Info, QStringLiteral("Finished %1").arg(m_tasks.value(index).Out.FileName));
    else if (!halted)
        Log(index, TLogLevel::Error, message);
    // The two flags tell three outcomes apart: true and false for success, false and false for a
    // halt, false and true for a failure. A failed task does not stop the batch.
    emit OnTerminate(index, finished, !finished && !halted, finished ? QString() : message);
    StartNext();
}
