#pragma once

#include "platform/ini/IniFile.h"

#include <QString>

#include <memory>

// Message and window-text lookups through the current language file. Every lookup reads the file
// afresh, so a language change takes effect for the very next lookup; safe from any thread.

// The folder of the language files (home folder first, then the shipped copy), with a trailing "/".
QString LanguagesDir();
// LanguagesDir() + name + ".ini".
QString LanguagePath(const QString& name);

QString LanguageFile();
void SetLanguageFile(const QString& path);

QString GetLangText(const QString& section, const QString& key, const QString& def);
// The value with one blank on each side; the default unchanged when there is no language file.
QString GetLangTextSpaced(const QString& section, const QString& key, const QString& def);

QString LangFontName();
int LangFontSize();
// The Windows GDI character-set name of Translation/DefaultCharSet, mapped to the Windows code page
// by its iconv name (e.g. "RUSSIAN_CHARSET" -> "windows-1251", "SHIFTJIS_CHARSET" -> "CP932").
// Unknown names and a missing file give the default "windows-1252" (ANSI_CHARSET).
QString LangCharset();
// The encoding for a GDI character-set name, or empty when the name is unknown.
QString CharsetEncoding(const QString& gdiName);
// A language file for reading: text with a byte-order mark or valid UTF-8 as it stands, 8-bit text
// decoded with the code page its DefaultCharSet names.
std::unique_ptr<TIniFile> OpenLanguageIni(const QString& path);
