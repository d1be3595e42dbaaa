#pragma once

#include <QString>

// File naming rules of a task. Every name they produce is a bare file name (no folder part, no "..",
// no control character) whose UTF-8 form leaves room for "(n)" and ".bkd.Status" within 255 bytes.
namespace JobNaming {
// Removes \ / : * ? " < > | - ( ) . and control characters, then trims spaces.
QString CleanFileName(const QString& text);
// The value of a "filename=" header line reduced to a safe bare name, or empty.
QString NameFromHeaderLine(const QString& line);
// The file name at the end of an address, or empty (an address ending in a query gives none).
QString NameFromUrl(const QString& url);
// "." + word characters, at most 8; anything else gives empty.
QString SafeExt(const QString& ext);
// A name handed in from outside (saved list): folders, control and forbidden characters removed.
QString SafeGivenName(const QString& name);
// Extension from the last full stop, or empty.
QString ExtOf(const QString& name);
// Cuts base so base + ext fits the byte budget.
QString FitName(const QString& base, const QString& ext);
// The file name of a task that was given none: from the title when fromTitle and there is one, else
// from the address when fromUrl (ext becomes that name's extension), else "download" + ext.
QString TaskFileName(const QString& title, const QString& url, bool fromTitle, bool fromUrl, QString* ext);
}  // namespace JobNaming
