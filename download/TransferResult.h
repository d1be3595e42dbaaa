#pragma once

// TTransferResult: how a TMultipartHttpDownloader transfer ended, with the status and the text
// the user reads.

#include <QMetaType>
#include <QString>

struct TTransferResult {
    enum class TKind {
        Complete,       // every byte is here; Status is 200, or 0 after a Resume (no first reply)
        Paused,         // Pause: a pause-state file is left for Resume
        Aborted,        // Abort
        HttpError,      // the server answers with an error status (Status), again and again for a range
        WriteError,     // the partial file cannot be written
        GaveUp,         // a range makes no progress, or the file on the server keeps changing
        WebPage,        // the address gives a web page (RefuseWebPages)
        Unreachable,    // no byte from the server for the outage limit; Status is the client's error
        RequestFailed,  // the first request brought no file (transport error, no length); Status as above
    };
    TKind Kind = TKind::Complete;
    int Status = 0;
    QString Reason;

    bool Ok() const { return Kind == TKind::Complete; }
    // Ended by the caller, not by the transfer.
    bool Stopped() const { return Kind == TKind::Paused || Kind == TKind::Aborted; }
};

Q_DECLARE_METATYPE(TTransferResult)
