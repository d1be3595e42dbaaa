/*
 * Looks up translated texts and font settings in the current language file, with the caller's
 * default whenever a file or key is absent. SetLanguageFile stores a path under a mutex; each
 * lookup takes a copy of it, checks that the file exists and opens it through OpenLanguageIni.
 * That function reads a file a second time when its 8-bit text needs a code page. No parsed file
 * is kept, so the path is the only shared state that changes.
 */
#include "core/Languages.h"

#include "core/AppHome.h"
#include "platform/ini/IniFile.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace {
QMutex g_lock;
QString g_languageFile;

// Returns the path together with the answer, so the caller opens the very file that was checked
// even if another thread switches languages in between.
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

// An empty section or key returns the default without touching the disk. Each successful call
// parses the file again, so fetching many texts in a loop costs that many readings.
QString GetLangText(const QString& section, const QString& key, const QString& def) {
    QString path;
    if (section.isEmpty() || key.isEmpty() || !languageFileExists(&path))
        return def;
    return OpenLanguageIni(path)->ReadString(section, key, def);
}

QString GetLangTextSpaced(const QString& section, const QString& key, const QString& def) {
    QString path;
    if (section.isEmpty() || key.isEmpty() || !languageFileExists(&path))
        return def;
    // The blanks surround whatever ReadString returns, so a key that is absent from an existing
    // file gives the default with blanks too, unlike the early return above.
    return QLatin1Char(' ') + OpenLanguageIni(path)->ReadString(section, key, def) + QLatin1Char(' ');
}

QString LangFontName() {
    QString path;
    if (!languageFileExists(&path))
        return QStringLiteral("Arial");
    return OpenLanguageIni(path)->ReadString(QStringLiteral("Translation"), QStringLiteral("DefaultFont"),
                                             QStringLiteral("Arial"));
}

int LangFontSize() {
    QString path;
    if (!languageFileExists(&path))
        return 8;
    return OpenLanguageIni(path)->ReadInteger(QStringLiteral("Translation"), QStringLiteral("DefaultFontSize"), 8);
}

// The table is built once. Names are trimmed and put in upper case before the search, so "
// russian_charset " still gives "windows-1251"; an unknown name gives an empty string, which lets
// the caller pick its own fallback.
QString CharsetEncoding(const QString& gdiName) {
    static const QHash<QString, QString> map = {
        {QStringLiteral("ANSI_CHARSET"), QStringLiteral("windows-1252")},
        {QStringLiteral("DEFAULT_CHARSET"), QStringLiteral("windows-1252")},
        {QStringLiteral("SYMBOL_CHARSET"), QStringLiteral("windows-1252")},
        {QStringLiteral("MAC_CHARSET"), QStringLiteral("macintosh")},
        // The Windows code pages of the East Asian sets, as iconv names them.
        {QStringLiteral("SHIFTJIS_CHARSET"), QStringLiteral("CP932")},
        {QStringLiteral("HANGEUL_CHARSET"), QStringLiteral("CP949")},
        {QStringLiteral("HANGUL_CHARSET"), QStringLiteral("CP949")},
        {QStringLiteral("JOHAB_CHARSET"), QStringLiteral("CP1361")},
        {QStringLiteral("GB2312_CHARSET"), QStringLiteral("CP936")},
        {QStringLiteral("CHINESEBIG5_CHARSET"), QStringLiteral("CP950")},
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

namespace {
// Takes a file that is already open, so OpenLanguageIni can ask a first reading for its code page.
// A missing key and an unknown name both end at "windows-1252".
QString charsetOf(const TIniFile& ini) {
    const QString name =
        ini.ReadString(QStringLiteral("Translation"), QStringLiteral("DefaultCharSet"), QStringLiteral("ANSI_CHARSET"));
    const QString enc = CharsetEncoding(name);
    return enc.isEmpty() ? QStringLiteral("windows-1252") : enc;
}
}  // namespace

QString LangCharset() {
    QString path;
    if (!languageFileExists(&path))
        return QStringLiteral("windows-1252");
    return charsetOf(TIniFile(path));
}

// An 8-bit file is opened twice: the first reading supplies DefaultCharSet, the second decodes the
// texts with it. With RUSSIAN_CHARSET the second reading uses windows-1251. The first object is
// still needed while the second is being constructed and is released by the assignment. The caller
// owns the result.
std::unique_ptr<TIniFile> OpenLanguageIni(const QString& path) {
    auto ini = std::make_unique<TIniFile>(path);
    // The key that names the code page is plain ASCII, so the first reading finds it in any case.
    if (ini->EightBit())
        ini = std::make_unique<TIniFile>(path, charsetOf(*ini));
    return ini;
}
