/*
 * Saves the state of a stream download as INI text and reads it back: one section for the stream,
 * and one per track with its address, partial file, keys and written pieces. Serialize only builds
 * the text; Load reads a file through TIniFile after IsSegmentTable has found the marker. Both
 * sides spell out the key names themselves, so a change to one needs the same change in the other.
 */
#include "download/hls/HlsSegmentTable.h"

#include "platform/ini/IniFile.h"

#include <QFileInfo>

namespace HlsSegmentTable {

namespace {

const QString kStream = QStringLiteral("Stream");
const QString kMarker = QStringLiteral("StreamTable");

QString TrackSection(int i) {
    return QStringLiteral("Track%1").arg(i);
}

void Line(QByteArray& out, const QString& key, const QString& value) {
    out += key.toUtf8() + '=' + value.toUtf8() + "\r\n";
}

// The written segments: SizeK with AtK, or an older table's Size0.. in order behind the init.
void ReadPieces(const TIniFile& ini, const QString& sec, TTrack& tr) {
    const int done = ini.ReadInteger(sec, QStringLiteral("Done"), 0);
    qint64 next = tr.Init > 0 ? tr.InitAt + tr.Init : 0;
    // Segment numbers may have gaps, so the search runs past Done and stops once that many pieces
    // are found. With Done 2, Segments 5 and only Size0 and Size3 present, 1 and 2 are skipped and
    // the loop ends after 3.
    for (int k = 0; k < qMax(done, tr.Segments) && tr.Pieces.size() < done; ++k) {
        const qint64 size = ini.ReadInt64(sec, QStringLiteral("Size%1").arg(k), -1);
        if (size < 0)
            continue;
        // Without an At key the piece follows the one before: an init of 100 bytes at 0 and sizes
        // 50 and 70 put the pieces at 100 and 150.
        const qint64 at = ini.ReadInt64(sec, QStringLiteral("At%1").arg(k), next);
        if (at < 0)
            continue;
        tr.Pieces.insert(k, TPiece{at, size});
        next = at + size;
    }
}

}  // namespace

// The end of the piece that reaches furthest, not the sum of the sizes: an init of 100 bytes at 0
// and one piece of 50 at 400 give 450.
qint64 TTrack::Bytes() const {
    qint64 end = Init > 0 ? InitAt + Init : 0;
    for (const TPiece& p : Pieces) end = qMax(end, p.At + p.Size);
    return end;
}

QByteArray Serialize(const TTable& table) {
    QByteArray out = "[" + kStream.toUtf8() + "]\r\n";
    Line(out, kMarker, QStringLiteral("1"));
    Line(out, QStringLiteral("URL"), table.Url);
    Line(out, QStringLiteral("Variant"), table.Variant);
    Line(out, QStringLiteral("Live"), table.Live ? QStringLiteral("1") : QStringLiteral("0"));
    Line(out, QStringLiteral("Tracks"), QString::number(table.Tracks.size()));
    for (int i = 0; i < table.Tracks.size(); ++i) {
        const TTrack& t = table.Tracks[i];
        out += "[" + TrackSection(i).toUtf8() + "]\r\n";
        Line(out, QStringLiteral("URL"), t.Url);
        Line(out, QStringLiteral("Partial"), t.Partial);
        Line(out, QStringLiteral("Init"), QString::number(t.Init));
        Line(out, QStringLiteral("InitAt"), QString::number(t.InitAt));
        Line(out, QStringLiteral("Segments"), QString::number(t.Segments));
        Line(out, QStringLiteral("Done"), QString::number(t.Pieces.size()));
        // Load does not read this value back; Bytes() works it out again from the init section and
        // the pieces.
        Line(out, QStringLiteral("Bytes"), QString::number(t.Bytes()));
        // Keys are numbered without gaps, because Load stops at the first number that is missing.
        for (int k = 0; k < t.Keys.size(); ++k) Line(out, QStringLiteral("Key%1").arg(k), t.Keys[k]);
        for (auto it = t.Pieces.cbegin(); it != t.Pieces.cend(); ++it) {
            // The number is the segment's own index rather than a running count, so a gap between
            // written segments survives saving and loading.
            Line(out, QStringLiteral("Size%1").arg(it.key()), QString::number(it->Size));
            Line(out, QStringLiteral("At%1").arg(it.key()), QString::number(it->At));
        }
    }
    return out;
}

bool IsSegmentTable(const QString& path) {
    if (!QFileInfo::exists(path))
        return false;
    const TIniFile ini(path);
    // A file without the marker reads as 0, so other INI files are not taken for a segment table.
    return ini.ReadInteger(kStream, kMarker, 0) == 1;
}

std::optional<TTable> Load(const QString& path) {
    if (!IsSegmentTable(path))
        return std::nullopt;
    const TIniFile ini(path);
    TTable t;
    t.Url = ini.ReadString(kStream, QStringLiteral("URL"), QString());
    t.Variant = ini.ReadString(kStream, QStringLiteral("Variant"), QString());
    t.Live = ini.ReadBool(kStream, QStringLiteral("Live"), false);
    const int tracks = ini.ReadInteger(kStream, QStringLiteral("Tracks"), 0);
    for (int i = 0; i < tracks; ++i) {
        const QString sec = TrackSection(i);
        TTrack tr;
        tr.Url = ini.ReadString(sec, QStringLiteral("URL"), QString());
        tr.Partial = ini.ReadString(sec, QStringLiteral("Partial"), QString());
        // A missing value gives -1, which counts as no init section, just as 0 does.
        tr.Init = ini.ReadInt64(sec, QStringLiteral("Init"), -1);
        tr.InitAt = ini.ReadInt64(sec, QStringLiteral("InitAt"), 0);
        tr.Segments = ini.ReadInteger(sec, QStringLiteral("Segments"), 0);
        // Has to come after Init, InitAt and Segments are set: ReadPieces takes its first offset
        // and its search limit from them.
        ReadPieces(ini, sec, tr);
        for (int k = 0; ini.ValueExists(sec, QStringLiteral("Key%1").arg(k)); ++k)
            tr.Keys << ini.ReadString(sec, QStringLiteral("Key%1").arg(k), QString());
        t.Tracks << tr;
    }
    // Without the stream's address or a single track there is nothing to go on with, so the table
    // counts as unreadable.
    if (t.Url.isEmpty() || t.Tracks.isEmpty())
        return std::nullopt;
    return t;
}

}  // namespace HlsSegmentTable
