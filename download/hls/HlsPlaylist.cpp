/*
 * Turns playlist text into structures a stream download can work with, and answers the choices
 * made on them. Both parsers split the text with Lines, check the head and then go through it in
 * order, since a tag describes the address line that comes after it. For a media playlist
 * TMediaReader carries that state from line to line; keys and init sections are kept once in
 * lists, and segments point to them by index. ChooseVariant, AudioFor and SegmentIv then work on
 * the parsed result alone.
 */
#include "download/hls/HlsPlaylist.h"

#include <QHash>
#include <QUrl>

#include <algorithm>

namespace HlsPlaylist {

namespace {

const QByteArray kTag = QByteArrayLiteral("#EXTM3U");

// An attribute list: NAME=value pairs separated by commas; a quoted value may hold commas.
QHash<QString, QString> Attributes(const QByteArray& text) {
    QHash<QString, QString> out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == ',')) ++i;
        const qsizetype eq = text.indexOf('=', i);
        // Text without a further '=' ends the reading; the pairs found so far are kept.
        if (eq < 0)
            break;
        const QString name = QString::fromUtf8(text.mid(i, eq - i)).trimmed().toUpper();
        i = eq + 1;
        QByteArray value;
        // A quoted value runs to the next quote, or to the end of the text when none follows. What
        // stands between the closing quote and the next comma is skipped, so the next name starts
        // clean.
        if (i < n && text[i] == '"') {
            const qsizetype close = text.indexOf('"', i + 1);
            const qsizetype end = close < 0 ? n : close;
            value = text.mid(i + 1, end - i - 1);
            i = end + 1;
            while (i < n && text[i] != ',') ++i;
        } else {
            const qsizetype comma = text.indexOf(',', i);
            const qsizetype end = comma < 0 ? n : comma;
            value = text.mid(i, end - i).trimmed();
            i = end;
        }
        // A name given twice keeps its last value.
        out.insert(name, QString::fromUtf8(value));
    }
    return out;
}

// An absolute address comes out as it is; a relative one replaces the last part of the base:
// "seg1.ts" in /a/list.m3u8 becomes /a/seg1.ts on the same host.
QString Resolve(const QString& base, const QString& uri) {
    return QUrl(base).resolved(QUrl(uri.trimmed())).toString();
}

// "n[@o]"; a missing offset follows the previous range of the same resource.
TRange ByteRange(const QString& text, const QString& url, const TRange* previous) {
    TRange r;
    r.Url = url;
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    r.Length = text.left(at < 0 ? text.size() : at).trimmed().toLongLong();
    // "500@1000" gives Offset 1000 and Length 500. A bare "300" after it on the same address
    // starts at 1000 + 500 = 1500; with no earlier range to follow it starts at 0.
    if (at >= 0)
        r.Offset = text.mid(at + 1).trimmed().toLongLong();
    else
        r.Offset = previous && previous->Url == url && previous->Offset >= 0 ? previous->Offset + previous->Length : 0;
    return r;
}

// The result has exactly 16 bytes, the one size SegmentIv accepts as a key's own IV. Short input
// is filled with zeros on the left, so "0x1F" becomes 15 zero bytes and 1F; of long input the last
// 16 bytes count.
QByteArray HexIv(const QString& text) {
    QString hex = text.trimmed();
    if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        hex = hex.mid(2);
    QByteArray iv = QByteArray::fromHex(hex.toLatin1());
    if (iv.size() > 16)
        iv = iv.right(16);
    while (iv.size() < 16) iv.prepend('\0');
    return iv;
}

QList<QByteArray> Lines(const QByteArray& text) {
    QList<QByteArray> out;
    for (QByteArray line : text.split('\n')) {
        // Trimming also takes off the '\r' of a CRLF line end, which would otherwise stay in
        // addresses and values.
        line = line.trimmed();
        if (!line.isEmpty())
            out << line;
    }
    // A byte order mark would keep the first line from matching the head tag.
    if (!out.isEmpty() && out.first().startsWith("\xEF\xBB\xBF"))
        out.first().remove(0, 3);
    return out;
}

bool CheckHead(const QList<QByteArray>& lines, QString* error) {
    if (!lines.isEmpty() && lines.first().startsWith(kTag))
        return true;
    if (error)
        *error = QStringLiteral("The address does not give an HLS playlist");
    return false;
}

// Splits at the first colon only, so the colons of an address inside the value stay.
QByteArray Value(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : line.mid(colon + 1);
}

// The state of a media playlist's reading between a segment's tags and its address.
struct TMediaReader {
    explicit TMediaReader(const QString& baseUrl) : base(baseUrl) {}
    TMedia media;
    // A reference, not a copy: the string given to the constructor must outlive the reader, as
    // ParseMedia's parameter does.
    const QString& base;
    double duration = 0;
    bool discontinuity = false;
    std::optional<QString> pendingRange;
    // Key and map stay in force for the segments that follow until another tag changes them,
    // unlike duration, discontinuity and pendingRange, which Uri resets.
    int key = -1;
    int map = -1;
    qint64 sequence = 0;

    void Tag(const QByteArray& line) {
        if (line.startsWith("#EXTINF:")) {
            // Only the part before the first comma is the duration: "9.009,Intro" gives 9.009.
            duration = Value(line).split(',').first().trimmed().toDouble();
        } else if (line.startsWith("#EXT-X-TARGETDURATION:")) {
            media.TargetDuration = Value(line).trimmed().toDouble();
        } else if (line.startsWith("#EXT-X-MEDIA-SEQUENCE:")) {
            media.MediaSequence = Value(line).trimmed().toLongLong();
            // The count restarts here: with a value of 100 the next segments get 100, 101 and so
            // on. Without the tag it starts at 0.
            sequence = media.MediaSequence;
        } else if (line.startsWith("#EXT-X-ENDLIST")) {
            media.EndList = true;
        } else if (line.startsWith("#EXT-X-DISCONTINUITY") && !line.startsWith("#EXT-X-DISCONTINUITY-")) {
            discontinuity = true;
        } else if (line.startsWith("#EXT-X-BYTERANGE:")) {
            // Kept as text until the address line, because a range without an offset can only be
            // worked out once the segment's address is known.
            pendingRange = QString::fromUtf8(Value(line));
        } else if (line.startsWith("#EXT-X-KEY:")) {
            KeyTag(Attributes(Value(line)));
        } else if (line.startsWith("#EXT-X-MAP:")) {
            MapTag(Attributes(Value(line)));
        }
    }

    void KeyTag(const QHash<QString, QString>& a) {
        TKey k;
        k.Method = a.value(QStringLiteral("METHOD")).toUpper();
        // NONE ends the encryption for the segments that follow. It adds no entry, so Keys holds
        // only real keys.
        if (k.Method == QLatin1String("NONE")) {
            key = -1;
            return;
        }
        if (a.contains(QStringLiteral("URI")))
            k.Url = Resolve(base, a.value(QStringLiteral("URI")));
        if (a.contains(QStringLiteral("IV")))
            k.Iv = HexIv(a.value(QStringLiteral("IV")));
        // Keys are only ever appended, so the indexes that earlier segments hold stay valid.
        media.Keys << k;
        key = int(media.Keys.size()) - 1;
    }

    void MapTag(const QHash<QString, QString>& a) {
        const QString url = Resolve(base, a.value(QStringLiteral("URI")));
        TRange r;
        r.Url = url;
        // No previous range is passed, so an init section's range without an offset starts at 0.
        // Without BYTERANGE the offset stays -1, the whole resource.
        if (a.contains(QStringLiteral("BYTERANGE")))
            r = ByteRange(a.value(QStringLiteral("BYTERANGE")), url, nullptr);
        media.Maps << r;
        map = int(media.Maps.size()) - 1;
    }

    void Uri(const QByteArray& line) {
        TSegment s;
        const QString url = Resolve(base, QString::fromUtf8(line));
        s.Data.Url = url;
        // The segment before is passed along so that a range without an offset can go on where
        // that one ended.
        if (pendingRange)
            s.Data = ByteRange(*pendingRange, url, media.Segments.isEmpty() ? nullptr : &media.Segments.last().Data);
        s.Duration = duration;
        s.Sequence = sequence++;
        s.Key = key;
        s.Map = map;
        s.Discontinuity = discontinuity;
        media.Segments << s;
        // These belong to one segment only; left set, they would pass to the next one.
        duration = 0;
        discontinuity = false;
        pendingRange.reset();
    }
};

}  // namespace

double TMedia::TotalDuration() const {
    double total = 0;
    for (const TSegment& s : Segments) total += s.Duration;
    return total;
}

bool IsPlaylistType(const QString& contentType) {
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed();
    return type.compare(QLatin1String("application/vnd.apple.mpegurl"), Qt::CaseInsensitive) == 0 ||
           type.compare(QLatin1String("application/x-mpegurl"), Qt::CaseInsensitive) == 0 ||
           type.compare(QLatin1String("audio/mpegurl"), Qt::CaseInsensitive) == 0 ||
           type.compare(QLatin1String("audio/x-mpegurl"), Qt::CaseInsensitive) == 0;
}

bool NamesPlaylist(const QString& url) {
    // Only the path is looked at, so a query after the name, as in "list.m3u8?id=1", does no harm.
    return QUrl(url).path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

bool StartsPlaylist(const QByteArray& head) {
    QByteArray h = head;
    if (h.startsWith("\xEF\xBB\xBF"))
        h.remove(0, 3);
    // The tag must be the whole line: a longer word that merely begins with it does not count.
    return h.startsWith(kTag) && (h.size() == kTag.size() || h[kTag.size()] == '\r' || h[kTag.size()] == '\n');
}

bool IsMaster(const QByteArray& text) {
    for (const QByteArray& line : Lines(text))
        if (line.startsWith("#EXT-X-STREAM-INF:"))
            return true;
    return false;
}

std::optional<TMaster> ParseMaster(const QByteArray& text, const QString& baseUrl, QString* error) {
    const QList<QByteArray> lines = Lines(text);
    if (!CheckHead(lines, error))
        return std::nullopt;
    TMaster m;
    // The variant of the last stream tag, waiting for its address line. A second tag before an
    // address replaces it, and an address with no variant waiting is skipped.
    std::optional<TVariant> pending;
    for (const QByteArray& line : lines) {
        if (line.startsWith("#EXT-X-STREAM-INF:")) {
            const auto a = Attributes(Value(line));
            TVariant v;
            v.Bandwidth = a.value(QStringLiteral("BANDWIDTH")).toLongLong();
            // "1920x1080" gives width 1920 and height 1080; anything that does not split into two
            // parts leaves both at 0.
            const QStringList res = a.value(QStringLiteral("RESOLUTION")).split(QLatin1Char('x'));
            if (res.size() == 2) {
                v.Width = res[0].toInt();
                v.Height = res[1].toInt();
            }
            v.AudioGroup = a.value(QStringLiteral("AUDIO"));
            pending = v;
        } else if (line.startsWith("#EXT-X-MEDIA:")) {
            const auto a = Attributes(Value(line));
            TRendition r;
            r.Type = a.value(QStringLiteral("TYPE")).toUpper();
            r.GroupId = a.value(QStringLiteral("GROUP-ID"));
            r.Name = a.value(QStringLiteral("NAME"));
            r.Default = a.value(QStringLiteral("DEFAULT")).compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0;
            // Resolving an empty address would give the playlist's own, so Url is left empty
            // without a URI; AudioFor relies on that.
            if (a.contains(QStringLiteral("URI")))
                r.Url = Resolve(baseUrl, a.value(QStringLiteral("URI")));
            m.Renditions << r;
        } else if (!line.startsWith('#') && pending) {
            pending->Url = Resolve(baseUrl, QString::fromUtf8(line));
            m.Variants << *pending;
            pending.reset();
        }
    }
    if (m.Variants.isEmpty()) {
        if (error)
            *error = QStringLiteral("The playlist lists no streams");
        return std::nullopt;
    }
    return m;
}

// A playlist without segments is accepted here. The stream addresses of a master playlist would be
// taken for segments, so IsMaster has to be asked first.
std::optional<TMedia> ParseMedia(const QByteArray& text, const QString& baseUrl, QString* error) {
    const QList<QByteArray> lines = Lines(text);
    if (!CheckHead(lines, error))
        return std::nullopt;
    TMediaReader reader(baseUrl);
    for (const QByteArray& line : lines) {
        if (line.startsWith('#'))
            reader.Tag(line);
        else
            reader.Uri(line);
    }
    return reader.media;
}

// Goes through the list once, keeping the index of the best so far. The comparisons are strict, so
// of equal variants the earlier one wins.
int ChooseVariant(const QList<TVariant>& variants, TChoice choice, int maxHeight) {
    int best = -1;
    for (int i = 0; i < variants.size(); ++i) {
        const TVariant& v = variants[i];
        if (best < 0) {
            best = i;
            continue;
        }
        const TVariant& b = variants[best];
        if (choice == TChoice::Lowest) {
            if (v.Bandwidth < b.Bandwidth)
                best = i;
        } else if (choice == TChoice::Highest || maxHeight <= 0) {
            if (v.Bandwidth > b.Bandwidth)
                best = i;
        } else {
            // With maxHeight 720 and heights 1080, 720 and 480 at falling bandwidths, 720 wins: it
            // fits where 1080 does not, and 480 has less bandwidth. With 360 none fits and the
            // smallest bandwidth, 480, is taken. A variant without a resolution has height 0 and
            // so counts as fitting.
            const bool fits = v.Height <= maxHeight, bestFits = b.Height <= maxHeight;
            if ((fits && !bestFits) || (fits == bestFits && fits && v.Bandwidth > b.Bandwidth) ||
                (!fits && !bestFits && v.Bandwidth < b.Bandwidth))
                best = i;
        }
    }
    return best;
}

std::optional<TRendition> AudioFor(const TMaster& master, const TVariant& variant) {
    if (variant.AudioGroup.isEmpty())
        return std::nullopt;
    std::optional<TRendition> first;
    for (const TRendition& r : master.Renditions) {
        // A rendition without an address has nothing to fetch beside the variant, so it is passed
        // over even when it is the default.
        if (r.Type != QLatin1String("AUDIO") || r.GroupId != variant.AudioGroup || r.Url.isEmpty())
            continue;
        if (r.Default)
            return r;
        if (!first)
            first = r;
    }
    return first;
}

QByteArray SegmentIv(const TKey& key, qint64 sequence) {
    if (key.Iv.size() == 16)
        return key.Iv;
    QByteArray iv(16, '\0');
    // The lowest byte goes last: sequence 258 puts 1 into byte 14 and 2 into byte 15. Bytes 0 to 7
    // stay zero, as the number has only 64 bits.
    for (int i = 0; i < 8; ++i) iv[15 - i] = char((quint64(sequence) >> (8 * i)) & 0xFF);
    return iv;
}

}  // namespace HlsPlaylist
