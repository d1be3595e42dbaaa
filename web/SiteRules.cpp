/*
 * Holds the addresses and page expressions of the supported sites and derives search and download
 * addresses from them. The rules are built once and then shared, whereas hosts and domains are
 * looked up in the configuration on every call. A search runs from keyword to query to address in
 * SetupSearch, which loads the parser but leaves starting it to the caller. Download addresses
 * take the other path: a page is matched with DownRe, and the captured group is reshaped for its
 * site.
 */
#include "web/SiteRules.h"

#include "core/Settings.h"
#include "hexlet/Hexlet.h"
#include "platform/ini/IniFile.h"
#include "web/ParseURLEx.h"
#include "web/RegExpr.h"
#include "web/WebFun.h"

namespace {
TSiteRule MakeRule(TWebSite site) {
    TSiteRule r;
    r.Site = site;
    switch (site) {
        case YOUTUBE:
            r.BoxText = QStringLiteral("YouTube.com");
            r.SearchFormat = QStringLiteral("/results?search_query=%s&search_type=&aq=f");
            // The group order is a contract with FillParseData: duration, filler markup, video id,
            // title, description, date, views. Adding a group shifts all later ones. ParsePage
            // compiles this lazily, so each ".*" takes the shortest stretch that fits.
            r.Exp = QStringLiteral(
                R"re(<div class="video-time"><span id="[^"]+">([^<>]+)</span>(.*)\s+.*<a id="video-long-title-([^"]+)" href=".*"  title="(.*)" rel="nofollow">.*</a>\s+.*<div id="video-description-[^"]+"  class="video-description">(.*)</div>\s+.*<span id="[^"]+" class="video-date-added">([^<>]+)</span>\s+.*<span id="[^"]+" class="video-view-count">([^a-z]+) [^<>]+</span>)re");
            // Compiled greedy by NextPageURL, which is why the short stretches carry their own
            // "+?".
            r.NextPageExp =
                QStringLiteral(R"re(<a href='([^']+)' class="pagerNotCurrent"[^>]+?>[^1-9]+</a>[^<]+?</div>)re");
            r.MarkerPath = QStringLiteral("/watch?");
            r.TitleExp = QStringLiteral("<title>YouTube - (.*)</title>");
            r.DownExp = QStringLiteral(R"re("fmt_url_map": "[^"]+(http[^"]+)")re");
            r.Ext = QStringLiteral(".flv");
            break;
        case GOOGLE:
            r.BoxText = QStringLiteral("Google.com");
            // Ends in an open parameter that BuildSearchURL completes with the site's host.
            r.SearchFormat = QStringLiteral("/videosearch?q=%s&sitesearch=");
            r.Exp = QStringLiteral(
                R"re(<span class=rl-filetype>\s+.*<a href=([^"]+) onclick="[^"]+;" target=[^>]+>\s+(.*)</a>\s</div>\s+.*<span>([^ ]+ )-</span>\s<span class=rl-age>([^<]+)</span>\s+.*<div class=rl-snippet>\s(.*)\s</div>)re");
            r.NextPageExp = QStringLiteral(R"re(<td class=next nowrap>\s<a href=([^ ]+) id=main-pagi-next>)re");
            r.MarkerPath = QStringLiteral("/videoplay?docid=");
            r.TitleExp = QStringLiteral("<title>(.*)</title>");
            r.DownExp = QStringLiteral("<span id=download-instructions-span>.*<a href=([^>]+)>");
            r.Ext = QStringLiteral(".mp4");
            break;
        case MYVIDEO:
            r.BoxText = QStringLiteral("MyVideo.de");
            r.SearchFormat = QStringLiteral("/Videos_A-Z?searchWord=%s");
            r.Exp = QStringLiteral(
                R"re(<div class='vThumb'><a href='([^']+)'  class='vLink' title='([^']+)'>.*"/> ([^>]+)</span>.*<span id='[^']+'>([^>]+) </span>)re");
            r.NextPageExp = QStringLiteral(R"re(<a class='pView pnNext' title='\d+' href='([^']+)'>)re");
            r.MarkerPath = QStringLiteral("/watch/");
            r.TitleExp = QStringLiteral("<h1 class=.*>(.*)</h1>");
            // Captures the address of the preview picture, from which ProcessDownloadURL makes
            // that of the video.
            r.DownExp =
                QStringLiteral(R"re(<meta name='medium' content='Video'/><link rel='image_src' href='([^"]+)' />)re");
            r.Ext = QStringLiteral(".flv");
            break;
        default:
            break;
    }
    // DownRe is lazy and ignores case, whereas ParsePage passes the DownExp text to GetPageMatch,
    // which compiles it greedy and case-sensitive. Check a changed DownExp in both modes.
    r.DownRe = MakeRegExpr(r.DownExp, true, true);
    r.TitleRe = MakeRegExpr(r.TitleExp, false, false);
    return r;
}

struct TRules {
    TSiteRule youtube = MakeRule(YOUTUBE);
    TSiteRule google = MakeRule(GOOGLE);
    TSiteRule myvideo = MakeRule(MYVIDEO);
};

const TRules& Rules() {
    // Built on first use, which C++ makes thread-safe, and never changed afterwards; the pointers
    // SiteRule returns stay valid while the program runs.
    static const TRules rules;
    return rules;
}

// Start of the keys in the "Sites" section: "YouTube" gives "YouTubeHost" and "YouTubeDomain".
// Changing it would orphan stored settings.
QString SiteKeyPrefix(TWebSite site) {
    switch (site) {
        case YOUTUBE:
            return QStringLiteral("YouTube");
        case GOOGLE:
            return QStringLiteral("GoogleVideo");
        case MYVIDEO:
            return QStringLiteral("MyVideo");
        default:
            return {};
    }
}
}  // namespace

const QList<TWebSite>& KnownSites() {
    static const QList<TWebSite> sites{YOUTUBE, GOOGLE, MYVIDEO};
    return sites;
}

const TSiteRule* SiteRule(TWebSite site) {
    switch (site) {
        case YOUTUBE:
            return &Rules().youtube;
        case GOOGLE:
            return &Rules().google;
        case MYVIDEO:
            return &Rules().myvideo;
        default:
            return nullptr;
    }
}

TWebSite SiteAtBoxIndex(int index) {
    // Follows the order of KnownSites; an index outside 0 to 2, such as -1, falls back to YOUTUBE.
    return index == 1 ? GOOGLE : index == 2 ? MYVIDEO : YOUTUBE;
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

TSiteAddress SiteHostSetting(TWebSite site) {
    QString def;
    switch (site) {
        case YOUTUBE:
            def = QStringLiteral("www.youtube.com");
            break;
        case GOOGLE:
            def = QStringLiteral("video.google.com");
            break;
        case MYVIDEO:
            def = QStringLiteral("www.myvideo.de");
            break;
        default:
            return {};
    }
    return SplitSiteValue(
        TIniFile(TSettings::ConfigPath()).ReadString(QStringLiteral("Sites"), SiteKeyPrefix(site) + "Host", def));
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
    QString def;
    switch (site) {
        case YOUTUBE:
            def = QStringLiteral("youtube.com");
            break;
        case GOOGLE:
            def = QStringLiteral("video.google.com");
            break;
        case MYVIDEO:
            def = QStringLiteral("myvideo.de");
            break;
        default:
            return {};
    }
    // Lower case because RecognizeSite searches a lower-cased address for it.
    return SplitSiteValue(TIniFile(TSettings::ConfigPath())
                              .ReadString(QStringLiteral("Sites"), SiteKeyPrefix(site) + "Domain", def))
        .host.toLower();
}

QString SiteBase(TWebSite site) {
    // One lookup supplies both parts, so scheme and host belong to the same stored value.
    const TSiteAddress a = SiteHostSetting(site);
    return (a.scheme.isEmpty() ? QStringLiteral("http") : a.scheme) + QStringLiteral("://") + a.host;
}

QString BuildSearchQuery(const QString& keyword) {
    // Trimming also ensures that the first code, which has no "%" in front when "%20" is replaced,
    // is not a blank.
    const QString k = keyword.trimmed();
    QString h = QString::fromUtf16(GetHexCode(reinterpret_cast<const char16_t*>(k.utf16()), HEXLET_ENC_UTF8));
    // Turns blank-separated codes into a query: "61 20 62 " becomes "61%20%62%", then "61+%62%",
    // and with the ends put right "%61+%62". Blanks must become "%" first, or there would be no
    // "%20" to replace. An empty text gains a "%" and loses it again, so it stays empty.
    h.replace(QLatin1Char(' '), QLatin1Char('%'));
    h.replace(QStringLiteral("%20"), QStringLiteral("+"));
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
    QString format = SiteBase(site) + r->SearchFormat;
    if (site == GOOGLE)
        format += SiteHost(site);
    const qsizetype p = format.indexOf(QStringLiteral("%s"));
    // The query goes in unchanged at the first "%s", so its percent codes reach the address as
    // they are.
    return p < 0 ? format : format.left(p) + query + format.mid(p + 2);
}

std::optional<TWebSite> RecognizeSite(const QString& address) {
    const QString a = address.toLower();
    for (TWebSite site : {YOUTUBE, MYVIDEO, GOOGLE})
        if (a.contains(SiteDomain(site) + SiteRule(site)->MarkerPath))
            return site;
    return std::nullopt;
}

std::optional<QString> ProcessDownloadURL(TWebSite site, const QString& group1) {
    switch (site) {
        case GOOGLE:
            return group1;
        case YOUTUBE:
            return UnescapeUrl(group1);
        case MYVIDEO: {
            static const QRegularExpression thumbs(QStringLiteral("/thumbs/"));
            static const QRegularExpression ending(QStringLiteral("_\\d.\\w{3}"),
                                                   QRegularExpression::DotMatchesEverythingOption);
            // Turns a picture address into a video address: "/a/thumbs/12_1.jpg" becomes
            // "/a/12_1.jpg", then "/a/12", then "/a/12.flv".
            QString s = group1;
            s.replace(thumbs, QStringLiteral("/"));
            s.replace(ending, QString());
            return s + QStringLiteral(".flv");
        }
        default:
            return std::nullopt;
    }
}

std::optional<QString> ExtractDownloadURL(TWebSite site, const QString& page) {
    const TSiteRule* r = SiteRule(site);
    if (!r || page.isEmpty())
        return std::nullopt;
    const auto m = r->DownRe.match(QStringView(page).left(kMaxMatchChars));
    if (!m.hasMatch())
        return std::nullopt;
    auto url = ProcessDownloadURL(site, m.captured(1));
    // An empty address counts as not found, so callers get either a non-empty address or nullopt.
    if (url && url->isEmpty())
        return std::nullopt;
    return url;
}

// Call it before Start, which reads ThreadMode once. A site without a rule leaves address and
// expressions empty.
void SetupSearch(TParseURLEx& parser, TWebSite site, const QString& keyword, int maxPage, const TProxyInfo& proxy) {
    TWebInfo info;
    info.WebSite = site;
    info.URL = BuildSearchURL(site, BuildSearchQuery(keyword));
    if (const TSiteRule* r = SiteRule(site)) {
        info.Exp = r->Exp;
        info.NextPageExp = r->NextPageExp;
    }
    // Spares ParsePage the additional page fetch for each match.
    info.GetDownURL = false;
    // Needed for every search, even a repeated one, because a parse that followed next links has
    // replaced the stored address with a later page's.
    parser.SetWebSite(info);
    parser.SetMaxPage(maxPage);
    parser.SetProxyInfo(proxy);
    parser.ThreadMode = true;
}
