#pragma once

#include "platform/media/MediaTypes.h"

#include <QSet>
#include <QString>
#include <QThread>

class QObject;

// The converter as the media module hands it out (see TConversionQueue, which the windows use):
// no FFmpeg type crosses this line. Object() raises OnLog, OnProgress and OnTerminate with the
// signatures of TConversionQueue's signals, on the thread that made it.
class TConverterBackend {
public:
    virtual ~TConverterBackend() = default;
    virtual QObject* Object() = 0;

    virtual bool LibrariesReady() const = 0;
    virtual bool LoadLibraries() = 0;
    virtual QString ErrorText() const = 0;
    virtual void SetLogLevel(TLogLevel level) = 0;
    virtual void SetProgressInterval(int ms) = 0;
    virtual void SetThreadPriority(QThread::Priority p) = 0;

    virtual int AddTaskInput(const QString& fileName, const TInputOptions& options, bool checked) = 0;
    virtual bool SetTaskOutput(int index, const QString& fileName, const TOutputOptions& options) = 0;
    virtual void BeginTasks(int n) = 0;
    virtual void HaltTasks() = 0;
    virtual void SuspendTasks() = 0;
    virtual void ResumeTasks() = 0;
    virtual bool DropTask(int index) = 0;
    virtual bool DropAllTasks() = 0;

    virtual int TaskCount() const = 0;
    virtual TInputOptions TaskInputOptions(int index) const = 0;
    virtual QSet<QString> PendingOutputs() const = 0;
    virtual TOutputOptions TaskOutputOptions(int index) const = 0;
    virtual int CurrentIndex() const = 0;
    virtual bool Converting() const = 0;
    virtual bool Suspended() const = 0;
};
