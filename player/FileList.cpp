#include "player/FileList.h"

#include "core/AppHome.h"
#include "core/TVDFun.h"
#include "platform/ini/IniFile.h"

#include <QFile>
#include <QFileInfo>

QString TFileRow::FilePath() const {
    return IncludeBackslash(SaveDir) + Name;
}

QString FileSizeText(const QString& fileName) {
    return QString::asprintf("%.2f MB", double(FileSizeOf(fileName)) / 1048576.0);
}

QString FileListPath() {
    return ExeDir() + QStringLiteral("FileList.cfg");
}

QList<TFileRow> LoadFileList(const QString& path, const QString& defaultSaveDir) {
    QList<TFileRow> rows;
    const TIniFile ini(path);
    for (const QString& name : ini.ReadSections()) {
        TFileRow row;
        row.Name = name;
        row.SaveDir = ini.ReadString(name, QStringLiteral("SaveDir"), defaultSaveDir);
        // A name with a folder part would point outside its folder; such a section is not ours.
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            continue;
        if (!QFileInfo(row.FilePath()).isFile())
            continue;
        row.Type = ini.ReadString(name, QStringLiteral("Type"), QStringLiteral("FLV"));
        row.SizeText = FileSizeText(row.FilePath());
        rows.append(row);
    }
    return rows;
}

bool SaveFileList(const QString& path, const QList<TFileRow>& rows, QString* error) {
    // Start from an empty list but keep the old file until the new one replaces it atomically.
    TIniFile ini(path);
    for (const QString& section : ini.ReadSections()) ini.EraseSection(section);
    for (const TFileRow& row : rows) {
        ini.WriteString(row.Name, QStringLiteral("Type"), row.Type);
        ini.WriteString(row.Name, QStringLiteral("Size"), row.SizeText);
        ini.WriteString(row.Name, QStringLiteral("SaveDir"), row.SaveDir);
    }
    if (ini.UpdateFile())
        return true;
    if (error)
        *error = ini.ErrorString();
    return false;
}
