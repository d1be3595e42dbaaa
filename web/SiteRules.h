#pragma once

// The rules of the three known video sites: search address, result and next-page expressions,
// play-address markers, title and download-address expressions, address processing, extension.

#include "web/WebSite.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

struct TProxyInfo;
class TResultPager;

// One row of the site table: what the program knows of a site it feeds, from the search address
// and its settings keys to the resolution of a play page.
struct TSiteRule {
    TWebSite Site;
    QString Name;                     // the site on tvd's command line and in its output
    QString KeyPrefix;                // config.ini section "Sites": KeyPrefix + "Host", KeyPrefix + "Domain"
    QString DefaultHost;              // SiteHost without a setting
    QString DefaultDomain;            // SiteDomain without a setting
    QString BoxText;                  // text in the site box
    QString SearchFormat;             // after SiteBase; "%s" takes the query
    bool SearchEndsWithHost = false;  // SiteHost follows the format (Google's site filter)
    QString Exp;
    QString NextPageExp;
    QString MarkerPath;  // after SiteDomain
    QString TitleExp;
    QString DownExp;
    QString Ext;
    // The site's processing of group 1 of the download-address match; no value when it fails.
    std::optional<QString> (*Process)(const QString& group1) = nullptr;
    // Compiled once: the download-address expression as resolution uses it (case-insensitive, lazy)
    // and the title expression (case-sensitive, greedy).
    QRegularExpression DownRe{};
    QRegularExpression TitleRe{};
};

// The site table: YouTube, Google, MyVideo in site-box order.
const QList<TSiteRule>& SiteRules();
// The sites of the table in its order.
const QList<TWebSite>& KnownSites();
// The rule of a known site, or null.
const TSiteRule* SiteRule(TWebSite site);
// The site whose Name is name, or none.
std::optional<TWebSite> SiteByName(const QString& name);
// Site-box position 0, 1, 2 -> YouTube, Google, MyVideo (others: YouTube).
TWebSite SiteAtBoxIndex(int index);

// Host of the site's web pages and its registered domain: config.ini section "Sites" (keys
// "YouTubeHost", "YouTubeDomain", "GoogleVideoHost", ...) or the built-in values. A host setting
// may name its scheme ("https://127.0.0.1:8443"); SiteHost is then the part after it, without a
// trailing "/". A scheme in a domain setting is dropped as well.
QString SiteHost(TWebSite site);
QString SiteDomain(TWebSite site);
// "http" or "https": the scheme the host setting names, else "http".
QString SiteScheme(TWebSite site);
// SiteScheme + "://" + SiteHost: the base of the site's page addresses.
QString SiteBase(TWebSite site);

// The keyword as a query: every UTF-8 byte as "%xx", the space as "+".
QString BuildSearchQuery(const QString& keyword);
QString BuildSearchURL(TWebSite site, const QString& query);

// The site whose play-address marker the lower-case address holds (tried in the order YouTube,
// MyVideo, Google Video), or none.
std::optional<TWebSite> RecognizeSite(const QString& address);

// Applies the site's processing to group 1 of the download-address match. No value when the
// processing fails (a bad escape) or the site has none.
std::optional<QString> ProcessDownloadURL(TWebSite site, const QString& group1);
// The download address in a decoded play page, or none.
std::optional<QString> ExtractDownloadURL(TWebSite site, const QString& page);

// Configures the component for a search of keyword (already trimmed) on site, as the search tab
// does: site rule, search address, page limit, proxy copy, thread mode.
void SetupSearch(TResultPager& parser, TWebSite site, const QString& keyword, int maxPage, const TProxyInfo& proxy);
