#pragma once

// Page retrieval and the text routines applied to what was fetched.

#include <QByteArray>
#include <QString>

#include <optional>

class THttpCli;

inline constexpr int CP_UTF8 = 65001;
inline constexpr int CP_ACP = 0;

// A page request that receives nothing for this long ends with an empty result (default 30 s).
int PageIdleTimeoutMs();
void SetPageIdleTimeoutMs(int ms);
// Bodies are cut off here so a hostile server cannot exhaust memory.
inline constexpr qint64 kMaxPageBytes = 16 * 1024 * 1024;

// Synchronous GET through client (its proxy settings as they stand), following at most 5
// redirects to http/https. The body when the status is 200, cut before the first zero byte; empty
// for any other status, a transport error, a time-out or an abort. Blocks the calling thread in a
// local event loop: call it from worker threads only. Never throws.
// reason, when given, receives why a fetch failed, for the user: the client's error text ("the
// certificate of HOST is not trusted: self-signed", "Connection refused") or the status ("HTTP 404
// Not Found"); it is cleared when the status is 200.
QByteArray FetchPage(THttpCli& client, const QString& url, QString* reason = nullptr);

// GET that follows the system's proxy configuration (or the override of SetSystemProxy). The
// response text, decoded by the charset the server names (UTF-8 otherwise), whatever the status;
// empty when the request did not complete. Worker threads only. Never throws.
QString FetchPageXmlHttp(const QString& url);
// The same on a client of the caller's (its proxy settings are replaced), so the caller can abort it.
// reason as for FetchPage (only transport failures: any status counts as a completed request).
QString FetchPageXmlHttp(THttpCli& client, const QString& url, QString* reason = nullptr);

// A message with the reason of a failure after it: "Can not get download URL." and "Connection
// refused" give "Can not get download URL: Connection refused". The text alone without a reason.
QString WithReason(const QString& text, const QString& reason);

// While set, FetchPageXmlHttp goes through host:port as its HTTP proxy. No system setting is
// changed. Main thread.
void SetSystemProxy(const QString& host, const QString& port);
void RestoreSystemProxy();
bool SystemProxyOverridden();

// True when the user's locale is one of the Western European languages (the Windows-1252 group).
bool IsAnsiSystemCharset();

// The bytes up to the first zero byte, decoded from the code page (65001 UTF-8, 1200/1201 UTF-16,
// 28591 Latin-1, 20127 US-ASCII, anything else the locale's character set). Malformed sequences
// become U+FFFD.
QString BytesToText(const QByteArray& bytes, int codePage);

// Tags removed, file-name characters replaced by "_", a few entities decoded, white space folded.
QString CleanHtmlText(const QString& text);

// Percent escapes decoded one at a time (each "%XY" everywhere, then again from the start), then
// cut to the last "http://" or "https://" address. No value when an escape is not hexadecimal.
std::optional<QString> UnescapeUrl(const QString& text);
