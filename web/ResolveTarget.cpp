/*
 * Copies the expressions and extension of the matching site rule into a plain value; an
 * unrecognised address comes back with Known false and empty texts.
 */
#include "web/ResolveTarget.h"

#include "web/SiteRules.h"

TResolveTarget ResolveTargetFor(const QString& address) {
    TResolveTarget t;
    const auto site = RecognizeSite(address);
    if (!site)
        return t;
    const TSiteRule* r = SiteRule(*site);
    t.Site = *site;
    t.Known = true;
    t.TitleExp = r->TitleExp;
    t.DownExp = r->DownExp;
    t.Ext = r->Ext;
    return t;
}

QString SiteName(const TResolveTarget& target) {
    // Site has a default value, so it means nothing until Known is set.
    const TSiteRule* r = target.Known ? SiteRule(target.Site) : nullptr;
    return r ? r->Name : QStringLiteral("none");
}
