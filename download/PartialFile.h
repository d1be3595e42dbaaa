#pragma once

#include "download/PartTableFile.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TDiskWorker;
class TMultipartHttpDownloader;

// Removes the partial file of the download filePath (FILE.bkd) with its part table (FILE.cfg) and
// state file, unless a task here or another program holds it. False when nothing was removed.
bool RemoveUnheldPartial(const QString& filePath);

// The partial file (NAME.bkd) a task holds, with the two workers that do its disk work: locked from
// the moment its name is chosen until the task ends with it, so no other task here or in another
// process writes it or takes its name. Saves, syncs and removals go through the workers, so the
// task's thread never waits for the disk; their error texts come back to log on context's thread.
class TPartialFile {
public:
    // What a task asks for when it takes a partial file.
    struct TClaim {
        QString saveDir;           // ends with "/"
        QString fileName;          // the name wanted; "(n)" is put in front of it while it is not free
        QString filePath;          // where the task's final file goes now
        QStringList ownAddresses;  // addresses whose part table the task continues
        QString playUrl;
    };

    TPartialFile(QObject* context, std::function<void(const QString&)> log);
    ~TPartialFile();
    TPartialFile(const TPartialFile&) = delete;
    TPartialFile& operator=(const TPartialFile&) = delete;

    // Takes the first free name of NAME, (1)NAME, (2)NAME, ... (chosen, left empty when the file
    // held since an earlier start is kept); existed says whether the partial file was there.
    bool Take(const TClaim& claim, QString* chosen, bool* existed, QString* error);
    // Opens the held file for the downloader: its stream for reading, the writer for its blocks.
    bool Open(TMultipartHttpDownloader* downloader, QString* error);
    void Close(TMultipartHttpDownloader* downloader);
    // Lets go of the held file; removeFiles also removes it with its state file and table.
    void Drop(bool removeFiles, const QString& tablePath);
    // The held file became the final file: its lock is closed by the disk worker.
    void LetGo();
    // Empties the held file when it holds something; false with the reason when that fails.
    bool Truncate(QString* error);
    void ResetFailures();

    // Saves the table once the writer has written every block it counts, off the task's thread.
    void PostSave(PartTableFile::TPartTable table);
    // Saves the table now, after the blocks handed over so far are written and synced.
    bool SaveNow(PartTableFile::TPartTable table, QString* error);
    void PostRemove(const QStringList& files);
    // Renames the held file to the first free name of fileName, (1)fileName, ... in saveDir.
    bool MoveTo(const QString& saveDir, QString* fileName, QString* error);
    // Runs the disk work still queued, then closes the lock (the files stay).
    void Shutdown();

    bool Locked() const { return m_lockFd >= 0; }
    // A partial file was taken in this run (even if since let go).
    bool TakenThisRun() const { return m_taken; }
    const QString& Path() const { return m_path; }
    // The held file was removed or replaced since it was taken.
    bool Vanished() const;
    bool LockedAndEmpty() const;
    bool OpenAndEmpty() const { return m_file && m_file->size() == 0; }
    // The table of the held file (named before a final rename moved it), else of filePath.
    QString TablePath(const QString& filePath) const;

private:
    enum class TNameTry { Taken, NotFree, Failed, Again };
    bool Holds(const QString& partial) const;
    TNameTry TryName(const TClaim& claim, const QString& final, bool* existed, QString* error);
    void PostClose(int fd);

    std::function<void(const QString&)> m_log;
    int m_lockFd = -1;
    QString m_path;
    bool m_taken = false;
    std::unique_ptr<QFile> m_file;          // the partial file while the transfer writes it
    std::unique_ptr<TDiskWorker> m_disk;    // syncs, part-table saves, removals
    std::unique_ptr<TDiskWorker> m_writer;  // the transfer's blocks, in order
};
