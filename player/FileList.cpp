#include "player/FileList.h"

#include "core/AppHome.h"
#include "core/TVDFun.h"
#include "platform/ini/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {
const QString kName = QStringLiteral("Name");
const QString kSaveDir = QStringLiteral("SaveDir");
// A name or folder with a line break or another control character cannot stand in one line; it is
// kept percent-encoded (UTF-8) under this prefix, which wins over the plain key when reading.
const QString kEncoded = QStringLiteral("Encoded");

bool hasControl(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// A name reads back as the same section name only when the parser leaves it unchanged.
bool usableSectionName(const QString& name) {
    if (name.isEmpty() || name != name.trimmed() || hasControl(name))
        return false;
    return !name.contains(QLatin1Char('[')) && !name.contains(QLatin1Char(']'));
}

QString sizeText(qint64 bytes) {
    return QString::asprintf("%.2f MB", double(bytes) / 1048576.0);
}

QString readText(const TIniFile& ini, const QString& section, const QString& key, const QString& def) {
    if (ini.ValueExists(section, kEncoded + key))
        return QString::fromUtf8(
            QByteArray::fromPercentEncoding(ini.ReadString(section, kEncoded + key, QString()).toLatin1()));
    return ini.ReadString(section, key, def);
}

// Quoted when the reader's trimming or unquoting would change it; encoded when it spans lines.
void writeText(TIniFile& ini, const QString& section, const QString& key, const QString& value) {
    if (hasControl(value)) {
        ini.WriteString(section, kEncoded + key, QString::fromLatin1(value.toUtf8().toPercentEncoding()));
        return;
    }
    const bool quote =
        value != value.trimmed() || (value.size() >= 2 && value.front() == value.back() &&
                                     (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')));
    ini.WriteString(section, key, quote ? QLatin1Char('"') + value + QLatin1Char('"') : value);
}
}  // namespace

QString TFileRow::FilePath() const {
    return WithTrailingSlash(SaveDir) + Name;
}

QString FileSizeText(const QString& fileName) {
    return sizeText(FileSizeOf(fileName));
}

QString FileListPath() {
    return ExeDir() + QStringLiteral("FileList.cfg");
}

QList<TFileRow> LoadFileList(const QString& path, const QString& defaultSaveDir) {
    QList<TFileRow> rows;
    const TIniFile ini(path);
    for (const QString& section : ini.ReadSections()) {
        TFileRow row;
        // A row whose file name was taken by an earlier section, or cannot be a section name, carries
        // its name in "Name".
        const QString name = readText(ini, section, kName, section);
        row.Name = name;
        row.SaveDir = readText(ini, section, kSaveDir, defaultSaveDir);
        // A name with a folder part would point outside its folder; such a section is not ours.
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            continue;
        // One look at the file for both questions: a list of thousands asks the disk thousands of times.
        const QFileInfo file(row.FilePath());
        if (!file.isFile())
            continue;
        row.Type = readText(ini, section, QStringLiteral("Type"), QStringLiteral("FLV"));
        row.SizeText = sizeText(file.isReadable() ? file.size() : 0);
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
    int next = 1;
    for (const TFileRow& row : rows) {
        QString section = row.Name;
        const bool own = usableSectionName(row.Name);
        const bool taken = own && used.contains(section.toLower());
        if (own) {
            for (int n = 2; used.contains(section.toLower()) || (taken && names.contains(section.toLower())); ++n)
                section = QStringLiteral("%1#%2").arg(row.Name).arg(n);
        } else {
            // Line breaks, brackets or blanks at the ends would break or change the section line.
            do section = QStringLiteral("File%1").arg(next++);
            while (used.contains(section.toLower()) || names.contains(section.toLower()));
        }
        used.insert(section.toLower());
        if (taken || !own)
            writeText(ini, section, kName, row.Name);
        writeText(ini, section, QStringLiteral("Type"), row.Type);
        ini.WriteString(section, QStringLiteral("Size"), row.SizeText);
        writeText(ini, section, kSaveDir, row.SaveDir);
    }
    if (ini.UpdateFile())
        return true;
    if (error)
        *error = ini.ErrorString();
    return false;
}
