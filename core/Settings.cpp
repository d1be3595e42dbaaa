#include "core/Settings.h"

#include "core/AppConst.h"
#include "core/AppHome.h"
#include "core/Languages.h"
#include "platform/ini/IniFile.h"
#include "platform/os/ProtectData.h"

#include <QDir>
#include <QFileInfo>

namespace {
const QString kSettings = QStringLiteral("Settings");
const QString kTask = QStringLiteral("Task");
const QString kProxy = QStringLiteral("Proxy");
}  // namespace

QString TSettings::ConfigPath() {
    return ExeDir() + QLatin1String("config.ini");
}

void TSettings::Load(TProxyInfo& proxy) {
    const TIniFile ini(ConfigPath());
    SaveDir = ini.ReadString(kSettings, QStringLiteral("SaveDir"), ExeDir() + QLatin1String("Videos"));
    // An empty SaveDir cannot be created; it is kept and shown as it stands.
    if (!SaveDir.isEmpty() && !QFileInfo(SaveDir).isDir())
        QDir().mkpath(SaveDir);
    CloseApp = ini.ReadBool(kSettings, QStringLiteral("CloseApp"), false);
    PlaySound = ini.ReadBool(kSettings, QStringLiteral("PlaySound"), true);
    HintPanel = ini.ReadBool(kSettings, QStringLiteral("HintPanel"), true);
    AutoConvert = ini.ReadBool(kSettings, QStringLiteral("AutoConvert"), false);
    Language = ini.ReadString(kSettings, QStringLiteral("Language"), QStringLiteral("English"));
    if (!QFileInfo::exists(LanguagePath(Language)))
        Language = QStringLiteral("English");
    MediaType = ini.ReadInteger(kSettings, QStringLiteral("MediaType"), 0);
    AutoName = ini.ReadBool(kSettings, QStringLiteral("AutoName"), true);
    AutoPlay = ini.ReadBool(kSettings, QStringLiteral("AutoPlay"), true);
    SoundFile = ini.ReadString(kSettings, QStringLiteral("SoundFile"), ExeDir() + QLatin1String("complete.wav"));
    MaxPage = ini.ReadInteger(kSettings, QStringLiteral("MaxPage"), 5);
    MaxTask = ini.ReadInteger(kTask, QStringLiteral("MaxTask"), 5);
    TimeOut = ini.ReadInteger(kTask, QStringLiteral("TimeOut"), 30);
    CloseAsk = ini.ReadBool(kSettings, QStringLiteral("CloseAsk"), false);

    proxy.UserName = ini.ReadString(kProxy, QStringLiteral("User"), QString());
    const QString storedPassword = ini.ReadString(kProxy, QStringLiteral("Password"), QString());
    proxy.Password = UnprotectText(storedPassword);
    m_unreadablePassword = proxy.Password.isEmpty() && IsProtectedText(storedPassword) ? storedPassword : QString();
    proxy.Host = ini.ReadString(kProxy, QStringLiteral("Host"), QString());
    proxy.Prot = ini.ReadString(kProxy, QStringLiteral("Prot"), QString());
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
    proxy.AuthMode = proxy.ProxyMode != httpProxyNone ? httpAuthNtlm : httpAuthNone;
}

bool TSettings::Save(const TProxyInfo& proxy, QString* error, QString* passwordKept) const {
    TIniFile ini(ConfigPath());
    const QString storedPassword = ini.ReadString(kProxy, QStringLiteral("Password"), QString());
    ini.WriteBool(kSettings, QStringLiteral("CloseAsk"), CloseAsk);
    ini.WriteString(kSettings, QStringLiteral("SaveDir"), SaveDir);
    ini.WriteBool(kSettings, QStringLiteral("CloseApp"), CloseApp);
    ini.WriteBool(kSettings, QStringLiteral("PlaySound"), PlaySound);
    ini.WriteBool(kSettings, QStringLiteral("HintPanel"), HintPanel);
    ini.WriteBool(kSettings, QStringLiteral("AutoConvert"), AutoConvert);
    ini.WriteInteger(kSettings, QStringLiteral("MediaType"), MediaType);
    ini.WriteBool(kSettings, QStringLiteral("AutoName"), AutoName);
    ini.WriteBool(kSettings, QStringLiteral("AutoPlay"), AutoPlay);
    ini.WriteString(kSettings, QStringLiteral("Language"), Language);
    ini.WriteInteger(kSettings, QStringLiteral("MaxPage"), MaxPage);
    ini.WriteInteger(kTask, QStringLiteral("MaxTask"), MaxTask);
    ini.WriteInteger(kTask, QStringLiteral("TimeOut"), TimeOut);
    ini.WriteString(kSettings, QStringLiteral("SoundFile"), SoundFile);
    ini.WriteString(kProxy, QStringLiteral("User"), proxy.UserName);
    QString protectedPassword, why;
    if (proxy.Password.isEmpty() && !m_unreadablePassword.isEmpty() && storedPassword == m_unreadablePassword) {
        // Nothing typed since a password that could not be read: it stays for the account that can.
    } else if (ProtectText(proxy.Password, &protectedPassword, &why)) {
        ini.WriteString(kProxy, QStringLiteral("Password"), protectedPassword);
    } else if (passwordKept) {
        *passwordKept = why;  // the stored value is left as it was
    }
    ini.WriteString(kProxy, QStringLiteral("Host"), proxy.Host);
    ini.WriteString(kProxy, QStringLiteral("Prot"), proxy.Prot);
    ini.WriteInteger(kProxy, QStringLiteral("Type"), int(proxy.ProxyMode));
    const bool ok = ini.UpdateFile();
    if (!ok && error)
        *error = ini.ErrorString();
    return ok;
}

QString ProductSite() {
    return TIniFile(TSettings::ConfigPath())
        .ReadString(QStringLiteral("Update"), QStringLiteral("ProductSite"), QString::fromLatin1(kProductSite));
}
