#pragma once

#include <QRegularExpression>
#include <QString>

// Expressions of the site rules. "." always matches line breaks. In lazy mode every quantifier is
// lazy, including one already written lazy ("+?" stays lazy rather than turning greedy as PCRE's
// inverted greediness alone would make it).
QRegularExpression MakeRegExpr(const QString& pattern, bool caseInsensitive, bool lazy);

// The page text handed to the matcher is at most this long: with every quantifier lazy a page
// that no longer matches takes time that grows with its length.
inline constexpr qsizetype kMaxMatchChars = 1 << 20;
