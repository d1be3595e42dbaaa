/*
 * Stores a paused transfer as an ini file and reads it back, refusing a state that could not be
 * continued. Write clears the old state sections before filling in the new ones; Read collects the
 * numbered part sections in whatever order they come and lets Covers decide whether they form a
 * whole. Both report failure through the optional error text.
 */
#include "download/PauseStateFile.h"

#include "platform/ini/IniFile.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {
const QString kGlobal = QStringLiteral("GLOBAL");

// Looks for each position from 0 to PartCount-1, in any order: with PartCount 3 and sections 0 and
// 2, the search for 1 fails and the state is refused. One range with a negative start or count, or
// an end before its start, also refuses the whole state.
bool Covers(const TPauseState& state) {
    auto hasPos = [&state](int pos) {
        for (const TPauseState::TRange& r : state.Ranges)
            if (r.Pos == pos)
                return true;
        return false;
    };
    bool complete = state.ContentLength > 0 && state.PartCount >= 1;
    for (int i = 0; complete && i < state.PartCount; ++i) complete = hasPos(i);
    for (const TPauseState::TRange& r : state.Ranges)
        complete = complete && r.Start >= 0 && r.DataCount >= 0 && r.End >= r.Start;
    return complete;
}
}  // namespace

bool TPauseStateFile::Write(const QString& path, const TPauseState& state, QString* error) {
    TIniFile ini(path);
    ini.EraseSection(kGlobal);
    // Read takes in every PART_n section it finds, so leftovers must go: after a pause with four
    // ranges, one with two would otherwise bring back old ranges 2 and 3 as well.
    for (const QString& s : ini.ReadSections())
        if (s.startsWith(QLatin1String("PART_"), Qt::CaseInsensitive))
            ini.EraseSection(s);
    ini.WriteString(kGlobal, QStringLiteral("Url"), state.Url);
    ini.WriteInteger(kGlobal, QStringLiteral("ContentLength"), state.ContentLength);
    ini.WriteInteger(kGlobal, QStringLiteral("PartCount"), state.PartCount);
    ini.WriteString(kGlobal, QStringLiteral("ETag"), state.ETag);
    ini.WriteString(kGlobal, QStringLiteral("LastModified"), state.LastModified);
    for (const TPauseState::TRange& r : state.Ranges) {
        const QString sec = QStringLiteral("PART_") + QString::number(r.Pos);
        ini.WriteInteger(sec, QStringLiteral("StartOffset"), r.Start);
        ini.WriteInteger(sec, QStringLiteral("EndOffset"), r.End);
        ini.WriteInteger(sec, QStringLiteral("DataCount"), r.DataCount);
        ini.WriteString(sec, QStringLiteral("URL"), state.Url);
    }
    if (!ini.UpdateFile()) {
        if (error)
            *error = ini.ErrorString();
        return false;
    }
    return true;
}

std::optional<TPauseState> TPauseStateFile::Read(const QString& path, QString* error) {
    if (!QFileInfo::exists(path)) {
        if (error)
            *error = QStringLiteral("The pause state file %1 does not exist").arg(path);
        return std::nullopt;
    }
    TIniFile ini(path);
    TPauseState state;
    state.Url = ini.ReadString(kGlobal, QStringLiteral("Url"), QString());
    state.ContentLength = ini.ReadInt64(kGlobal, QStringLiteral("ContentLength"), 0);
    // A missing count reads as 1, not 0, so a damaged file has to pass Covers instead of being
    // taken for a transfer that starts over.
    state.PartCount = ini.ReadInteger(kGlobal, QStringLiteral("PartCount"), 1);
    // Returned before Covers, which demands at least one part and a positive length and would
    // refuse this valid state.
    if (state.PartCount == 0)
        return state;
    state.ETag = ini.ReadString(kGlobal, QStringLiteral("ETag"), QString());
    state.LastModified = ini.ReadString(kGlobal, QStringLiteral("LastModified"), QString());
    static const QRegularExpression partRe(QStringLiteral("^PART_(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    for (const QString& s : ini.ReadSections()) {
        const auto m = partRe.match(s);
        // Sections with other names, or with anything but digits after the prefix, are passed over
        // without making the state invalid.
        if (!m.hasMatch())
            continue;
        TPauseState::TRange r;
        r.Pos = m.captured(1).toInt();
        r.Start = ini.ReadInt64(s, QStringLiteral("StartOffset"), 0);
        r.End = ini.ReadInt64(s, QStringLiteral("EndOffset"), 0);
        r.DataCount = ini.ReadInt64(s, QStringLiteral("DataCount"), 0);
        state.Ranges.append(r);
    }
    if (!Covers(state)) {
        if (error)
            *error = QStringLiteral("The pause state file %1 is incomplete").arg(path);
        return std::nullopt;
    }
    return state;
}
