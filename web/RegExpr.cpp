/*
 * Builds the expressions for the site rules, where lazy mode means that no quantifier is greedy.
 * PCRE's inversion flips lazy quantifiers to greedy as well, so the pattern is first rewritten
 * token by token without its lazy marks and then compiled with the inversion on.
 */
#include "web/RegExpr.h"

#include <QDebug>

namespace {
// Drops the "?" that marks a quantifier lazy, so inverted greediness makes it lazy again.
QString StripLazyMarks(const QString& p) {
    QString out;
    out.reserve(p.size());
    const qsizetype n = p.size();
    qsizetype i = 0;
    auto quantifierEnd = [&](qsizetype at) -> qsizetype {
        // Index just past a quantifier starting at `at`, or -1.
        if (at >= n)
            return -1;
        const QChar c = p.at(at);
        if (c == QLatin1Char('*') || c == QLatin1Char('+') || c == QLatin1Char('?'))
            return at + 1;
        if (c == QLatin1Char('{')) {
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
            // Counts as a quantifier in the forms {2}, {2,} and {2,5}; other braces are ordinary
            // text.
            if (digits && j < n && p.at(j) == QLatin1Char('}'))
                return j + 1;
        }
        return -1;
    };
    // Tells a quantifier from a "?" with another role. In "[^>]+?>" the class sets it, "+" is
    // copied, the "?" after it is dropped, and the result is "[^>]+>".
    bool atom = false;  // the previous token can take a quantifier
    while (i < n) {
        const QChar c = p.at(i);
        if (atom) {
            const qsizetype q = quantifierEnd(i);
            if (q > 0) {
                out += p.mid(i, q - i);
                i = q;
                if (i < n && p.at(i) == QLatin1Char('?'))
                    ++i;
                atom = false;
                continue;
            }
        }
        if (c == QLatin1Char('\\')) {
            // Copied as a pair, so an escaped "?" or "[" is not read as syntax.
            out += p.mid(i, 2);
            i += 2;
            atom = true;
        } else if (c == QLatin1Char('[')) {
            qsizetype j = i + 1;
            if (j < n && p.at(j) == QLatin1Char('^'))
                ++j;
            // A "]" in first place is a member of the class and does not close it.
            if (j < n && p.at(j) == QLatin1Char(']'))
                ++j;
            while (j < n && p.at(j) != QLatin1Char(']')) j += p.at(j) == QLatin1Char('\\') ? 2 : 1;
            // Stepping over a backslash pair can pass the end of an unclosed class, hence the
            // limit.
            j = qMin(j + 1, n);
            out += p.mid(i, j - i);
            i = j;
            atom = true;
        } else if (c == QLatin1Char('(')) {
            out += c;
            ++i;
            // This "?" opens a special group such as "(?:" and has to stay. A closing ")" takes
            // the last branch and sets atom, so "(a)+?" loses its mark.
            if (i < n && p.at(i) == QLatin1Char('?')) {
                out += p.at(i);
                ++i;
            }
            atom = false;
        } else if (c == QLatin1Char('|')) {
            out += c;
            ++i;
            atom = false;
        } else {
            out += c;
            ++i;
            atom = true;
        }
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
