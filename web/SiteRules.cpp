/*
 * Keeps one table row per video site and answers the questions asked about a site: where to
 * search, which site an address belongs to, and how to get the video address out of a play page.
 * The table is built on first use and only read afterwards, so pointers into it stay good. Host
 * and domain are looked up in the settings on each call, with the row's defaults behind them. A
 * keyword becomes a query, then an address, and SetupSearch loads both into the pager without
 * starting it. A play page passes through the row's expression and then its Process function.
 */
#include "web/SiteRules.h"

#include "core/Settings.h"
#include "hexlet/Hexlet.h"
#include "platform/ini/IniFile.h"
#include "web/RegExpr.h"
#include "web/ResultPager.h"
#include "web/WebFun.h"
#include "web/WebInfo.h"

namespace {
// For sites whose page gives the finished address; this step never reports a failure.
std::optional<QString> AsCaptured(const QString& group1) {
    return group1;
}

// The preview picture's address turned into the video's: "/thumbs/" dropped, the "_1.jpg"
// ending replaced by ".flv".
std::optional<QString> PreviewToVideo(const QString& group1) {
    static const QRegularExpression thumbs(QStringLiteral("/thumbs/"));
    static const QRegularExpression ending(QStringLiteral("_\\d.\\w{3}"),
                                           QRegularExpression::DotMatchesEverythingOption);
    // An address ending in "/thumbs/12_1.jpg" ends in "/12.flv" afterwards. The extension is
    // appended even when neither pattern matched, so there is no failing result here either.
    QString s = group1;
    s.replace(thumbs, QStringLiteral("/"));
    s.replace(ending, QString());
    return s + QStringLiteral(".flv");
}

// The order of the rows is the order of the site box. A new row also needs an entry in the list
// inside RecognizeSite, which does not walk this table.
QList<TSiteRule> BuildSiteRules() {
    QList<TSiteRule> rules{
        {.Site = TWebSite::YouTube,
         .Name = QStringLiteral("youtube"),
         .KeyPrefix = QStringLiteral("YouTube"),
         .DefaultHost = QStringLiteral("www.youtube.com"),
         .DefaultDomain = QStringLiteral("youtube.com"),
         .BoxText = QStringLiteral("YouTube.com"),
         .SearchFormat = QStringLiteral("/results?search_query=%s&search_type=&aq=f"),
         .Exp = QStringLiteral(
             R"re(<div class="video-time"><span id="[^"]+">([^<>]+)</span>(.*)\s+.*<a id="video-long-title-([^"]+)" href=".*"  title="(.*)" rel="nofollow">.*</a>\s+.*<div id="video-description-[^"]+"  class="video-description">(.*)</div>\s+.*<span id="[^"]+" class="video-date-added">([^<>]+)</span>\s+.*<span id="[^"]+" class="video-view-count">([^a-z]+) [^<>]+</span>)re"),
         .NextPageExp =
             QStringLiteral(R"re(<a href='([^']+)' class="pagerNotCurrent"[^>]+?>[^1-9]+</a>[^<]+?</div>)re"),
         .MarkerPath = QStringLiteral("/watch?"),
         .TitleExp = QStringLiteral("<title>YouTube - (.*)</title>"),
         .DownExp = QStringLiteral(R"re("fmt_url_map": "[^"]+(http[^"]+)")re"),
         .Ext = QStringLiteral(".flv"),
         .Process = UnescapeUrl},
        {.Site = TWebSite::Google,
         .Name = QStringLiteral("google"),
         .KeyPrefix = QStringLiteral("GoogleVideo"),
         .DefaultHost = QStringLiteral("video.google.com"),
         .DefaultDomain = QStringLiteral("video.google.com"),
         .BoxText = QStringLiteral("Google.com"),
         .SearchFormat = QStringLiteral("/videosearch?q=%s&sitesearch="),
         .SearchEndsWithHost = true,
         .Exp = QStringLiteral(
             R"re(<span class=rl-filetype>\s+.*<a href=([^"]+) onclick="[^"]+;" target=[^>]+>\s+(.*)</a>\s</div>\s+.*<span>([^ ]+ )-</span>\s<span class=rl-age>([^<]+)</span>\s+.*<div class=rl-snippet>\s(.*)\s</div>)re"),
         .NextPageExp = QStringLiteral(R"re(<td class=next nowrap>\s<a href=([^ ]+) id=main-pagi-next>)re"),
         .MarkerPath = QStringLiteral("/videoplay?docid="),
         .TitleExp = QStringLiteral("<title>(.*)</title>"),
         .DownExp = QStringLiteral("<span id=download-instructions-span>.*<a href=([^>]+)>"),
         .Ext = QStringLiteral(".mp4"),
         .Process = AsCaptured},
        {.Site = TWebSite::MyVideo,
         .Name = QStringLiteral("myvideo"),
         .KeyPrefix = QStringLiteral("MyVideo"),
         .DefaultHost = QStringLiteral("www.myvideo.de"),
         .DefaultDomain = QStringLiteral("myvideo.de"),
         .BoxText = QStringLiteral("MyVideo.de"),
         .SearchFormat = QStringLiteral("/Videos_A-Z?searchWord=%s"),
         .Exp = QStringLiteral(
             R"re(<div class='vThumb'><a href='([^']+)'  class='vLink' title='([^']+)'>.*"/> ([^>]+)</span>.*<span id='[^']+'>([^>]+) </span>)re"),
         .NextPageExp = QStringLiteral(R"re(<a class='pView pnNext' title='\d+' href='([^']+)'>)re"),
         .MarkerPath = QStringLiteral("/watch/"),
         .TitleExp = QStringLiteral("<h1 class=.*>(.*)</h1>"),
         .DownExp =
             QStringLiteral(R"re(<meta name='medium' content='Video'/><link rel='image_src' href='([^"]+)' />)re"),
         .Ext = QStringLiteral(".flv"),
         .Process = PreviewToVideo},
    };
    // Both expressions are compiled while the rows can still be changed; SiteRules hands the list
    // out as const.
    for (TSiteRule& r : rules) {
        r.DownRe = MakeRegExpr(r.DownExp, true, true);
        r.TitleRe = MakeRegExpr(r.TitleExp, false, false);
    }
    return rules;
}
}  // namespace

const QList<TSiteRule>& SiteRules() {
    // A local static is initialised once even when several threads arrive together, and it lives
    // until the program ends. SiteRule relies on that when it returns a pointer into the list.
    static const QList<TSiteRule> rules = BuildSiteRules();
    return rules;
}

const QList<TWebSite>& KnownSites() {
    static const QList<TWebSite> sites = [] {
        // Derived from the table, so the box filled from this list and SiteAtBoxIndex agree on
        // every position.
        QList<TWebSite> out;
        for (const TSiteRule& r : SiteRules()) out << r.Site;
        return out;
    }();
    return sites;
}

const TSiteRule* SiteRule(TWebSite site) {
    // Site kinds without a row, such as Baidu, give null, so a caller with an arbitrary kind has
    // to check the result.
    for (const TSiteRule& r : SiteRules())
        if (r.Site == site)
            return &r;
    return nullptr;
}

std::optional<TWebSite> SiteByName(const QString& name) {
    for (const TSiteRule& r : SiteRules())
        if (r.Name == name)
            return r.Site;
    return std::nullopt;
}

TWebSite SiteAtBoxIndex(int index) {
    const QList<TSiteRule>& rules = SiteRules();
    // A combo box without a selection reports -1, which lands on row 0 like an index past the end.
    return rules.at(index >= 0 && index < rules.size() ? index : 0).Site;
}

namespace {
// A "Sites" value split into its scheme (http or https, lower case; empty when it names none) and
// the rest, without the trailing "/" an address usually has. Values without a scheme are taken
// whole, as stored files have them.
struct TSiteAddress {
    QString scheme;
    QString host;
};

TSiteAddress SplitSiteValue(const QString& value) {
    TSiteAddress a;
    a.host = value.trimmed();
    for (const char* scheme : {"https", "http"}) {
        const QString prefix = QLatin1String(scheme) + QStringLiteral("://");
        if (a.host.startsWith(prefix, Qt::CaseInsensitive)) {
            a.scheme = QLatin1String(scheme);
            a.host = a.host.mid(prefix.size());
            while (a.host.endsWith(QLatin1Char('/'))) a.host.chop(1);
            break;
        }
    }
    return a;
}

// The site's "Sites" value KeyPrefix + suffix, or its default; nothing for an unknown site.
TSiteAddress SiteSetting(TWebSite site, const char* suffix, QString TSiteRule::*fallback) {
    const TSiteRule* r = SiteRule(site);
    if (!r)
        return {};
    // The key is put together from the row: "GoogleVideo" and "Host" give "GoogleVideoHost". The
    // member pointer selects which default of the same row stands in for a missing key.
    return SplitSiteValue(TIniFile(TSettings::ConfigPath())
                              .ReadString(QStringLiteral("Sites"), r->KeyPrefix + QLatin1String(suffix), r->*fallback));
}

TSiteAddress SiteHostSetting(TWebSite site) {
    return SiteSetting(site, "Host", &TSiteRule::DefaultHost);
}
}  // namespace

QString SiteHost(TWebSite site) {
    return SiteHostSetting(site).host;
}

QString SiteScheme(TWebSite site) {
    const QString scheme = SiteHostSetting(site).scheme;
    return scheme.isEmpty() ? QStringLiteral("http") : scheme;
}

QString SiteDomain(TWebSite site) {
    // Lower case because RecognizeSite looks for it in a lower-cased address.
    return SiteSetting(site, "Domain", &TSiteRule::DefaultDomain).host.toLower();
}

QString SiteBase(TWebSite site) {
    // One reading supplies both parts, so scheme and host come from the same setting value.
    const TSiteAddress a = SiteHostSetting(site);
    return (a.scheme.isEmpty() ? QStringLiteral("http") : a.scheme) + QStringLiteral("://") + a.host;
}

QString BuildSearchQuery(const QString& keyword) {
    // The trimmed text needs a name of its own: utf16() points into it and must stay valid during
    // the conversion.
    const QString k = keyword.trimmed();
    QString h = QString::fromUtf16(GetHexCode(reinterpret_cast<const char16_t*>(k.utf16()), HEXLET_ENC_UTF8));
    // Hex pairs parted by spaces, "61 20 62" for "a b", become "61%20%62", then "61+%62", and with
    // the leading sign "%61+%62".
    h.replace(QLatin1Char(' '), QLatin1Char('%'));
    h.replace(QStringLiteral("%20"), QStringLiteral("+"));
    // The first pair has no separator before it, so its sign is added here. An empty hex string
    // gains a "%" and loses it again below, which leaves the query empty.
    if (!h.startsWith(QLatin1Char('%')))
        h.prepend(QLatin1Char('%'));
    if (h.endsWith(QLatin1Char('%')))
        h.chop(1);
    return h;
}

QString BuildSearchURL(TWebSite site, const QString& query) {
    const TSiteRule* r = SiteRule(site);
    if (!r)
        return {};
    // The host is appended before the query is put in, so the query may hold anything without
    // disturbing the format.
    QString format = SiteBase(site) + r->SearchFormat;
    if (r->SearchEndsWithHost)
        format += SiteHost(site);
    // The query is spliced in by position because it is full of "%" signs that a formatting call
    // could misread. The p + 2 skips the two characters of the placeholder.
    const qsizetype p = format.indexOf(QStringLiteral("%s"));
    return p < 0 ? format : format.left(p) + query + format.mid(p + 2);
}

std::optional<TWebSite> RecognizeSite(const QString& address) {
    const QString a = address.toLower();
    for (TWebSite site : {TWebSite::YouTube, TWebSite::MyVideo, TWebSite::Google})
        if (a.contains(SiteDomain(site) + SiteRule(site)->MarkerPath))
            return site;
    return std::nullopt;
}

std::optional<QString> ProcessDownloadURL(TWebSite site, const QString& group1) {
    const TSiteRule* r = SiteRule(site);
    // A row without a Process function gives no value, the same answer as a site without a row.
    if (!r || !r->Process)
        return std::nullopt;
    return r->Process(group1);
}

std::optional<QString> ExtractDownloadURL(TWebSite site, const QString& page) {
    const TSiteRule* r = SiteRule(site);
    if (!r || page.isEmpty())
        return std::nullopt;
    // Only the first kMaxMatchChars characters are searched, which bounds the work on a huge page;
    // an address beyond them is not found.
    const auto m = r->DownRe.match(QStringView(page).left(kMaxMatchChars));
    if (!m.hasMatch())
        return std::nullopt;
    auto url = ProcessDownloadURL(site, m.captured(1));
    // An empty address counts as none, so a caller that gets a value has something to fetch.
    if (url && url->isEmpty())
        return std::nullopt;
    return url;
}

void SetupSearch(TResultPager& parser, TWebSite site, const QString& keyword, int maxPage, const TProxyInfo& proxy) {
    TWebInfo info;
    info.WebSite = site;
    info.URL = BuildSearchURL(site, BuildSearchQuery(keyword));
    // A site without a row leaves both expressions empty, and its address is empty too.
    if (const TSiteRule* r = SiteRule(site)) {
        info.Exp = r->Exp;
        info.NextPageExp = r->NextPageExp;
    }
    info.GetDownURL = false;
    // Everything is set before the caller starts the pager; TSearchTab::StartSearch first makes
    // sure that it is not busy.
    parser.SetWebSite(info);
    parser.SetMaxPage(maxPage);
    parser.SetProxyInfo(proxy);
    parser.ThreadMode = true;
}
