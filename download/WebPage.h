#pragma once

// WebPage: telling a web page from the video or file an address should give, and a page's title
// for the reason the transfer gives.

#include <QByteArray>
#include <QString>

namespace WebPage {

inline QString Text() {
    return QStringLiteral("The address gives a web page, not a video or file");
}
// text/html or application/xhtml+xml, parameters and case aside.
bool IsPageType(const QString& contentType);
// The address's own file name ends in .htm or .html: the user asks for a page.
bool NamesPage(const QString& url);
// The text of a page's <title> (entities decoded, white space folded, at most 200 characters).
QString Title(const QByteArray& head, const QString& contentType);

}  // namespace WebPage
