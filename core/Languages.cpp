#include "core/Languages.h"

#include "core/AppHome.h"
#include "platform/ini/IniFile.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace {
QMutex g_lock;
QString g_languageFile;

bool languageFileExists(QString* path) {
    *path = LanguageFile();
    return !path->isEmpty() && QFileInfo(*path).isFile();
}
}  // namespace

QString LanguagesDir() {
    return ShippedPath(QStringLiteral("Languages")) + QLatin1Char('/');
}

QString LanguagePath(const QString& name) {
    return LanguagesDir() + name + QLatin1String(".ini");
}

QString LanguageFile() {
    QMutexLocker l(&g_lock);
    return g_languageFile;
}

void SetLanguageFile(const QString& path) {
    QMutexLocker l(&g_lock);
    g_languageFile = path;
}

QString GetLangText(const QString& section, const QString& key, const QString& def) {
    QString path;
    if (section.isEmpty() || key.isEmpty() || !languageFileExists(&path))
        return def;
    return TIniFile(path).ReadString(section, key, def);
}

QString GetLangTextSpaced(const QString& section, const QString& key, const QString& def) {
    QString path;
    if (section.isEmpty() || key.isEmpty() || !languageFileExists(&path))
        return def;
    return QLatin1Char(' ') + TIniFile(path).ReadString(section, key, def) + QLatin1Char(' ');
}

QString LangFontName() {
    QString path;
    if (!languageFileExists(&path))
        return QStringLiteral("Arial");
    return TIniFile(path).ReadString(QStringLiteral("Translation"), QStringLiteral("DefaultFont"),
                                     QStringLiteral("Arial"));
}

int LangFontSize() {
    QString path;
    if (!languageFileExists(&path))
        return 8;
    return TIniFile(path).ReadInteger(QStringLiteral("Translation"), QStringLiteral("DefaultFontSize"), 8);
}

QString CharsetEncoding(const QString& gdiName) {
    static const QHash<QString, QString> map = {
        {QStringLiteral("ANSI_CHARSET"), QStringLiteral("windows-1252")},
        {QStringLiteral("DEFAULT_CHARSET"), QStringLiteral("windows-1252")},
        {QStringLiteral("SYMBOL_CHARSET"), QStringLiteral("windows-1252")},
        {QStringLiteral("MAC_CHARSET"), QStringLiteral("macintosh")},
        {QStringLiteral("SHIFTJIS_CHARSET"), QStringLiteral("Shift_JIS")},
        {QStringLiteral("HANGEUL_CHARSET"), QStringLiteral("EUC-KR")},
        {QStringLiteral("HANGUL_CHARSET"), QStringLiteral("EUC-KR")},
        {QStringLiteral("JOHAB_CHARSET"), QStringLiteral("windows-1361")},
        {QStringLiteral("GB2312_CHARSET"), QStringLiteral("GBK")},
        {QStringLiteral("CHINESEBIG5_CHARSET"), QStringLiteral("Big5")},
        {QStringLiteral("GREEK_CHARSET"), QStringLiteral("windows-1253")},
        {QStringLiteral("TURKISH_CHARSET"), QStringLiteral("windows-1254")},
        {QStringLiteral("VIETNAMESE_CHARSET"), QStringLiteral("windows-1258")},
        {QStringLiteral("HEBREW_CHARSET"), QStringLiteral("windows-1255")},
        {QStringLiteral("ARABIC_CHARSET"), QStringLiteral("windows-1256")},
        {QStringLiteral("BALTIC_CHARSET"), QStringLiteral("windows-1257")},
        {QStringLiteral("RUSSIAN_CHARSET"), QStringLiteral("windows-1251")},
        {QStringLiteral("THAI_CHARSET"), QStringLiteral("windows-874")},
        {QStringLiteral("EASTEUROPE_CHARSET"), QStringLiteral("windows-1250")},
        {QStringLiteral("OEM_CHARSET"), QStringLiteral("IBM437")},
    };
    return map.value(gdiName.trimmed().toUpper());
}

QString LangCharset() {
    const QString def = QStringLiteral("windows-1252");
    QString path;
    if (!languageFileExists(&path))
        return def;
    const QString name = TIniFile(path).ReadString(QStringLiteral("Translation"), QStringLiteral("DefaultCharSet"),
                                                   QStringLiteral("ANSI_CHARSET"));
    const QString enc = CharsetEncoding(name);
    return enc.isEmpty() ? def : enc;
}
