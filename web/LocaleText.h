#pragma once

// 8-bit text in the user's locale character set (the "ANSI code page" of the files that use it).
// The character set follows the environment (LC_ALL, LC_CTYPE, LANG); it is looked up again only when
// those change. The C and POSIX locales count as UTF-8, as Qt treats them, so no character is lost there.

#include <QByteArray>
#include <QString>

QByteArray LocaleCharset();
// Characters the character set cannot hold become "?".
QByteArray EncodeLocale8Bit(const QString& text);
// Bytes that are not valid in the character set become U+FFFD.
QString DecodeLocale8Bit(const QByteArray& bytes);
