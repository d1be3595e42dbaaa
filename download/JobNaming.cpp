#include "download/JobNaming.h"

#include <QRegularExpression>
#include <QUrl>

namespace {
// 255 bytes of a file name, less ".bkd.Status" and room for a "(nnnnn)" prefix.
constexpr int kNameBudget = 255 - 11 - 7;

// Control characters and the invisible ones that change how a name reads: format characters
// (bidirectional overrides such as U+202E, zero-width marks, the byte-order mark) and the line and
// paragraph separators. "evil\u202Egpj.exe" would otherwise show as "evilexe.jpg".
bool IsControl(QChar c) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
        return true;
    switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
}
}  // namespace

namespace JobNaming {

QString CleanFileName(const QString& text) {
    static const QString removed = QStringLiteral("\\/:*?\"<>|-().");
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!removed.contains(c) && !IsControl(c))
            out.append(c);
    // Trim spaces only (as the naming rule says), not other white space.
    qsizetype b = 0, e = out.size();
    while (b < e && out[b] == QLatin1Char(' ')) ++b;
    while (e > b && out[e - 1] == QLatin1Char(' ')) --e;
    return out.mid(b, e - b);
}

QString ExtOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

QString SafeExt(const QString& ext) {
    static const QRegularExpression re(QStringLiteral("^\\.\\w{1,8}$"), QRegularExpression::UseUnicodePropertiesOption);
    return re.match(ext).hasMatch() ? ext : QString();
}

QString FitName(const QString& base, const QString& ext) {
    QString b = base;
    const int extBytes = ext.toUtf8().size();
    while (!b.isEmpty() && b.toUtf8().size() + extBytes > kNameBudget) {
        b.chop(1);
        if (!b.isEmpty() && b.back().isHighSurrogate())
            b.chop(1);
    }
    return b.isEmpty() ? QString() : b.trimmed() + ext;
}

QString NameFromHeaderLine(const QString& line) {
    const qsizetype at = line.indexOf(QLatin1String("filename="), 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    QString value = line.mid(at + 9).trimmed();
    if (value.startsWith(QLatin1Char('"'))) {
        value.remove(0, 1);
        const qsizetype q = value.indexOf(QLatin1Char('"'));
        if (q >= 0)
            value.truncate(q);
    } else {
        const qsizetype semi = value.indexOf(QLatin1Char(';'));
        if (semi >= 0)
            value.truncate(semi);
        if (value.endsWith(QLatin1Char('"')))
            value.chop(1);
    }
    // Only the last path component counts, whatever separator the server used.
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    value = value.mid(value.lastIndexOf(QLatin1Char('/')) + 1);
    QString ext = SafeExt(ExtOf(value));
    QString base = CleanFileName(ext.isEmpty() ? value : value.left(value.size() - ext.size()));
    if (base.isEmpty()) {
        // ".bashrc": the extension is all there is, so it becomes the name.
        base = CleanFileName(value);
        ext.clear();
    }
    return FitName(base, ext);
}

QString NameFromUrl(const QString& url) {
    static const QRegularExpression re(QStringLiteral("[^\\\\/&?:*\"<>|()]+.\\.\\w{2,4}$"));
    const auto m = re.match(url);
    if (m.hasMatch()) {
        const QString name = m.captured(0);
        const QString ext = SafeExt(ExtOf(name));
        const QString fitted = FitName(CleanFileName(name.left(name.size() - ext.size())), ext);
        if (!fitted.isEmpty())
            return fitted;
    }
    // The rule wants two characters before the full stop ("p.bin" gives nothing): the address's last
    // path segment is taken when it is already a clean file name with such an extension. An address that
    // ends in a query still gives no name.
    const QUrl u(url);
    if (!u.isValid() || u.hasQuery() || u.hasFragment())
        return {};
    static const QRegularExpression shortExt(QStringLiteral("^\\.\\w{2,4}$"));
    const QString segment = u.fileName();
    const QString ext = ExtOf(segment);
    const QString base = segment.left(segment.size() - ext.size());
    if (!shortExt.match(ext).hasMatch() || base.isEmpty() || CleanFileName(base) != base)
        return {};
    return FitName(base, ext);
}

QString SafeGivenName(const QString& name) {
    static const QString removed = QStringLiteral("\\/:*?\"<>|");
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    n = n.mid(n.lastIndexOf(QLatin1Char('/')) + 1);
    QString out;
    for (QChar c : n)
        if (!removed.contains(c) && !IsControl(c))
            out.append(c);
    out = out.trimmed();
    while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);  // no "..", no hidden files
    if (out.isEmpty())
        return {};
    const QString ext = SafeExt(ExtOf(out));
    return FitName(out.left(out.size() - ext.size()), ext);
}

QString TaskFileName(const QString& title, const QString& url, bool fromTitle, bool fromUrl, QString* ext) {
    QString name;
    if (fromTitle && !title.isEmpty()) {
        name = FitName(CleanFileName(title), SafeExt(*ext));
    } else if (fromUrl) {
        name = NameFromUrl(url);
        if (!name.isEmpty())
            *ext = ExtOf(name);
    }
    // A task always has a file of its own inside the save folder.
    if (name.isEmpty())
        name = QStringLiteral("download") + SafeExt(*ext);
    return name;
}

}  // namespace JobNaming
