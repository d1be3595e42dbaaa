#pragma once

// The keyword history (KWList.txt): keywords in the order first used, compared without regard to
// case. Reading and appending are guarded, since completion may read while the box appends.

#include <QMutex>
#include <QStringList>

class TKeywordList {
public:
    static QString DefaultPath();  // ExeDir + "KWList.txt"

    // One keyword a line; a UTF-8 or UTF-16 byte-order mark selects that encoding, else the
    // locale's character set (LocaleText.h); CR, LF or CR LF end lines. Errors are ignored.
    void Load(const QString& path);
    // Replaces the file (lines ended by CR LF, locale character set, no byte-order mark) when the
    // list is not empty. Returns false when nothing was written.
    bool Save(const QString& path) const;

    // Appends text unless an entry equals it without regard to case; true when appended.
    bool AddIfNew(const QString& text);
    QStringList Items() const;
    int Count() const;

    // Splits file bytes into keywords as Load does.
    static QStringList Decode(const QByteArray& bytes);

private:
    mutable QMutex m_lock;
    QStringList m_items;
};
