#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Text in an 8-bit or multi-byte code page ("windows-1251", "CP932", any name the C library's
// iconv knows) as Unicode; a byte that is not valid in the code page becomes U+FFFD. Nothing when
// the system has no converter of that name.
std::optional<QString> DecodeCodePage(const QByteArray& bytes, const QString& encoding);
