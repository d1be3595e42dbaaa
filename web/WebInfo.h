#pragma once

// The site rule fed to the search component: what to fetch and how to read it.

#include "web/WebSite.h"

#include <QString>

struct TWebInfo {
    TWebSite WebSite = TWebSite::Baidu;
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
