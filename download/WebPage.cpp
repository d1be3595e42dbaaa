/*
 * Tells a web page from a file by the reply's content type or by the name in the address, and
 * pulls a readable one-line title out of a page's first bytes. The two checks stand alone and look
 * only at the text they are given. Title looks for the tag in the raw bytes, decodes from there
 * on, and turns entities into characters before it cleans the text, so characters written as
 * entities are cleaned as well.
 */
#include "download/WebPage.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace WebPage {
namespace {
// The character of an entity's name (without & and ;), 0 when it is none this knows.
char32_t EntityChar(const QString& entity) {
    const QString name = entity.toLower();
    // Tested before the plain "#", which "#x41" starts with too. "#x41" is read as hexadecimal and
    // "#65" as decimal; both give 'A'.
    if (name.startsWith(QLatin1String("#x")))
        return name.mid(2).toUInt(nullptr, 16);
    if (name.startsWith(QLatin1Char('#')))
        return name.mid(1).toUInt();
    static const struct {
        const char* name;
        char32_t code;
    } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
    for (const auto& n : named)
        if (name == QLatin1String(n.name))
            return n.code;
    return 0;
}

QString DecodeEntities(const QString& raw) {
    static const QRegularExpression entityRe(QStringLiteral("&(#x[0-9a-f]{1,6}|#\\d{1,7}|[a-z]{2,6});"),
                                             QRegularExpression::CaseInsensitiveOption);
    QString title;
    qsizetype at = 0;
    for (auto it = entityRe.globalMatch(raw); it.hasNext();) {
        const auto e = it.next();
        title += raw.mid(at, e.capturedStart() - at);
        at = e.capturedEnd();
        const char32_t code = EntityChar(e.captured(1));
        // Zero, surrogate halves and numbers above 0x10FFFF are no characters, so such an entity
        // stays in the title as it was written.
        if (code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
            title += QString::fromUcs4(&code, 1);
        else
            title += e.captured(0);
    }
    return title + raw.mid(at);
}
}  // namespace

bool IsPageType(const QString& contentType) {
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed();
    return type.compare(QLatin1String("text/html"), Qt::CaseInsensitive) == 0 ||
           type.compare(QLatin1String("application/xhtml+xml"), Qt::CaseInsensitive) == 0;
}

bool NamesPage(const QString& url) {
    const QString name = QUrl(url.trimmed()).fileName();
    return name.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".html"), Qt::CaseInsensitive);
}

QString Title(const QByteArray& head, const QString& contentType) {
    static const QRegularExpression titleRe(
        QStringLiteral("<title[^>]*>(.*?)</title\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([\\w.:-]+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression spaceRe(QStringLiteral("\\s+"));
    // The title's bytes, decoded by the charset the reply names (UTF-8 when it names none).
    const qsizetype open = head.toLower().indexOf("<title");
    if (open < 0)
        return {};
    const auto cs = charsetRe.match(contentType);
    QStringDecoder decoder(cs.hasMatch() ? cs.captured(1).toLatin1().constData() : "UTF-8");
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(head.mid(open));
    const auto m = titleRe.match(text);
    // A head that ends before the closing tag gives no title rather than half of one.
    if (!m.hasMatch())
        return {};
    const QString title = DecodeEntities(m.captured(1));
    QString clean;
    // Control and format characters become spaces, so the folding below takes them out together
    // with the other white space.
    for (QChar c : title)
        clean += c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ? QChar(' ') : c;
    clean = clean.replace(spaceRe, QStringLiteral(" ")).trimmed();
    // A longer title keeps 199 UTF-16 units and gets an ellipsis, 200 in all. When unit 198 is the
    // first half of a surrogate pair, the cut moves one back so the pair is not split.
    if (clean.size() > 200)
        clean = clean.left(clean.at(198).isHighSurrogate() ? 198 : 199).trimmed() + QChar(0x2026);
    return clean;
}

}  // namespace WebPage
