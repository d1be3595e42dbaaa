#pragma once

#include <QString>

#include <cstdint>

// Shared helper functions: paths, folders, files, version record, random names.

// The first eleven words of the fixed file version record.
struct TFileVersionInfo {
    uint32_t dwSignature = 0;
    uint32_t dwStrucVersion = 0;
    uint32_t dwFileVersionMS = 0;
    uint32_t dwFileVersionLS = 0;
    uint32_t dwProductVersionMS = 0;
    uint32_t dwProductVersionLS = 0;
    uint32_t dwFileFlagsMask = 0;
    uint32_t dwFileFlags = 0;
    uint32_t dwFileOS = 0;
    uint32_t dwFileType = 0;
    uint32_t dwFileSubtype = 0;

    unsigned Major() const { return dwFileVersionMS >> 16; }
    unsigned Minor() const { return dwFileVersionMS & 0xFFFF; }
    unsigned Release() const { return dwFileVersionLS >> 16; }
    unsigned Build() const { return dwFileVersionLS & 0xFFFF; }
};

// 1-based position of the last ch in text; 0 when absent or ch is not one character.
int LastCharPos(const QString& text, const QString& ch);
// The canonical form of an existing path (a trailing "/" kept); empty text and 0 when a component is missing.
QString ExpandLongPath(const QString& path, int* length = nullptr);
QString LongPathName(const QString& path);
// The system's temporary folder with a trailing "/", or empty.
QString TempFolder();
// Copies the version record embedded in an executable of this build into record; a file without
// one leaves record untouched.
void ReadFileVersion(const QString& fileName, TFileVersionInfo& record);
// Appends the platform's separator unless text is empty or already ends in one.
QString WithTrailingSlash(const QString& text);
// count lower-case letters a..z; count <= 0 leaves out untouched.
void RandomLetters(int count, QString& out);
// True when the file exists and cannot be opened for writing, or another process holds a lock on it.
bool IsFileLocked(const QString& fileName);
qint64 FileSizeOf(const QString& fileName);
// "." + the name up to its first "(" (nothing trimmed, case kept).
QString FormatExtension(const QString& name);
// The version of the running program as "major.minorrelease" (2.1.3 -> "2.13").
QString VersionCaption(const TFileVersionInfo& v);
