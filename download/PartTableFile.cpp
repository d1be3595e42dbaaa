/*
 * Stores the progress of a multi-part download in an ini file and decides whether a side file
 * found on disk may be used by a task. Loading and writing go through TIniFile, while the
 * classifiers parse the raw lines strictly, so that one unexpected line makes the whole file
 * foreign. TPartialFile classifies both side files before it takes a name, and saves through the
 * variant that syncs the data before the table. No state is kept between calls; the files
 * themselves carry everything.
 */
#include "download/PartTableFile.h"

#include "platform/ini/IniFile.h"
#include "platform/os/FileOps.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <array>
#include <cerrno>
#include <optional>

#include <unistd.h>

namespace {

const QString kTableMarker = QStringLiteral("PartTable");

// The lines of a small ini file as (section, key, value), or nothing when it is not one: a line
// outside any section, a comment or a line that is neither a section nor key=value. Side files of
// this program are a few kilobytes; a large file is someone else's.
std::optional<QList<std::array<QString, 3>>> IniLines(const QString& path) {
    QFile f(path);
    // Exactly 16 MiB still passes; one byte more is refused before anything is read.
    if (!f.open(QIODevice::ReadOnly) || f.size() > 16 * 1024 * 1024)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(f.readAll());
    if (utf8.hasError())
        return std::nullopt;
    QList<std::array<QString, 3>> out;
    QString section;
    bool inSection = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        // Trimming also drops the carriage return of CRLF files, which would otherwise hide the
        // closing bracket of a section line.
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            inSection = true;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inSection || eq <= 0)
            return std::nullopt;
        out.append({section, line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    // An empty file ends here and counts as foreign. A file with only section headers gives an
    // empty list instead, which both classifiers also refuse.
    if (!inSection)
        return std::nullopt;
    return out;
}

}  // namespace

namespace PartTableFile {

TPartTable Load(const QString& fileName) {
    TIniFile ini(fileName);
    static const QRegularExpression jobRe(QStringLiteral("^Job\\d+$"), QRegularExpression::CaseInsensitiveOption);
    int n = 0;
    // Only the count is taken from the section names; the parts are then read as Job0 to Job(n-1).
    // The numbering must therefore start at 0 and have no gaps, while the order in the file does
    // not matter.
    for (const QString& s : ini.ReadSections())
        if (jobRe.match(s).hasMatch())
            ++n;
    TPartTable t;
    t.fileName = fileName;
    for (int i = 0; i < n; ++i) {
        const QString sec = QStringLiteral("Job") + QString::number(i);
        TPartRec p;
        // The position gives the index; the stored "Index" key is not read.
        p.Index = i;
        p.RecSize = ini.ReadInt64(sec, QStringLiteral("RecSize"), 0);
        p.BeginSize = ini.ReadInt64(sec, QStringLiteral("BeginSize"), 0);
        p.EndSize = ini.ReadInt64(sec, QStringLiteral("EndSize"), 0);
        t.parts.append(p);
    }
    t.length = ini.ReadInt64(QStringLiteral("Resource"), QStringLiteral("ContentLength"), -1);
    t.etag = ini.ReadString(QStringLiteral("Resource"), QStringLiteral("ETag"), QString());
    t.lastModified = ini.ReadString(QStringLiteral("Resource"), QStringLiteral("LastModified"), QString());
    return t;
}

// The table file: one "Job<n>" section per part (sections of a longer earlier table removed) and the
// validators of the resource in "Resource".
bool Write(const TPartTable& t, QString* error) {
    TIniFile ini(t.fileName);
    static const QRegularExpression jobRe(QStringLiteral("^Job\\d+$"), QRegularExpression::CaseInsensitiveOption);
    // With 4 parts over an earlier table of 8, Job4 to Job7 are erased and Job0 to Job3
    // overwritten. Without this, Load would count 8.
    for (const QString& sec : ini.ReadSections())
        if (jobRe.match(sec).hasMatch() && sec.mid(3).toInt() >= t.parts.size())
            ini.EraseSection(sec);  // a stale longer table must not change the count
    for (const TPartRec& p : t.parts) {
        const QString sec = QStringLiteral("Job") + QString::number(p.Index);
        ini.WriteInteger(sec, QStringLiteral("Index"), p.Index);
        ini.WriteInteger(sec, QStringLiteral("RecSize"), p.RecSize);
        ini.WriteInteger(sec, QStringLiteral("BeginSize"), p.BeginSize);
        ini.WriteInteger(sec, QStringLiteral("EndSize"), p.EndSize);
    }
    // A length of 0 or -1 means unknown and is not written, so Load keeps reporting -1 for a table
    // that never had one.
    if (t.length > 0) {
        ini.WriteInteger(QStringLiteral("Resource"), QStringLiteral("ContentLength"), t.length);
        ini.WriteString(QStringLiteral("Resource"), QStringLiteral("ETag"), t.etag);
        ini.WriteString(QStringLiteral("Resource"), QStringLiteral("LastModified"), t.lastModified);
    }
    // Marks the file as a part table of this program, and says which download it belongs to.
    ini.WriteInteger(QStringLiteral("Resource"), kTableMarker, 1);
    ini.WriteString(QStringLiteral("Resource"), QStringLiteral("URL"), t.url);
    ini.WriteString(QStringLiteral("Resource"), QStringLiteral("FinalURL"), t.finalUrl);
    ini.WriteString(QStringLiteral("Resource"), QStringLiteral("PlayURL"), t.playUrl);
    if (!ini.UpdateFile()) {
        if (error)
            *error = ini.ErrorString();
        return false;
    }
    return true;
}

bool SyncThenWrite(int fd, const TPartTable& t, QString* error) {
    // A failed sync returns before Write, so the previous table stays in place and still describes
    // only bytes synced earlier.
    if (fd >= 0 && ::fdatasync(fd) != 0) {
        if (error)
            *error = QStringLiteral("Cannot write the partial file to disk: ") + SystemText(errno);
        return false;
    }
    return Write(t, error);
}

// The lines of a side file a task may take, or nothing with the verdict: absent, or not a plain file
// of ini lines (a folder, a link, someone else's file).
static std::optional<QList<std::array<QString, 3>>> SideFileLines(const QString& path, TSideFile* verdict) {
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so the link test keeps such a name
    // from passing as absent.
    if (!info.exists() && !info.isSymLink()) {
        *verdict = TSideFile::Absent;
        return std::nullopt;
    }
    *verdict = TSideFile::Foreign;
    // isFile() also follows links, so a link to a regular file needs its own test.
    if (!info.isFile() || info.isSymLink())
        return std::nullopt;
    return IniLines(path);
}

TSideFile ClassifyTable(const QString& path, const QStringList& addresses, const QString& playUrl) {
    TSideFile verdict = TSideFile::Foreign;
    const auto lines = SideFileLines(path, &verdict);
    if (!lines)
        return verdict;
    static const QRegularExpression jobRe(QStringLiteral("^Job\\d+$"), QRegularExpression::CaseInsensitiveOption);
    static const QStringList jobKeys = {QStringLiteral("Index"), QStringLiteral("RecSize"), QStringLiteral("BeginSize"),
                                        QStringLiteral("EndSize")};
    bool parts = false;
    QStringList own;
    QString page;
    for (const auto& [section, key, value] : *lines) {
        if (section.compare(QLatin1String("Resource"), Qt::CaseInsensitive) == 0) {
            const bool address = key.compare(QLatin1String("URL"), Qt::CaseInsensitive) == 0 ||
                                 key.compare(QLatin1String("FinalURL"), Qt::CaseInsensitive) == 0;
            // Write stores the address keys even when they are empty, so "URL=" must count as no
            // address.
            if (address && !value.isEmpty())
                own << value;
            if (key.compare(QLatin1String("PlayURL"), Qt::CaseInsensitive) == 0)
                page = value;
            // Resource values are free text, so they skip the number test below, and unknown keys
            // in this section are accepted.
            continue;
        }
        bool number = false;
        TIniFile::ParseNumber(value, &number);
        // A single odd section, key or non-numeric value settles it: "[Job0]" with "Color=3" is
        // foreign.
        if (!jobRe.match(section).hasMatch() || !jobKeys.contains(key, Qt::CaseInsensitive) || !number)
            return TSideFile::Foreign;
        parts = true;
    }
    if (!parts)
        return TSideFile::Foreign;
    // A matching play page is enough even when the stored addresses differ from those of the task.
    if (own.isEmpty() || (!page.isEmpty() && page == playUrl.trimmed()))
        return TSideFile::Ours;
    // One match with either stored address suffices; the comparison is exact, including case.
    for (const QString& a : addresses)
        if (!a.trimmed().isEmpty() && own.contains(a.trimmed()))
            return TSideFile::Ours;
    return TSideFile::Foreign;
}

TSideFile ClassifyState(const QString& path) {
    TSideFile verdict = TSideFile::Foreign;
    const auto lines = SideFileLines(path, &verdict);
    if (!lines)
        return verdict;
    static const QRegularExpression partRe(QStringLiteral("^PART_\\d+$"), QRegularExpression::CaseInsensitiveOption);
    bool global = false;
    // Only section names are judged here, not keys or values. PART_ sections without a GLOBAL
    // entry remain foreign.
    for (const auto& l : *lines) {
        const bool g = l[0].compare(QLatin1String("GLOBAL"), Qt::CaseInsensitive) == 0;
        if (!g && !partRe.match(l[0]).hasMatch())
            return TSideFile::Foreign;
        global = global || g;
    }
    return global ? TSideFile::Ours : TSideFile::Foreign;
}

bool IsSideFileName(const QString& path) {
    for (const QLatin1String suffix : {QLatin1String(".cfg"), QLatin1String(".bkd.Status")}) {
        if (!path.endsWith(suffix))
            continue;
        // Both "a.zip.cfg" and "a.zip.bkd.Status" lead to "a.zip.bkd"; the suffixes are matched
        // with case.
        const QString partial = path.left(path.size() - suffix.size()) + QStringLiteral(".bkd");
        // A dangling link under the partial name also counts as a partial file.
        if (QFileInfo::exists(partial) || QFileInfo(partial).isSymLink())
            return true;
    }
    return false;
}

}  // namespace PartTableFile
