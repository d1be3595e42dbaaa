#pragma once

// What the Status cell of a Download list row says: where a task is, in a word or two, and why a
// failed one ended, in the user's words (from the language file's Message section).

#include "download/DownloadTask.h"

#include <QString>

namespace TaskStatusText {
// The text for a task's status; task may be null (a row whose download has no task yet).
QString For(TTaskStatus status, const TDownloadTask* task);
// Why the transfer ended: kind, code (an HTTP status or the client's error) and the engine's text.
QString Failure(TTransferResult::TKind kind, int code, const QString& text);
// The rows not yet handed to a task.
QString Resolving();
QString CheckingSavedAddress();
}  // namespace TaskStatusText
