#pragma once

#include <QString>

// Per-user protection of a stored secret (the proxy password): libsodium's secret box with a random
// key kept in the user's configuration folder (mode 0600). The stored form is kProtectedPrefix
// followed by base64 of nonce and cipher text, which tells it apart from a plain password.
inline constexpr const char* kProtectedPrefix = "tvdsb1:";

// The protected form of plain into stored (empty stays empty). False with a reason when no key can be
// read or made; stored is then left untouched, since a secret is never stored in clear.
bool ProtectText(const QString& plain, QString* stored, QString* error = nullptr);
// A protected value is decrypted; a value without the prefix is taken as a plain password. A value
// that cannot be decrypted (another user's key, damage) gives empty text.
QString UnprotectText(const QString& stored);
bool IsProtectedText(const QString& stored);
// The key file; $XDG_CONFIG_HOME/TovelVideoDownload/secret.key by default.
QString ProtectKeyPath();
