/*
 * Keeps a list of keywords shared between threads and moves it to and from a text file with one
 * keyword per line. Each access to the list takes the lock, while file work and decoding run
 * outside it.
 */
#include "web/KeywordList.h"

#include "platform/ini/AtomicFile.h"

#include "core/AppHome.h"
#include "web/LocaleText.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

QString TKeywordList::DefaultPath() {
    return ExeDir() + QStringLiteral("KWList.txt");
}

QStringList TKeywordList::Decode(const QByteArray& bytes) {
    QString text;
    // A byte order mark decides the encoding and is cut off; without one the bytes are read in the
    // locale's 8-bit encoding.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder d(QStringConverter::Utf16LE);
        text = d.decode(bytes.mid(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(QStringConverter::Utf16BE);
        text = d.decode(bytes.mid(2));
    } else {
        text = DecodeLocale8Bit(bytes);
    }
    // Blank lines are dropped below: "a\r\n\r\nb" gives two items.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList out;
    for (const QString& line : text.split(breaks))
        if (!line.isEmpty())
            out.append(line);
    return out;
}

void TKeywordList::Load(const QString& path) {
    QFile f(path);
    // An unreadable file leaves the current list as it is.
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QStringList items = Decode(f.readAll());
    QMutexLocker lock(&m_lock);
    m_items = items;
}

bool TKeywordList::Save(const QString& path) const {
    QStringList items = Items();
    // An empty list is not written, so an existing file keeps its content.
    if (items.isEmpty())
        return false;
    QString text;
    for (const QString& k : items) text += k + QStringLiteral("\r\n");
    const QByteArray bytes = EncodeLocale8Bit(text);
    return SaveFileAtomically(path, bytes);
}

bool TKeywordList::AddIfNew(const QString& text) {
    QMutexLocker lock(&m_lock);
    // Test and append share one lock, so two threads cannot both add a word. "Cat" is refused
    // after "cat".
    if (text.isEmpty() || m_items.contains(text, Qt::CaseInsensitive))
        return false;
    m_items.append(text);
    return true;
}

QStringList TKeywordList::Items() const {
    QMutexLocker lock(&m_lock);
    return m_items;
}

int TKeywordList::Count() const {
    QMutexLocker lock(&m_lock);
    return int(m_items.size());
}
