#pragma once

// The texts a task writes to its log and status when it changes state; the scheduler's hint list
// (DefaultHints, or a language's) holds them in this order.
enum class TTaskHint : int {
    UserAbort,     // "User Abourt"
    Overtime,      // "Downloading overtime."
    Completed,     // "Download task has completed."
    Started,       // "Start Download task."
    ResumeFailed,  // "Fail to resume the download task."
    Resumed,       // "Resume the download task."
    StartFailed,   // "Fail to start the download task."
    UserPause,     // "User pause."
    AtTaskLimit,   // "Has reached the maximum number of tasks"
};
