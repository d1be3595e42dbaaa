#pragma once

#include "platform/http/ProxyInfo.h"

#include <QString>

// The values kept in config.ini. Load and save follow the file's key order; the Settings tab moves
// values between these fields and its controls.
struct TSettings {
    bool CloseAsk = false;
    QString SaveDir;  // default ExeDir + "Videos"
    bool CloseApp = false;
    bool PlaySound = true;
    bool HintPanel = true;
    // Notices go to the desktop's notification service when one answers (else the own notice).
    bool DesktopNotice = true;
    bool AutoConvert = false;
    int MediaType = 0;
    bool AutoName = true;
    bool AutoPlay = true;
    QString Language = QStringLiteral("English");
    int MaxPage = 5;
    int MaxTask = 5;
    int TimeOut = 30;
    QString SoundFile;  // default ExeDir + "complete.wav"
    // The variant of an HLS master playlist a download takes: 0 the highest bandwidth, 1 the lowest,
    // 2 the highest whose height is at most StreamMaxHeight.
    int StreamVariant = 0;
    int StreamMaxHeight = 720;

    // Ranges the integers are brought into when read. TimeOut 0 means no stall limit; the tab shows
    // MaxTask and MaxPage within 1 to 10, but a larger stored value is used until the next save.
    static constexpr int kMaxMediaType = 15;
    static constexpr int kMaxMaxPage = 100;
    static constexpr int kMaxMaxTask = 100;
    static constexpr int kMaxTimeOut = 3600;

    // Reads ExeDir + "config.ini" into the fields and the proxy object; creates SaveDir. A SaveDir
    // that is not an absolute path here (one from a Windows config.ini, a relative one) is replaced
    // by the default; m_saveDirRejected tells, m_rejectedSaveDir keeps the stored text.
    void Load(TProxyInfo& proxy);
    // Writes every key in the file's order; the password goes out in protected form. Returns false
    // with a reason when the file could not be written. When the password cannot be protected the
    // stored one is kept as it was (never replaced by an empty or a clear one) and passwordKept, when
    // given, receives the reason.
    bool Save(const TProxyInfo& proxy, QString* error = nullptr, QString* passwordKept = nullptr) const;

    // The stored password when Load could not decrypt it (another account's key, a damaged key). It
    // reads as empty, but stays in the file until the user types a new password.
    QString m_unreadablePassword;

    bool m_saveDirRejected = false;
    QString m_rejectedSaveDir;
    // The line that tells the user about m_rejectedSaveDir in the current language; empty when
    // nothing was set aside.
    QString SaveDirNotice() const;

    static QString ConfigPath();
};

// The product site: config.ini section "Update", key "ProductSite", else the built-in address.
QString ProductSite();
