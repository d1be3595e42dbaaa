#pragma once

// The segment table of a stream download, NAME.mp4.cfg beside its partial data, an ini file in the
// part table's manner:
//   [Stream]   StreamTable=1, URL (the address given), Variant (the media playlist chosen), Live
//   [Track0]   URL (its media playlist), Partial (the data file's name), Init (bytes of the init
//   [Track1]   section, -1 for none), InitAt (where it is in the data), Segments (in the playlist),
//              Done (segments written), Bytes (the data's length), SizeK and AtK (bytes and offset
//              of segment K, for each written one), Key0.. (key addresses)
// Segments are appended to the data as they complete, so in any order; the remux reads them back in
// the playlist's. A table without At keys (older, written in order) has its segments one after the
// other behind the init section. Track1 is an audio rendition fetched beside the variant. The table
// never claims bytes that are not on disk: it is written after the data it counts has been synced.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace HlsSegmentTable {

// Where a written segment is in the partial data.
struct TPiece {
    qint64 At = 0;
    qint64 Size = 0;
    bool operator==(const TPiece&) const = default;
};

struct TTrack {
    QString Url;
    QString Partial;
    qint64 Init = -1;
    qint64 InitAt = 0;
    int Segments = 0;
    QMap<int, TPiece> Pieces;  // segment index -> its bytes in the data
    QStringList Keys;
    // The data's length: the end of the last piece.
    qint64 Bytes() const;
};

struct TTable {
    QString Url;
    QString Variant;
    bool Live = false;
    QList<TTrack> Tracks;
};

QByteArray Serialize(const TTable& table);
// nullopt when the file is missing or not a segment table.
std::optional<TTable> Load(const QString& path);
// The file is a segment table (not a download's part table).
bool IsSegmentTable(const QString& path);

}  // namespace HlsSegmentTable
