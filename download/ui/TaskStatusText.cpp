/*
 * Builds the Status cell's text from a task's status, looking each phrase up in the language file
 * with an English default. A failed task goes through Failure, which picks a rule by the kind of
 * result: HTTP codes are grouped by meaning, transport errors are recognised by words in the
 * engine's text, and the rest is shown nearly as the engine wrote it.
 */
#include "download/ui/TaskStatusText.h"

#include "core/Languages.h"

namespace {
const QString kMessage = QStringLiteral("Message");

QString Word(const char* key, const char* english) {
    return GetLangText(kMessage, QLatin1String(key), QLatin1String(english));
}

QString WithCode(const char* key, const char* english, int code) {
    // A text replacement, not a printf format: a translation without %d just shows no number.
    return Word(key, english).replace(QLatin1String("%d"), QString::number(code));
}

QString HttpFailure(int code, const QString& phrase) {
    if (code == 404 || code == 410)
        return WithCode("ReasonGone", "The video is gone (HTTP %d)", code);
    if (code == 401 || code == 403 || code == 407)
        return WithCode("ReasonDenied", "The server refuses access (HTTP %d)", code);
    if (code >= 500)
        return WithCode("ReasonServerFault", "The server has a fault (HTTP %d)", code);
    // Codes outside the groups above keep the server's own phrase: 418 with the phrase "Teapot"
    // ends in "HTTP 418 Teapot" in English.
    const QString text = WithCode("ReasonHttp", "The server answers HTTP %d", code);
    return phrase.isEmpty() ? text : text + QLatin1Char(' ') + phrase;
}

// The engine's text without its log prefix, starting with a capital.
QString Plain(const QString& text) {
    QString s = text;
    // Each prefix is tried once, in this order, so "Download failed: Range probe failed: x" loses
    // both and becomes "X".
    for (const QLatin1String prefix : {QLatin1String("Download failed: "), QLatin1String("Range probe failed: ")})
        if (s.startsWith(prefix))
            s = s.mid(prefix.size());
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

// A transport failure named after its cause, with the engine's words in brackets.
QString TransportFailure(const QString& text) {
    struct TCause {
        const char* Marker;
        const char* Key;
        const char* English;
        const char* Detail;
    };
    // The first marker found decides, so the order matters if a text holds two. The second row
    // catches the wording THttpCli uses for a proxy that refuses. The markers are English words of
    // the engine's text and must change together with it.
    static const TCause causes[] = {
        {"Connection refused", "ReasonRefused", "The server cannot be reached", "connection refused"},
        {"refused the connection", "ReasonRefused", "The server cannot be reached", "connection refused"},
        {"Host not found", "ReasonNoHost", "The server cannot be found", "host not found"},
        {"timed out", "ReasonTimeout", "The server does not answer", "time-out"},
    };
    for (const TCause& c : causes)
        if (text.contains(QLatin1String(c.Marker), Qt::CaseInsensitive))
            return Word(c.Key, c.English) + QStringLiteral(" (") + QLatin1String(c.Detail) + QLatin1Char(')');
    return Plain(text);
}
}  // namespace

namespace TaskStatusText {

QString Failure(TTransferResult::TKind kind, int code, const QString& text) {
    using TKind = TTransferResult::TKind;
    switch (kind) {
        case TKind::HttpError:
            return HttpFailure(code, text);
        case TKind::Unreachable:
        case TKind::RequestFailed:
            return TransportFailure(text);
        case TKind::WriteError:
            // A full disk is recognised by the system's English error text; other write errors are
            // passed on as they come.
            if (text.contains(QLatin1String("No space left"), Qt::CaseInsensitive))
                return Word("ReasonDiskFull", "No space left on the disk");
            return Plain(text);
        default:
            return text.isEmpty() ? Word("ReasonFailed", "The download failed") : Plain(text);
    }
}

QString For(TTaskStatus status, const TDownloadTask* task) {
    switch (status) {
        case TTaskStatus::Probing:
            return Word("StateConnecting", "Connecting");
        case TTaskStatus::Running:
            return Word("StateDownloading", "Downloading");
        case TTaskStatus::Paused:
            return Word("StatePaused", "Paused");
        case TTaskStatus::Waiting:
            return Word("StateWaiting", "Waiting");
        case TTaskStatus::Aborted:
            return Word("StateStopped", "Stopped");
        case TTaskStatus::Failed:
            // Without a task there is no result to explain, so the general text is used.
            return task ? Failure(task->ResultKind(), task->ResultStatus(), task->ResultText())
                        : Word("ReasonFailed", "The download failed");
        case TTaskStatus::Finished:
            return Word("StateFinished", "Completed");
        // A status without a case of its own leaves the cell empty.
        default:
            return QString();
    }
}

QString Resolving() {
    return Word("StateResolving", "Resolving");
}

QString CheckingSavedAddress() {
    return Word("StateChecking", "Checking the saved address");
}

}  // namespace TaskStatusText
