#pragma once

// What resolution needs for an address of a known site.

#include "web/WebSite.h"

#include <QString>

struct TResolveTarget {
    TWebSite Site = TWebSite::Baidu;
    bool Known = false;  // false: not a play address; the address itself is the download address
    QString TitleExp;
    QString DownExp;
    QString Ext;
};
// Recognises the site of a play address as the New Download path does.
TResolveTarget ResolveTargetFor(const QString& address);
// "youtube", "google", "myvideo", or "none".
QString SiteName(const TResolveTarget& target);
