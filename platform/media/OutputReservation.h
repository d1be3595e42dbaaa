#pragma once

#include <QString>

#include <memory>

// The name a conversion will write, held from the moment the task is queued: its partial file
// NAME.xxxxxx.part is created exclusively beside the target and flock-ed for as long as the task
// lives, so other conversions (in this process or another) see the name as taken, and a partial
// file whose writer has gone can be told from one still being written. The finished output takes
// its name without replacing anything; a name taken meanwhile gives the next "_(new_N)" one.
class TOutputReservation {
public:
    // Reserves fileName, or the first name after it (NextOutputName) that is free. Null with the
    // reason when no partial file can be made.
    static std::shared_ptr<TOutputReservation> Reserve(const QString& fileName, QString* error = nullptr);
    ~TOutputReservation();
    TOutputReservation(const TOutputReservation&) = delete;
    TOutputReservation& operator=(const TOutputReservation&) = delete;

    QString FileName() const { return m_fileName; }
    QString PartName() const { return m_partName; }
    // Moves the partial file to FileName, or to the next free name when that one was taken
    // meanwhile; FileName then says where it went. Nothing is replaced.
    bool Commit(QString* error = nullptr);
    // Removes the partial file and lets go of the name (also done on destruction, unless committed).
    void Release();

private:
    TOutputReservation() = default;
    QString m_fileName;
    QString m_partName;
    int m_fd = -1;
    bool m_done = false;
};

// The name after name in the output naming order: "x.avi" -> "x_(new).avi", "x_(new).avi" ->
// "x_(new_1).avi", "x_(new_N)_psp.mp4" -> "x_(new_N+1)_psp.mp4".
QString NextOutputName(const QString& name);

// True when name exists or a conversion still writing holds a partial file for it.
bool OutputNameTaken(const QString& name);

// Removes the partial files of conversions in folder whose writer has gone (no lock on them);
// only files named as this program names them ("..._(new...).xxxxxx.part"). The number removed.
int RemoveStaleParts(const QString& folder);
