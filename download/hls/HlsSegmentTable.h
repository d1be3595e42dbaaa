#pragma once

// The segment table of a stream download, NAME.mp4.cfg beside its partial data, an ini file in the
// part table's manner:
//   [Stream]   StreamTable=1, URL (the address given), Variant (the media playlist chosen), Live
//   [Track0]   URL (its media playlist), Partial (the data file's name), Init (bytes of the init
//   [Track1]   section, -1 for none), Segments (in the playlist), Done (written in order), Bytes
//              (their total), Size0..SizeN-1 (each written segment's bytes), Key0.. (key addresses)
// Track1 is an audio rendition fetched beside the variant. The table never claims bytes that are
// not on disk: it is written after the data it counts has been synced.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace HlsSegmentTable {

struct TTrack {
    QString Url;
    QString Partial;
    qint64 Init = -1;
    int Segments = 0;
    QList<qint64> Sizes;  // of the segments written, in order
    QStringList Keys;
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
