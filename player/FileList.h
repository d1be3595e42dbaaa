#pragma once

#include <QList>
#include <QString>

// One row of the file manager / play list.
struct TFileRow {
    QString Name;      // file name without folder
    QString Type;      // "FLV", an extension, or as stored
    QString SizeText;  // "%.2f MB"
    QString SaveDir;   // the folder holding the file

    // WithTrailingSlash(SaveDir) + Name.
    QString FilePath() const;
};

// The size text of a file: its size (0 when missing) in MB, "%.2f MB".
QString FileSizeText(const QString& fileName);

// "FileList.cfg" in the home folder.
QString FileListPath();

// Reads the list: one section per row, in file order; the row's name is the "Name" key when present,
// else the section name; rows whose file no longer exists are left out; a missing "SaveDir" key means
// defaultSaveDir. A missing or unreadable file gives an empty list.
QList<TFileRow> LoadFileList(const QString& path, const QString& defaultSaveDir);
// Replaces the file with one section per row, first to last. The section name is the file name;
// a row whose name an earlier row took (letter case aside), or whose name cannot stand as a section
// line (line breaks, brackets, blanks at the ends), gets a unique section name and a "Name" key.
// Values that the reader would trim or unquote are written quoted; one with a line break goes
// percent-encoded into "Encoded" + its key. False with a reason when the file could not be written.
bool SaveFileList(const QString& path, const QList<TFileRow>& rows, QString* error = nullptr);
