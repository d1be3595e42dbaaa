/*
 * A plain value of text fields, compared field by field and declared as a metatype so that a
 * QVariant or a queued signal can carry it.
 */
#pragma once

// One search result: the site's own texts.

#include <QMetaType>
#include <QString>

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
