#pragma once

#include <QString>

// Whether converted files can be written into a folder.
enum class TFolderState {
    Writable,
    ReadOnly,     // the folder lies on a read-only file system (a CD-ROM among them)
    NotWritable,  // missing, not a folder, or no permission to create files in it
};

// The folder an output lands in: the source's folder when field is "<Same As Input>" (or empty),
// else field itself.
QString OutputFolderFor(const QString& field, const QString& source);
TFolderState CheckOutputFolder(const QString& folder);
