#pragma once

#include <QString>

// Moves from to to unless to exists: 0, EEXIST when it does, else the errno of the failure.
int RenameNoReplace(const QString& from, const QString& to);

// True when the open descriptor fd and path name the same file (same device and inode).
bool SameFile(int fd, const QString& path);

// The system's text for an errno value.
QString SystemText(int err);

// Whether the process can still open count descriptors and start a thread: false with the system's
// reason (such as "Too many open files") when not. Work that needs them is refused with that reason
// before it starts, rather than ending the process where a library cannot get one.
bool RoomToStart(int count, QString* error);

// An exclusive flock on a folder, held while the object lives: processes of this program that
// choose names in one folder take turns. Where the folder cannot be locked, nothing is held.
class TFolderLock {
public:
    explicit TFolderLock(const QString& folder);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

private:
    int m_fd = -1;
};
