#pragma once

#include "platform/http/UntClass.h"

#include <QString>

// The values kept in config.ini. Load and save follow the file's key order; the Settings tab moves
// values between these fields and its controls.
struct TSettings {
    bool CloseAsk = false;
    QString SaveDir;  // default ExeDir + "Videos"
    bool CloseApp = false;
    bool PlaySound = true;
    bool HintPanel = true;
    bool AutoConvert = false;
    int MediaType = 0;
    bool AutoName = true;
    bool AutoPlay = true;
    QString Language = QStringLiteral("English");
    int MaxPage = 5;
    int MaxTask = 5;
    int TimeOut = 30;
    QString SoundFile;  // default ExeDir + "complete.wav"

    // Reads ExeDir + "config.ini" into the fields and the proxy object; creates SaveDir.
    void Load(TProxyInfo& proxy);
    // Writes every key in the file's order; the password goes out in protected form. Returns false
    // with a reason when the file could not be written. When the password cannot be protected the
    // stored one is kept as it was (never replaced by an empty or a clear one) and passwordKept, when
    // given, receives the reason.
    bool Save(const TProxyInfo& proxy, QString* error = nullptr, QString* passwordKept = nullptr) const;

    // The stored password when Load could not decrypt it (another account's key, a damaged key). It
    // reads as empty, but stays in the file until the user types a new password.
    QString m_unreadablePassword;

    static QString ConfigPath();
};

// The product site: config.ini section "Update", key "ProductSite", else the built-in address.
QString ProductSite();
