/*
 * Loads an ini file into an ordered list of sections and lines, answers lookups from memory and
 * writes the whole list back on a save. The constructor passes the bytes through DecodeText and
 * parse; reads and writes then find a section through the case-folded index and scan its entries
 * in order, so the first match wins. Position 0 of the list is the nameless section, which the
 * index never holds. Changes set a dirty flag, by which UpdateFile decides whether to compact,
 * serialize and replace the file.
 */
#include "platform/ini/IniFile.h"

#include "platform/ini/AtomicFile.h"
#include "platform/ini/CodePage.h"

#include <QFile>
#include <QStringDecoder>

TIniFile::TIniFile(const QString& fileName, const QString& eightBitEncoding) : m_fileName(fileName) {
    // Section 0 has to exist even when the file cannot be opened: ReadSections skips it by
    // position and serialize writes it without a header, so the first named section must land at
    // position 1.
    m_sections.append(Section{});
    QFile f(fileName);
    if (f.open(QIODevice::ReadOnly)) {
        m_existed = true;
        parse(DecodeText(f.readAll(), eightBitEncoding, &m_eightBit));
    }
}

TIniFile::~TIniFile() {
    // The result is dropped here; a caller that must know whether the save worked calls UpdateFile
    // itself beforehand.
    UpdateFile();
}

QString TIniFile::DecodeText(const QByteArray& bytes, const QString& eightBitEncoding, bool* eightBit) {
    if (eightBit)
        *eightBit = false;
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    // Plain ASCII passes this test too, so a file without special characters is never reported as
    // 8-bit.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    if (eightBit)
        *eightBit = true;
    if (!eightBitEncoding.isEmpty())
        if (std::optional<QString> decoded = DecodeCodePage(bytes, eightBitEncoding))
            return *decoded;
    return QString::fromLocal8Bit(bytes);
}

void TIniFile::parse(const QString& text) {
    m_sections.clear();
    m_index.clear();
    m_sections.append(Section{});
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // "a=1\r\n" splits into "a=1\r" and an empty piece. Keeping that piece would add a blank
        // line at each save, since serialize ends every line itself.
        if (i == lines.size() - 1 && line.isEmpty())
            break;  // the newline after the last line
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            appendSection(t.mid(1, t.size() - 2).trimmed());
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // A key needs a non-blank name before the first '=': " Name = x=y" gives key "Name" and
        // value " x=y". Comments, blank lines and text such as "=x" get an empty key, which
        // lookups skip and serialize writes back as plain lines.
        if (eq > 0 && !t.startsWith(QLatin1Char(';')) && !line.left(eq).trimmed().isEmpty())
            m_sections.last().entries.append(Entry{line.left(eq).trimmed(), line.mid(eq + 1)});
        else
            m_sections.last().entries.append(Entry{QString(), line});
    }
}

TIniFile::Section* TIniFile::findSection(const QString& name) {
    const auto it = m_index.constFind(name.toCaseFolded());
    // first() is valid because EraseSection drops a name once its list runs empty. Of several
    // sections with the same name, the earliest answers. The pointer holds only until m_sections
    // grows or is compacted.
    return it == m_index.constEnd() ? nullptr : &m_sections[it->first()];
}

TIniFile::Section& TIniFile::appendSection(const QString& name) {
    // The size before the append is the new section's position, so the index entry has to be made
    // first.
    m_index[name.toCaseFolded()].append(int(m_sections.size()));
    m_sections.append(Section{name, {}});
    return m_sections.last();
}

// Drops the erased sections and renumbers the index.
void TIniFile::compact() {
    if (m_erased == 0)
        return;
    QList<Section> kept;
    kept.reserve(m_sections.size() - m_erased);
    m_index.clear();
    for (int i = 0; i < m_sections.size(); ++i) {
        if (m_sections[i].erased)
            continue;
        // Section 0 stays out of the index, and kept.size() before the append is the section's new
        // position. With sections 0 to 3 and section 1 erased, the old 2 and 3 become 1 and 2.
        if (i > 0)
            m_index[m_sections[i].name.toCaseFolded()].append(int(kept.size()));
        kept.append(std::move(m_sections[i]));
    }
    m_sections = std::move(kept);
    m_erased = 0;
}

const TIniFile::Section* TIniFile::findSection(const QString& name) const {
    // The cast only shares the lookup; the other overload modifies nothing.
    return const_cast<TIniFile*>(this)->findSection(name);
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const Section* s = findSection(section);
    if (!s)
        return def;
    for (const Entry& e : s->entries) {
        if (e.key.isEmpty() || e.key.compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QString v = e.value.trimmed();
        // Both ends must carry the same quote, and the size test stops a lone quote from counting
        // as both. Spaces inside the quotes survive, as trimming came before.
        if (v.size() >= 2 && (v.front() == v.back()) &&
            (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')))
            v = v.mid(1, v.size() - 2);
        return v;
    }
    return def;
}

qint64 TIniFile::ParseNumber(const QString& text, bool* ok) {
    QString t = text.trimmed();
    // The sign comes off first so that it may stand before a hex prefix: "-$10" gives -16. Empty
    // text, trailing characters as in "12px" or a number too large for qint64 give 0 with ok
    // false.
    bool neg = false;
    if (t.startsWith(QLatin1Char('-'))) {
        neg = true;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1Char('+'))) {
        t.remove(0, 1);
    }
    bool good = false;
    qint64 v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLongLong(&good, 16);
    else if (t.startsWith(QLatin1Char('$')))
        v = t.mid(1).toLongLong(&good, 16);
    else if (!t.isEmpty() && t.front().isDigit())
        v = t.toLongLong(&good, 10);
    if (ok)
        *ok = good;
    return good ? (neg ? -v : v) : 0;
}

qint64 TIniFile::ReadInt64(const QString& section, const QString& key, qint64 def) const {
    bool ok = false;
    // A missing key arrives as an empty string, which ParseNumber rejects, so absent and
    // unreadable values both end in def.
    const qint64 v = ParseNumber(ReadString(section, key, QString()), &ok);
    return ok ? v : def;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    bool ok = false;
    const qint64 v = ParseNumber(ReadString(section, key, QString()), &ok);
    // 3000000000 parses but does not fit an int; it gives def instead of a wrapped number.
    if (!ok || v < INT_MIN || v > INT_MAX)
        return def;
    return int(v);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return ReadInt64(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    Section* s = findSection(section);
    if (!s)
        s = &appendSection(section);
    // Set even when the new value equals the old one, so any write leads to a save.
    m_dirty = true;
    for (Entry& e : s->entries) {
        if (!e.key.isEmpty() && e.key.compare(key, Qt::CaseInsensitive) == 0) {
            e.value = value;
            return;
        }
    }
    // A new key goes after the section's last key, before trailing blank lines.
    int at = s->entries.size();
    while (at > 0 && s->entries[at - 1].key.isEmpty() && s->entries[at - 1].value.trimmed().isEmpty()) --at;
    s->entries.insert(at, Entry{key, value});
}

void TIniFile::WriteInteger(const QString& section, const QString& key, qint64 value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString& section) const {
    return findSection(section) != nullptr;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    const Section* s = findSection(section);
    if (!s)
        return false;
    for (const Entry& e : s->entries)
        if (!e.key.isEmpty() && e.key.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList TIniFile::ReadSections() const {
    QStringList out;
    out.reserve(m_sections.size() - 1 - m_erased);
    for (int i = 1; i < m_sections.size(); ++i)
        if (!m_sections[i].erased)
            out << m_sections[i].name;
    return out;
}

QStringList TIniFile::ReadSection(const QString& section) const {
    QStringList out;
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            if (!e.key.isEmpty())
                out << e.key;
    return out;
}

void TIniFile::EraseSection(const QString& section) {
    const auto it = m_index.find(section.toCaseFolded());
    if (it == m_index.end())
        return;
    // Only the first section of that name goes: positions {2, 5} become {5}, and section 5 answers
    // from then on. The section itself stays in the list so that the other positions in the index
    // remain right until compact renumbers them.
    Section& s = m_sections[it->takeFirst()];
    if (it->isEmpty())
        m_index.erase(it);
    s.erased = true;
    s.entries.clear();
    ++m_erased;
    m_dirty = true;
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
    Section* s = findSection(section);
    if (!s)
        return;
    for (int i = 0; i < s->entries.size(); ++i) {
        if (!s->entries[i].key.isEmpty() && s->entries[i].key.compare(key, Qt::CaseInsensitive) == 0) {
            // Only the first match is removed; a later duplicate of the key then becomes the one
            // ReadString finds.
            s->entries.removeAt(i);
            m_dirty = true;
            return;
        }
    }
}

QByteArray TIniFile::serialize() const {
    QString out;
    for (int i = 0; i < m_sections.size(); ++i) {
        const Section& s = m_sections[i];
        if (s.erased)
            continue;
        // Whatever the file held when read, it is written with CRLF line ends and as UTF-8 without
        // a byte-order mark. Keys come out trimmed, values with their original spacing.
        if (i > 0)
            out += QLatin1Char('[') + s.name + QLatin1String("]\r\n");
        for (const Entry& e : s.entries)
            out += (e.key.isEmpty() ? e.value : e.key + QLatin1Char('=') + e.value) + QLatin1String("\r\n");
    }
    return out.toUtf8();
}

bool TIniFile::UpdateFile() {
    if (!m_dirty)
        return true;
    m_error.clear();
    compact();
    // On failure m_dirty stays set, so the next call or the destructor tries again. The compaction
    // done by then loses nothing, as it drops only erased sections.
    if (!SaveFileAtomically(m_fileName, serialize(), &m_error))
        return false;
    m_dirty = false;
    m_existed = true;
    return true;
}
