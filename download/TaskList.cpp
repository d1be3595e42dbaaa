/*
 * Keeps a task list in an INI file, one section per task. Write names the section after the title
 * where that can serve, else TaskN with the title stored as a value inside; Read prefers the
 * stored title and falls back to the section name. The order of the list decides which of two
 * equal titles gets the plain section name.
 */
#include "download/TaskList.h"

#include "platform/ini/IniFile.h"

#include <QFile>
#include <QSet>

namespace {
const QString kTitle = QStringLiteral("Title");
const QString kPlayURL = QStringLiteral("PlayURL");
const QString kSpeedLimit = QStringLiteral("SpeedLimit");

// One line of text: line breaks would end the value early.
QString OneLine(QString v) {
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return v;
}

// A title reads back as the same section name only when the parser leaves it unchanged.
bool UsableSectionName(const QString& title) {
    if (title.isEmpty() || title != title.trimmed())
        return false;
    for (QChar c : title)
        if (c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return false;
    return true;
}
}  // namespace

namespace TaskList {

QList<TSavedTask> Read(const QString& fileName, const QString& defaultSaveDir) {
    QList<TSavedTask> out;
    const TIniFile ini(fileName);
    if (!ini.FileExists())
        return out;
    for (const QString& sec : ini.ReadSections()) {
        TSavedTask t;
        t.Title = ini.ValueExists(sec, kTitle) ? ini.ReadString(sec, kTitle, QString()) : sec;
        t.SaveDir = ini.ReadString(sec, QStringLiteral("SaveDir"), defaultSaveDir);
        t.Size = ini.ReadString(sec, QStringLiteral("Size"), QStringLiteral("0"));
        t.Download = ini.ReadString(sec, QStringLiteral("Download"), QString());
        t.FileName = ini.ReadString(sec, QStringLiteral("FileName"), QString());
        t.PlayURL = ini.ReadString(sec, kPlayURL, QString());
        // A negative limit reads as 0, the same as a missing one; Write leaves the key out for 0.
        t.SpeedLimit = qMax(0, ini.ReadInteger(sec, kSpeedLimit, 0));
        out.append(t);
    }
    return out;
}

bool Write(const QString& fileName, const QList<TSavedTask>& tasks, QString* error) {
    if (tasks.isEmpty()) {
        // An empty list is kept as no file at all, so a file that is already gone counts as
        // success.
        if (QFile::exists(fileName) && !QFile::remove(fileName)) {
            if (error)
                *error = QStringLiteral("Cannot remove \"%1\".").arg(fileName);
            return false;
        }
        return true;
    }
    TIniFile ini(fileName);
    // Old sections go first: otherwise removed tasks would come back, and a task whose PlayURL or
    // SpeedLimit was cleared would keep the old value, as those keys are written only when set.
    for (const QString& sec : ini.ReadSections()) ini.EraseSection(sec);
    QSet<QString> used;  // lower case: sections match without regard to case
    int next = 1;
    for (const TSavedTask& t : tasks) {
        // Made one line before the name check, so a title with a break inside can still name its
        // section.
        const QString title = OneLine(t.Title);
        QString section = title;
        const bool own = UsableSectionName(title) && !used.contains(title.toLower());
        if (!own) {
            // A title may itself look like a made-up name: after a task titled "Task1", an
            // untitled one skips to Task2.
            do section = QStringLiteral("Task%1").arg(next++);
            while (used.contains(section.toLower()));
        }
        // Made-up names count as used too, so a later task titled "Task1" cannot overwrite that
        // section.
        used.insert(section.toLower());
        ini.WriteString(section, QStringLiteral("SaveDir"), OneLine(t.SaveDir));
        ini.WriteString(section, QStringLiteral("FileName"), OneLine(t.FileName));
        ini.WriteString(section, QStringLiteral("Download"), OneLine(t.Download));
        ini.WriteString(section, QStringLiteral("Size"), OneLine(t.Size));
        // Quoted, so spaces and quotes at the ends survive the reader's trimming.
        if (!own)
            ini.WriteString(section, kTitle, QLatin1Char('"') + title + QLatin1Char('"'));
        if (!t.PlayURL.isEmpty())
            ini.WriteString(section, kPlayURL, OneLine(t.PlayURL));
        if (t.SpeedLimit > 0)
            ini.WriteInteger(section, kSpeedLimit, t.SpeedLimit);
    }
    if (!ini.UpdateFile()) {
        if (error)
            *error = ini.ErrorString();
        return false;
    }
    return true;
}

}  // namespace TaskList
