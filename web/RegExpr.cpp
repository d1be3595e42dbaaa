#include "web/RegExpr.h"

#include <QDebug>

namespace {
// Index just past a quantifier ("*", "+", "?", "{n}", "{n,}", "{n,m}") starting at `at`, or -1.
qsizetype QuantifierEnd(const QString& p, qsizetype at) {
    const qsizetype n = p.size();
    if (at >= n)
        return -1;
    const QChar c = p.at(at);
    if (c == QLatin1Char('*') || c == QLatin1Char('+') || c == QLatin1Char('?'))
        return at + 1;
    if (c != QLatin1Char('{'))
        return -1;
    qsizetype j = at + 1;
    bool digits = false;
    while (j < n && p.at(j).isDigit()) {
        ++j;
        digits = true;
    }
    if (j < n && p.at(j) == QLatin1Char(',')) {
        ++j;
        while (j < n && p.at(j).isDigit()) ++j;
    }
    return digits && j < n && p.at(j) == QLatin1Char('}') ? j + 1 : -1;
}

// Index just past the character class whose "[" is at `at` (a "]" right after "[" or "[^" is a
// member; an escape never closes it).
qsizetype ClassEnd(const QString& p, qsizetype at) {
    const qsizetype n = p.size();
    qsizetype j = at + 1;
    if (j < n && p.at(j) == QLatin1Char('^'))
        ++j;
    if (j < n && p.at(j) == QLatin1Char(']'))
        ++j;
    while (j < n && p.at(j) != QLatin1Char(']')) j += p.at(j) == QLatin1Char('\\') ? 2 : 1;
    return qMin(j + 1, n);
}

// Index just past the token (not a quantifier) starting at `at`; atom tells whether a quantifier
// may follow it.
qsizetype TokenEnd(const QString& p, qsizetype at, bool& atom) {
    const QChar c = p.at(at);
    if (c == QLatin1Char('\\')) {
        atom = true;
        return at + 2;
    }
    if (c == QLatin1Char('[')) {
        atom = true;
        return ClassEnd(p, at);
    }
    if (c == QLatin1Char('(')) {
        atom = false;
        return at + 1 < p.size() && p.at(at + 1) == QLatin1Char('?') ? at + 2 : at + 1;
    }
    atom = c != QLatin1Char('|');
    return at + 1;
}

// Drops the "?" that marks a quantifier lazy, so inverted greediness makes it lazy again.
QString StripLazyMarks(const QString& p) {
    QString out;
    out.reserve(p.size());
    const qsizetype n = p.size();
    qsizetype i = 0;
    bool atom = false;  // the previous token can take a quantifier
    while (i < n) {
        if (atom) {
            if (const qsizetype q = QuantifierEnd(p, i); q > 0) {
                out += p.mid(i, q - i);
                i = q;
                if (i < n && p.at(i) == QLatin1Char('?'))
                    ++i;
                atom = false;
                continue;
            }
        }
        const qsizetype end = TokenEnd(p, i, atom);
        out += p.mid(i, end - i);
        i = end;
    }
    return out;
}
}  // namespace

QRegularExpression MakeRegExpr(const QString& pattern, bool caseInsensitive, bool lazy) {
    QRegularExpression::PatternOptions o = QRegularExpression::DotMatchesEverythingOption;
    if (caseInsensitive)
        o |= QRegularExpression::CaseInsensitiveOption;
    if (lazy)
        o |= QRegularExpression::InvertedGreedinessOption;
    QRegularExpression re(lazy ? StripLazyMarks(pattern) : pattern, o);
    // An invalid expression is logged and still returned; matching with it finds nothing.
    if (!re.isValid())
        qWarning("Invalid expression %s: %s", qPrintable(pattern), qPrintable(re.errorString()));
    re.optimize();
    return re;
}
