#include "player/FileList.h"

#include "core/AppHome.h"
#include "core/TVDFun.h"
#include "platform/ini/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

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
    for (const QString& section : ini.ReadSections()) {
        TFileRow row;
        // A row whose file name was taken by an earlier section carries its name in "Name".
        const QString name = ini.ReadString(section, QStringLiteral("Name"), section);
        row.Name = name;
        row.SaveDir = ini.ReadString(section, QStringLiteral("SaveDir"), defaultSaveDir);
        // A name with a folder part would point outside its folder; such a section is not ours.
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            continue;
        if (!QFileInfo(row.FilePath()).isFile())
            continue;
        row.Type = ini.ReadString(section, QStringLiteral("Type"), QStringLiteral("FLV"));
        row.SizeText = FileSizeText(row.FilePath());
        rows.append(row);
    }
    return rows;
}

bool SaveFileList(const QString& path, const QList<TFileRow>& rows, QString* error) {
    // Start from an empty list but keep the old file until the new one replaces it atomically.
    TIniFile ini(path);
    for (const QString& section : ini.ReadSections()) ini.EraseSection(section);
    // Section names match without regard to case, so "A.mp4" and "a.mp4", or one name in two folders,
    // would share a section. A row whose name is taken gets a section name no row uses, and a "Name".
    QSet<QString> names, used;
    for (const TFileRow& row : rows) names.insert(row.Name.toLower());
    for (const TFileRow& row : rows) {
        QString section = row.Name;
        const bool taken = used.contains(section.toLower());
        for (int n = 2; used.contains(section.toLower()) || (taken && names.contains(section.toLower())); ++n)
            section = QStringLiteral("%1#%2").arg(row.Name).arg(n);
        used.insert(section.toLower());
        if (taken)
            ini.WriteString(section, QStringLiteral("Name"), row.Name);
        ini.WriteString(section, QStringLiteral("Type"), row.Type);
        ini.WriteString(section, QStringLiteral("Size"), row.SizeText);
        ini.WriteString(section, QStringLiteral("SaveDir"), row.SaveDir);
    }
    if (ini.UpdateFile())
        return true;
    if (error)
        *error = ini.ErrorString();
    return false;
}
