#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// An ini file with the Windows profile rules the program's files rely on: sections and keys are
// matched without regard to case, values are trimmed and lose one pair of enclosing quotes, a
// missing file or key gives the caller's default, sections and keys keep their file order, and a
// write changes only its own key. The file is read once at construction; writes are kept in memory
// until UpdateFile() (also run by the destructor when something changed) saves atomically.
class TIniFile {
public:
    // eightBitEncoding names the code page of a file that has neither a byte-order mark nor valid
    // UTF-8 (an iconv name such as "windows-1251"); empty, or a name the system cannot convert,
    // means the locale's 8-bit encoding.
    explicit TIniFile(const QString& fileName, const QString& eightBitEncoding = QString());
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const QString& FileName() const { return m_fileName; }
    bool FileExists() const { return m_existed; }
    // True when the file was read as 8-bit text (no byte-order mark, not valid UTF-8).
    bool EightBit() const { return m_eightBit; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, or hexadecimal with a leading "0x" or "$"; an unreadable number gives def.
    qint64 ReadInt64(const QString& section, const QString& key, qint64 def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // True for any integer other than 0.
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, qint64 value);
    void WriteBool(const QString& section, const QString& key, bool value);

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QStringList ReadSections() const;
    QStringList ReadSection(const QString& section) const;  // key names in file order
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);

    // Saves when something changed. Returns false with ErrorString() set when the save failed.
    bool UpdateFile();
    QString ErrorString() const { return m_error; }

    // Parses a profile number the way ReadInteger does; ok tells whether it was readable.
    static qint64 ParseNumber(const QString& text, bool* ok);
    // Decodes file bytes: UTF-16 LE/BE or UTF-8 with a byte-order mark, else UTF-8, falling back to
    // eightBitEncoding (or the locale's 8-bit encoding) when the bytes are not valid UTF-8; eightBit,
    // when given, tells whether that fallback was taken.
    static QString DecodeText(const QByteArray& bytes, const QString& eightBitEncoding = QString(),
                              bool* eightBit = nullptr);

private:
    struct Entry {
        QString key;    // empty for a line that is not key=value (kept as it stood)
        QString value;  // raw text after '=' (not yet trimmed), or the whole line
    };
    struct Section {
        QString name;
        QList<Entry> entries;
        bool erased = false;  // left in place until the next save, so erasing stays cheap
    };

    Section* findSection(const QString& name);
    const Section* findSection(const QString& name) const;
    Section& appendSection(const QString& name);
    void compact();
    void parse(const QString& text);
    QByteArray serialize() const;

    QString m_fileName;
    QList<Section> m_sections;  // a nameless first section holds lines before any header
    // Case-folded section name to the positions of its sections that are not erased, in file order:
    // a lookup costs the same in a file of ten sections or of ten thousand.
    QHash<QString, QList<int>> m_index;
    int m_erased = 0;
    bool m_existed = false;
    bool m_eightBit = false;
    bool m_dirty = false;
    QString m_error;
};
