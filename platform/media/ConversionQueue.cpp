/*
 * Stands between the windows and the converter engine, which it creates on first need, and passes
 * calls and signals through. Calls that need an engine go through Engine(), which asks the media
 * module for one; the plain queries answer as an empty queue while there is none. The log level,
 * progress interval and priority are kept here as well, so they can be set before the engine
 * exists.
 */
#include "platform/media/ConversionQueue.h"

#include "platform/media/MediaModule.h"

TConversionQueue::TConversionQueue(QObject* parent) : QObject(parent) {}

TConversionQueue::~TConversionQueue() = default;

// A failure leaves m_engine null with the reason in m_error, and the next call tries again.
// Callers must be ready for null.
TConverterBackend* TConversionQueue::Engine() {
    if (m_engine)
        return m_engine.get();
    const TGuiMedia* media = GuiMedia(&m_error);
    if (!media)
        return nullptr;
    m_engine.reset(media->NewConverter());
    // Hands over the settings made before the engine existed; afterwards the setters forward each
    // change themselves.
    m_engine->SetLogLevel(m_logLevel);
    m_engine->SetProgressInterval(m_progressInterval);
    m_engine->SetThreadPriority(m_priority);
    // The engine raises its events on this thread already; they pass straight through.
    QObject* engine = m_engine->Object();
    // The backend is known only as a QObject, so the signals are matched by their text at run
    // time. A changed signature on either side still compiles, but the connection then fails with
    // no more than a Qt warning.
    connect(engine, SIGNAL(OnLog(int, int, QString)), this, SIGNAL(OnLog(int, int, QString)), Qt::DirectConnection);
    connect(engine, SIGNAL(OnProgress(int, int, float, qint64, float, float, qint64, qint64)), this,
            SIGNAL(OnProgress(int, int, float, qint64, float, float, qint64, qint64)), Qt::DirectConnection);
    connect(engine, SIGNAL(OnTerminate(int, bool, bool, QString)), this, SIGNAL(OnTerminate(int, bool, bool, QString)),
            Qt::DirectConnection);
    return m_engine.get();
}

bool TConversionQueue::LoadLibraries() {
    TConverterBackend* engine = Engine();
    return engine && engine->LoadLibraries();
}

void TConversionQueue::SetLogLevel(TLogLevel level) {
    m_logLevel = level;
    if (m_engine)
        m_engine->SetLogLevel(level);
}

void TConversionQueue::SetProgressInterval(int ms) {
    m_progressInterval = ms;
    if (m_engine)
        m_engine->SetProgressInterval(ms);
}

void TConversionQueue::SetThreadPriority(QThread::Priority p) {
    m_priority = p;
    if (m_engine)
        m_engine->SetThreadPriority(p);
}

// Static, so it asks the module directly and needs no engine. The reason goes to the caller's
// error, not to ErrorText.
bool TConversionQueue::CheckTaskInput(const QString& fileName, const TInputOptions& options, QString* error) {
    const TGuiMedia* media = GuiMedia(error);
    return media && media->CheckTaskInput(fileName, options, error);
}

int TConversionQueue::AddTaskInput(const QString& fileName, const TInputOptions& options, bool checked) {
    TConverterBackend* engine = Engine();
    return engine ? engine->AddTaskInput(fileName, options, checked) : -1;
}

bool TConversionQueue::SetTaskOutput(int index, const QString& fileName, const TOutputOptions& options) {
    TConverterBackend* engine = Engine();
    return engine && engine->SetTaskOutput(index, fileName, options);
}

void TConversionQueue::BeginTasks(int n) {
    if (TConverterBackend* engine = Engine())
        engine->BeginTasks(n);
}

// Without an engine nothing can be running, so none is created just to halt it.
void TConversionQueue::HaltTasks() {
    if (m_engine)
        m_engine->HaltTasks();
}

// Creates the engine if need be, because the engine remembers the suspension for a batch begun
// later.
void TConversionQueue::SuspendTasks() {
    if (TConverterBackend* engine = Engine())
        engine->SuspendTasks();
}

void TConversionQueue::ResumeTasks() {
    if (TConverterBackend* engine = Engine())
        engine->ResumeTasks();
}

bool TConversionQueue::DropTask(int index) {
    TConverterBackend* engine = Engine();
    return engine && engine->DropTask(index);
}

bool TConversionQueue::DropAllTasks() {
    return !m_engine || m_engine->DropAllTasks();  // no engine yet: no tasks either
}

TInputOptions TConversionQueue::TaskInputOptions(int index) const {
    return m_engine ? m_engine->TaskInputOptions(index) : TInputOptions();
}

QSet<QString> TConversionQueue::PendingOutputs() const {
    return m_engine ? m_engine->PendingOutputs() : QSet<QString>();
}

TOutputOptions TConversionQueue::TaskOutputOptions(int index) const {
    return m_engine ? m_engine->TaskOutputOptions(index) : TOutputOptions();
}
