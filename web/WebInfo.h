#pragma once

// Site kinds, the site rule fed to the search component, and one search result.

#include <QMetaType>
#include <QString>
#include <QStringList>

enum TWebSite { BAIDU, BAIDUTOP, GOOGLE, YOUTUBE, METACAFE, TUDOU, YOUKU, VBREAK, MYVIDEO };

enum TParseStatus { psReady, psBusy, psError };

// What to fetch and how to read it.
struct TWebInfo {
    TWebSite WebSite = BAIDU;
    QString URL;          // page to fetch next; replaced by each next-page address
    QString Exp;          // result expression; each match is one result
    QString NextPageExp;  // group 1 is the next page's address
    bool GetDownURL = false;

    void Assign(const TWebInfo& other) { *this = other; }
    void Clear() {
        URL.clear();
        Exp.clear();
    }
};

// One search result: the site's own texts.
struct TParseData {
    QString Title;
    QString Description;
    QString PlayURL;
    QString DownURL;
    QString Extra1;
    QString Extra2;
    QString Extra3;
    QString Extra4;
    QString Extra5;
    QString Duration;
    QString Extra6;
    QString Views;
    QString AddedDate;
    QString Extra7;

    bool operator==(const TParseData&) const = default;
};

Q_DECLARE_METATYPE(TParseData)
