#pragma once

// TPauseStateFile: the ini file a paused transfer leaves for Resume ([GLOBAL] with the address,
// content length, part count and validators; a [PART_n] section per running range).

#include <QList>
#include <QString>

#include <optional>

struct TPauseState {
    struct TRange {
        int Pos = 0;
        qint64 Start = 0;      // first byte of the range's current request
        qint64 End = 0;        // the part's last byte
        qint64 DataCount = 0;  // bytes stored from Start
    };
    QString Url;
    qint64 ContentLength = 0;
    int PartCount = 0;  // 0: paused before the first reply, nothing to continue
    QString ETag;
    QString LastModified;
    QList<TRange> Ranges;
};

class TPauseStateFile {
public:
    // Replaces the state sections of the file at path (other sections stay).
    static bool Write(const QString& path, const TPauseState& state, QString* error = nullptr);
    // The state at path, checked: every part 0 .. PartCount-1 present, offsets and counts in order.
    // A state with PartCount 0 comes back unchecked, with no ranges.
    static std::optional<TPauseState> Read(const QString& path, QString* error = nullptr);
};
