#pragma once

// HlsPlaylist: the text of an HLS playlist (.m3u8) read into what a stream download needs, as pure
// functions: a master playlist's variants and audio renditions, a media playlist's segments with
// their byte ranges, keys, init sections and discontinuities. Addresses come out absolute, resolved
// against the playlist's own address.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace HlsPlaylist {

struct TVariant {
    qint64 Bandwidth = 0;
    int Width = 0;
    int Height = 0;
    QString Url;
    QString AudioGroup;  // the AUDIO group the variant names, or empty
};

struct TRendition {
    QString Type;  // AUDIO, SUBTITLES, ...
    QString GroupId;
    QString Name;
    bool Default = false;
    QString Url;  // empty: the rendition is inside the variant's own segments
};

struct TMaster {
    QList<TVariant> Variants;
    QList<TRendition> Renditions;
};

struct TKey {
    QString Method;  // NONE, AES-128, SAMPLE-AES, ...
    QString Url;
    QByteArray Iv;  // 16 bytes, or empty: the segment's sequence number is the IV
};

// A byte range of a resource: Offset < 0 means the whole resource.
struct TRange {
    QString Url;
    qint64 Offset = -1;
    qint64 Length = -1;
};

struct TSegment {
    TRange Data;
    double Duration = 0;
    qint64 Sequence = 0;
    int Key = -1;  // index into TMedia::Keys, -1 for none
    int Map = -1;  // index into TMedia::Maps (fragmented MP4's init section), -1 for none
    bool Discontinuity = false;
};

struct TMedia {
    double TargetDuration = 0;
    qint64 MediaSequence = 0;
    bool EndList = false;
    QList<TKey> Keys;
    QList<TRange> Maps;
    QList<TSegment> Segments;
    double TotalDuration() const;
};

enum class TChoice { Highest, Lowest, UpToHeight };

// The reply is a playlist: its first line is #EXTM3U, its type is an HLS one, or the address's own
// file name ends in .m3u8.
bool IsPlaylistType(const QString& contentType);
bool NamesPlaylist(const QString& url);
bool StartsPlaylist(const QByteArray& head);

// A master playlist lists variants (#EXT-X-STREAM-INF) rather than segments.
bool IsMaster(const QByteArray& text);
// nullopt with *error when the text is not a playlist.
std::optional<TMaster> ParseMaster(const QByteArray& text, const QString& baseUrl, QString* error = nullptr);
std::optional<TMedia> ParseMedia(const QByteArray& text, const QString& baseUrl, QString* error = nullptr);

// The variant to fetch: the highest or lowest BANDWIDTH, or the highest not taller than maxHeight
// (the lowest one when none is). -1 when there are none.
int ChooseVariant(const QList<TVariant>& variants, TChoice choice, int maxHeight = 0);
// The audio rendition of the variant's group to fetch beside it (the DEFAULT=YES one, else the
// first), or nullopt when the variant carries its own audio.
std::optional<TRendition> AudioFor(const TMaster& master, const TVariant& variant);

// The IV of a segment: the key's own, or the sequence number as a 128-bit big-endian number.
QByteArray SegmentIv(const TKey& key, qint64 sequence);

}  // namespace HlsPlaylist
