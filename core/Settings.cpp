/*
 * Moves the program's settings and proxy data between memory and config.ini. Load fills in
 * defaults, brings numbers into range and replaces an unusable save folder; Save writes the values
 * back into the existing file. Load also keeps two things for later: the rejected folder, which
 * SaveDirNotice reports, and a stored password it could not read, which Save uses to avoid
 * overwriting it. Load therefore has to run before either of them.
 */
#include "core/Settings.h"

#include "core/AppConst.h"
#include "core/AppHome.h"
#include "core/Languages.h"
#include "platform/ini/IniFile.h"
#include "platform/os/ProtectData.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {
const QString kSettings = QStringLiteral("Settings");
const QString kTask = QStringLiteral("Task");
const QString kProxy = QStringLiteral("Proxy");

// An integer setting brought into [lo, hi] before anything computes with it: a number beyond the
// range, even one too long for 64 bits, becomes the nearer end; an unreadable one gives def.
int ReadClamped(const TIniFile& ini, const QString& section, const QString& key, int def, int lo, int hi) {
    // With a range of 0 to 2, "7" becomes 2 and "-3" becomes 0, while "abc" or an absent key gives
    // def. A plain run of digits that ParseNumber refuses is still recognised below as too large
    // or, with a minus sign, too small.
    const QString text = ini.ReadString(section, key, QString()).trimmed();
    bool ok = false;
    const qint64 v = TIniFile::ParseNumber(text, &ok);
    if (ok)
        return int(std::clamp<qint64>(v, lo, hi));
    static const QRegularExpression longDecimal(QStringLiteral("^[-+]?[0-9]+$"));
    if (longDecimal.match(text).hasMatch())
        return text.startsWith(QLatin1Char('-')) ? lo : hi;
    return def;
}
}  // namespace

// Built on each call from the current home folder, so it must not be asked for before the home has
// been chosen.
QString TSettings::ConfigPath() {
    return ExeDir() + QLatin1String("config.ini");
}

void TSettings::Load(TProxyInfo& proxy) {
    const TIniFile ini(ConfigPath());
    const QString defaultDir = AppHome::DefaultSaveDir();
    SaveDir = ini.ReadString(kSettings, QStringLiteral("SaveDir"), defaultDir);
    // A folder that is not absolute here (a Windows path such as "C:\Videos\", a relative or an
    // empty one) would be made below whatever folder the program was started in.
    m_saveDirRejected = !QDir::isAbsolutePath(SaveDir);
    // Cleared first so that a second Load does not carry over the folder rejected by an earlier
    // one.
    m_rejectedSaveDir.clear();
    if (m_saveDirRejected) {
        m_rejectedSaveDir = SaveDir;
        SaveDir = defaultDir;
    }
    // The result of mkpath is not examined: SaveDir keeps its value even when the folder could not
    // be made.
    if (!QFileInfo(SaveDir).isDir())
        QDir().mkpath(SaveDir);
    CloseApp = ini.ReadBool(kSettings, QStringLiteral("CloseApp"), false);
    PlaySound = ini.ReadBool(kSettings, QStringLiteral("PlaySound"), true);
    HintPanel = ini.ReadBool(kSettings, QStringLiteral("HintPanel"), true);
    DesktopNotice = ini.ReadBool(kSettings, QStringLiteral("DesktopNotice"), true);
    AutoConvert = ini.ReadBool(kSettings, QStringLiteral("AutoConvert"), false);
    Language = ini.ReadString(kSettings, QStringLiteral("Language"), QStringLiteral("English"));
    // A language whose file has gone falls back to the name "English"; that file's existence is
    // not tested here.
    if (!QFileInfo::exists(LanguagePath(Language)))
        Language = QStringLiteral("English");
    // The limits must stay in step with what the rest of the program can handle, since a
    // hand-edited file reaches the fields only through this clamp.
    MediaType = ReadClamped(ini, kSettings, QStringLiteral("MediaType"), 0, 0, kMaxMediaType);
    AutoName = ini.ReadBool(kSettings, QStringLiteral("AutoName"), true);
    AutoPlay = ini.ReadBool(kSettings, QStringLiteral("AutoPlay"), true);
    SoundFile = ini.ReadString(kSettings, QStringLiteral("SoundFile"), ExeDir() + QLatin1String("complete.wav"));
    MaxPage = ReadClamped(ini, kSettings, QStringLiteral("MaxPage"), 5, 1, kMaxMaxPage);
    MaxTask = ReadClamped(ini, kTask, QStringLiteral("MaxTask"), 5, 1, kMaxMaxTask);
    TimeOut = ReadClamped(ini, kTask, QStringLiteral("TimeOut"), 30, 0, kMaxTimeOut);
    StreamVariant = ReadClamped(ini, kSettings, QStringLiteral("StreamVariant"), 0, 0, 2);
    StreamMaxHeight = ReadClamped(ini, kSettings, QStringLiteral("StreamMaxHeight"), 720, 1, 100000);
    CloseAsk = ini.ReadBool(kSettings, QStringLiteral("CloseAsk"), false);

    proxy.UserName = ini.ReadString(kProxy, QStringLiteral("User"), QString());
    const QString storedPassword = ini.ReadString(kProxy, QStringLiteral("Password"), QString());
    proxy.Password = UnprotectText(storedPassword);
    // Protected text that decodes to nothing is remembered in its stored form. Otherwise an empty
    // password in memory would look the same as one the user had cleared, and the next Save would
    // destroy it.
    m_unreadablePassword = proxy.Password.isEmpty() && IsProtectedText(storedPassword) ? storedPassword : QString();
    proxy.Host = ini.ReadString(kProxy, QStringLiteral("Host"), QString());
    // The key is spelled "Prot" here and in Save; changing the spelling would lose the port in
    // existing files.
    proxy.Port = TProxyInfo::PortOf(ini.ReadString(kProxy, QStringLiteral("Prot"), QString()).trimmed());
    // Save writes ProxyMode as a number, so the enum's values have to agree with these cases.
    // Other numbers mean no proxy.
    switch (ini.ReadInteger(kProxy, QStringLiteral("Type"), 0)) {
        case 1:
            proxy.ProxyMode = httpProxyHttp;
            break;
        case 2:
            proxy.ProxyMode = httpProxySocks;
            break;
        default:
            proxy.ProxyMode = httpProxyNone;
            break;
    }
    // The authentication mode is derived from the proxy type and is not stored, so it has to be
    // set again wherever the type changes.
    proxy.AuthMode = proxy.ProxyMode != httpProxyNone ? httpAuthNtlm : httpAuthNone;
}

bool TSettings::Save(const TProxyInfo& proxy, QString* error, QString* passwordKept) const {
    TIniFile ini(ConfigPath());
    // Read before the password is written, to learn whether the file still holds the value that
    // Load could not read.
    const QString storedPassword = ini.ReadString(kProxy, QStringLiteral("Password"), QString());
    ini.WriteBool(kSettings, QStringLiteral("CloseAsk"), CloseAsk);
    ini.WriteString(kSettings, QStringLiteral("SaveDir"), SaveDir);
    ini.WriteBool(kSettings, QStringLiteral("CloseApp"), CloseApp);
    ini.WriteBool(kSettings, QStringLiteral("PlaySound"), PlaySound);
    ini.WriteBool(kSettings, QStringLiteral("HintPanel"), HintPanel);
    ini.WriteBool(kSettings, QStringLiteral("DesktopNotice"), DesktopNotice);
    ini.WriteBool(kSettings, QStringLiteral("AutoConvert"), AutoConvert);
    ini.WriteInteger(kSettings, QStringLiteral("MediaType"), MediaType);
    ini.WriteBool(kSettings, QStringLiteral("AutoName"), AutoName);
    ini.WriteBool(kSettings, QStringLiteral("AutoPlay"), AutoPlay);
    ini.WriteString(kSettings, QStringLiteral("Language"), Language);
    ini.WriteInteger(kSettings, QStringLiteral("MaxPage"), MaxPage);
    ini.WriteInteger(kTask, QStringLiteral("MaxTask"), MaxTask);
    ini.WriteInteger(kTask, QStringLiteral("TimeOut"), TimeOut);
    // Written once they are set, so a file without them stays as it was.
    if (StreamVariant != 0 || ini.ValueExists(kSettings, QStringLiteral("StreamVariant")))
        ini.WriteInteger(kSettings, QStringLiteral("StreamVariant"), StreamVariant);
    // 720 is the default that Load uses. A height of 720 is therefore written only when the key
    // already exists, in which case it has to replace the old number; 1080 is written in either
    // case.
    if (StreamMaxHeight != 720 || ini.ValueExists(kSettings, QStringLiteral("StreamMaxHeight")))
        ini.WriteInteger(kSettings, QStringLiteral("StreamMaxHeight"), StreamMaxHeight);
    ini.WriteString(kSettings, QStringLiteral("SoundFile"), SoundFile);
    ini.WriteString(kProxy, QStringLiteral("User"), proxy.UserName);
    QString protectedPassword, why;
    // All three conditions matter. A typed password replaces the unreadable one, and if the stored
    // text has changed since Load, the remembered copy no longer describes it and the ordinary
    // path is taken.
    if (proxy.Password.isEmpty() && !m_unreadablePassword.isEmpty() && storedPassword == m_unreadablePassword) {
        // Nothing typed since a password that could not be read: it stays for the account that can.
    } else if (ProtectText(proxy.Password, &protectedPassword, &why)) {
        // Only the protected form goes to the file. When protection fails, the other settings are
        // still saved and the reason goes to passwordKept if the caller supplied it; the return
        // value does not reflect this.
        ini.WriteString(kProxy, QStringLiteral("Password"), protectedPassword);
    } else if (passwordKept) {
        *passwordKept = why;  // the stored value is left as it was
    }
    ini.WriteString(kProxy, QStringLiteral("Host"), proxy.Host);
    ini.WriteString(kProxy, QStringLiteral("Prot"), TProxyInfo::PortText(proxy.Port));
    ini.WriteInteger(kProxy, QStringLiteral("Type"), int(proxy.ProxyMode));
    // The return value is that of this write alone. The error text is filled in only on failure
    // and only if the caller passed a place for it.
    const bool ok = ini.UpdateFile();
    if (!ok && error)
        *error = ini.ErrorString();
    return ok;
}

// Empty when the last Load accepted the folder. Both values go into one arg call, which replaces
// them in a single pass, so a folder name that contains "%2" is shown as it is.
QString TSettings::SaveDirNotice() const {
    if (!m_saveDirRejected)
        return QString();
    return GetLangText(QStringLiteral("Message"), QStringLiteral("SaveDirReset"),
                       QStringLiteral("The save folder \"%1\" is not a folder of this system; using \"%2\"."))
        .arg(m_rejectedSaveDir, SaveDir);
}

// Reads the configuration on each call, so an edited address takes effect without a restart.
QString ProductSite() {
    return TIniFile(TSettings::ConfigPath())
        .ReadString(QStringLiteral("Update"), QStringLiteral("ProductSite"), QString::fromLatin1(kProductSite));
}
