#pragma once

#include <QMetaType>

// Where a download task is. The values keep the order of the task states the program always had.
enum class TTaskStatus : quint8 {
    Probing,   // asking the server for the address's length and whether it takes ranges
    Running,   // the transfer runs
    Paused,    // paused by the user; the partial file stays for a resume
    Aborted,   // stopped by the user
    Waiting,   // queued until a slot is free
    Failed,    // ended with an error, its text in the log
    Finished,  // the file is complete under its final name
    Removed,   // released from the list
};
Q_DECLARE_METATYPE(TTaskStatus)
