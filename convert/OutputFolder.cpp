/*
 * Picks the folder for a converted file and tells whether files can be created there, by asking
 * the system rather than writing a test file.
 */
#include "convert/OutputFolder.h"

#include "convert/OutputPresets.h"

#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>

QString OutputFolderFor(const QString& field, const QString& source) {
    if (field.isEmpty() || field == kSameAsInput)
        return QFileInfo(source).absolutePath();
    return field;
}

TFolderState CheckOutputFolder(const QString& folder) {
    const QFileInfo fi(folder);
    if (folder.isEmpty() || !fi.isDir())
        return TFolderState::NotWritable;
    const QByteArray path = QFile::encodeName(fi.absoluteFilePath());
    struct statvfs vfs {};
    // The mount flag is tested first, so a read-only disc is not reported as missing permission.
    // If statvfs fails, access() decides.
    if (statvfs(path.constData(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
        return TFolderState::ReadOnly;
    // Creating a file needs write and search permission on the folder.
    if (access(path.constData(), W_OK | X_OK) != 0)
        return errno == EROFS ? TFolderState::ReadOnly : TFolderState::NotWritable;
    return TFolderState::Writable;
}
