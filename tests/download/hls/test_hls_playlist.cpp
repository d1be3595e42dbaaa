// Reading HLS playlists: variants, renditions, segments with ranges, keys and init sections, the
// variant choice and the segment IV. No server: the parser's rules on texts.
#include "download/hls/HlsPlaylist.h"

#include <QtTest>

using namespace HlsPlaylist;

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data fills
// a table first, and the slot of the same name without that ending then runs once for each row.
class TestHlsPlaylist : public QObject {
    Q_OBJECT
private slots:
    void recognition_data();
    void recognition();
    void media();
    void byteRanges();
    void keysAndIvs();
    void master();
    void choice_data();
    void choice();
    void notAPlaylist();
};

// A row that expects true gives one sign only, in the type, the address or the first bytes, with
// the other two left neutral, so a single check has to carry it. The column names and types must
// match the QFETCH lines in recognition().
void TestHlsPlaylist::recognition_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("playlist");
    QTest::newRow("apple type") << "application/vnd.apple.mpegurl"
                                << "http://h/x" << QByteArray() << true;
    QTest::newRow("x- type, charset") << "Application/X-MpegURL; charset=utf-8"
                                      << "http://h/x" << QByteArray() << true;
    // The extension counts in upper case too, and with a query after it.
    QTest::newRow("name") << "application/octet-stream"
                          << "http://h/a/index.M3U8?t=1" << QByteArray() << true;
    QTest::newRow("first line") << "text/plain"
                                << "http://h/x" << QByteArray("#EXTM3U\r\n#EXT-X-VERSION:3") << true;
    QTest::newRow("first line with BOM") << ""
                                         << "http://h/x" << QByteArray("\xEF\xBB\xBF#EXTM3U\n") << true;
    // Only the path may name a playlist: .m3u8 inside the query does not count.
    QTest::newRow("a query naming .m3u8") << "video/mp4"
                                          << "http://h/v.mp4?list=a.m3u8" << QByteArray() << false;
    // The tag has to end after #EXTM3U; a longer word that merely starts with it is refused.
    QTest::newRow("m3u8 in a longer tag") << ""
                                          << "http://h/x" << QByteArray("#EXTM3UX\n") << false;
    // The size 8 is passed because the bytes begin with zeros: without it the array would end at
    // the first one and be empty. The literal is split before "ftyp" because f is a hex digit and
    // would be read as part of \x18.
    QTest::newRow("video") << "video/mp4"
                           << "http://h/v.mp4"
                           << QByteArray(
                                  "\0\0\0\x18"
                                  "ftyp",
                                  8)
                           << false;
}

void TestHlsPlaylist::recognition() {
    QFETCH(QString, type);
    QFETCH(QString, url);
    QFETCH(QByteArray, head);
    QFETCH(bool, playlist);
    // The three checks are joined by "or", so a row expecting false passes only when all of them
    // decline.
    QCOMPARE(IsPlaylistType(type) || NamesPlaylist(url) || StartsPlaylist(head), playlist);
}

void TestHlsPlaylist::media() {
    // The three segment addresses take the three forms to resolve: relative to the playlist's
    // folder, from the root of the host, and complete with another host and port.
    const QByteArray text =
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:7\n"
        "#EXT-X-MAP:URI=\"init.mp4\"\n"
        "#EXTINF:6.006,first\nseg7.m4s\n"
        "#EXT-X-DISCONTINUITY\n#EXTINF:5.5,\n/abs/seg8.m4s\n"
        "#EXTINF:2,\nhttp://other:81/seg9.m4s\n#EXT-X-ENDLIST\n";
    // The base has a port and a query. Resolved addresses keep the port, but ?tok=1 is not carried
    // over to them.
    const auto m = ParseMedia(text, QStringLiteral("http://h:8080/a/b/index.m3u8?tok=1"));
    QVERIFY(m);
    QCOMPARE(m->TargetDuration, 6.0);
    QVERIFY(m->EndList);
    QCOMPARE(m->Segments.size(), 3);
    QCOMPARE(m->Maps.size(), 1);
    QCOMPARE(m->Maps[0].Url, QStringLiteral("http://h:8080/a/b/init.mp4"));
    QCOMPARE(m->Segments[0].Data.Url, QStringLiteral("http://h:8080/a/b/seg7.m4s"));
    QCOMPARE(m->Segments[1].Data.Url, QStringLiteral("http://h:8080/abs/seg8.m4s"));
    QCOMPARE(m->Segments[2].Data.Url, QStringLiteral("http://other:81/seg9.m4s"));
    // Numbering starts at EXT-X-MEDIA-SEQUENCE and grows by one per segment: 7, 8, 9.
    QCOMPARE(m->Segments[0].Sequence, 7);
    QCOMPARE(m->Segments[2].Sequence, 9);
    // Map is an index into Maps, not an address.
    QCOMPARE(m->Segments[0].Map, 0);
    // The discontinuity tag marks just the segment that follows it, so the flag is back to false
    // on the third.
    QVERIFY(!m->Segments[0].Discontinuity);
    QVERIFY(m->Segments[1].Discontinuity);
    QVERIFY(!m->Segments[2].Discontinuity);
    QCOMPARE(m->TotalDuration(), 6.006 + 5.5 + 2);
    // Without EXT-X-ENDLIST the playlist still parses, but stays marked as open.
    QVERIFY(!ParseMedia("#EXTM3U\n#EXTINF:1,\na.ts\n", QStringLiteral("http://h/x.m3u8"))->EndList);
}

void TestHlsPlaylist::byteRanges() {
    // The tag reads length@offset. With no offset a range goes on where the previous one of the
    // same file ended: 1000@0 is followed by 500 at 1000. For other.ts, a new file, it starts at
    // 0.
    const QByteArray text =
        "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n"
        "#EXTINF:1,\n#EXT-X-BYTERANGE:500\nall.ts\n"
        "#EXTINF:1,\n#EXT-X-BYTERANGE:300@5000\nall.ts\n"
        "#EXTINF:1,\n#EXT-X-BYTERANGE:200\nother.ts\n#EXTINF:1,\nwhole.ts\n";
    const auto m = ParseMedia(text, QStringLiteral("http://h/x.m3u8"));
    QVERIFY(m);
    QCOMPARE(m->Segments.size(), 5);
    // Pairs are offset first, then length, the reverse of the tag. A segment with no range tag has
    // -1 for both.
    const QList<QPair<qint64, qint64>> want{{0, 1000}, {1000, 500}, {5000, 300}, {0, 200}, {-1, -1}};
    for (int i = 0; i < want.size(); ++i) {
        QCOMPARE(m->Segments[i].Data.Offset, want[i].first);
        QCOMPARE(m->Segments[i].Data.Length, want[i].second);
    }
}

void TestHlsPlaylist::keysAndIvs() {
    // A key holds for the segments after it until the next key tag. The second address has a comma
    // inside its quotes, which must not split the attribute list.
    const QByteArray text =
        "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:258\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.key\",IV=0x000102030405060708090a0b0c0d0e0f\n"
        "#EXTINF:1,\na.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys/k2?a=1,b=2\"\n#EXTINF:1,\nb.ts\n"
        "#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\nc.ts\n"
        "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k3\",KEYFORMAT=\"identity\"\n#EXTINF:1,\nd.ts\n";
    const auto m = ParseMedia(text, QStringLiteral("http://h/p/x.m3u8"));
    QVERIFY(m);
    // Four key tags give three entries: METHOD=NONE adds none, and its segment gets the index -1.
    QCOMPARE(m->Keys.size(), 3);
    QCOMPARE(m->Keys[0].Url, QStringLiteral("http://h/p/k1.key"));
    QCOMPARE(m->Keys[1].Url, QStringLiteral("https://keys/k2?a=1,b=2"));
    QCOMPARE(m->Keys[2].Method, QStringLiteral("SAMPLE-AES"));
    QCOMPARE(m->Segments[0].Key, 0);
    QCOMPARE(m->Segments[1].Key, 1);
    QCOMPARE(m->Segments[2].Key, -1);
    QCOMPARE(m->Segments[3].Key, 2);
    // An IV written in the tag is used as it stands, whatever the sequence number.
    QCOMPARE(SegmentIv(m->Keys[0], m->Segments[0].Sequence), QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"));
    // No IV: the sequence number, 259 = 0x103, big-endian in 16 bytes.
    QCOMPARE(SegmentIv(m->Keys[1], m->Segments[1].Sequence), QByteArray::fromHex("00000000000000000000000000000103"));
}

void TestHlsPlaylist::master() {
    const QByteArray text =
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",URI=\"audio/en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Deutsch\",DEFAULT=YES,URI=\"audio/de.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401f,mp4a.40.2\",AUDIO=\"aud\"\n"
        "mid/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=320x180\nlow/index.m3u8\n";
    // The two kinds of playlist have separate parsers, and IsMaster tells them apart from the text
    // alone.
    QVERIFY(IsMaster(text));
    const auto m = ParseMaster(text, QStringLiteral("http://h/v/master.m3u8"));
    QVERIFY(m);
    QCOMPARE(m->Variants.size(), 2);
    QCOMPARE(m->Variants[0].Bandwidth, 800000);
    // The height is the second number of RESOLUTION: 640x360 gives 360.
    QCOMPARE(m->Variants[0].Height, 360);
    QCOMPARE(m->Variants[0].Url, QStringLiteral("http://h/v/mid/index.m3u8"));
    QCOMPARE(m->Variants[0].AudioGroup, QStringLiteral("aud"));
    // Both renditions belong to the group "aud". The one with DEFAULT=YES wins although English is
    // listed first.
    const auto audio = AudioFor(*m, m->Variants[0]);
    QVERIFY(audio);
    QCOMPARE(audio->Name, QStringLiteral("Deutsch"));
    QCOMPARE(audio->Url, QStringLiteral("http://h/v/audio/de.m3u8"));
    // The second variant names no audio group, so there is no separate rendition to fetch for it.
    QVERIFY(!AudioFor(*m, m->Variants[1]));
}

// The chosen column is an index into the list built in choice(), so reordering that list means
// changing these rows too.
void TestHlsPlaylist::choice_data() {
    QTest::addColumn<int>("choice");
    QTest::addColumn<int>("maxHeight");
    QTest::addColumn<int>("chosen");
    QTest::newRow("highest") << int(TChoice::Highest) << 0 << 1;
    QTest::newRow("lowest") << int(TChoice::Lowest) << 0 << 2;
    // The limit is inclusive: a variant of exactly 720 fits, and so does one of 480 in the next
    // row.
    QTest::newRow("up to 720") << int(TChoice::UpToHeight) << 720 << 0;
    QTest::newRow("up to 480") << int(TChoice::UpToHeight) << 480 << 3;
    QTest::newRow("up to 100: none fits, the lowest") << int(TChoice::UpToHeight) << 100 << 2;
}

void TestHlsPlaylist::choice() {
    QFETCH(int, choice);
    QFETCH(int, maxHeight);
    QFETCH(int, chosen);
    // The list is unsorted, so position cannot give the answer: the highest is at 1 and the lowest
    // at 2. Bandwidth and height rank the variants alike, so these rows do not show which of the
    // two decides.
    QList<TVariant> v(4);
    v[0].Bandwidth = 3000000, v[0].Height = 720;
    v[1].Bandwidth = 6000000, v[1].Height = 1080;
    v[2].Bandwidth = 400000, v[2].Height = 240;
    v[3].Bandwidth = 1500000, v[3].Height = 480;
    QCOMPARE(ChooseVariant(v, TChoice(choice), maxHeight), chosen);
}

void TestHlsPlaylist::notAPlaylist() {
    QString err;
    // Text without the #EXTM3U line is refused, and the reason is put into err.
    QVERIFY(!ParseMedia("<html>", QStringLiteral("http://h/x"), &err));
    QVERIFY(!err.isEmpty());
    // The header alone is not enough for a master playlist: this text has it, but lists a segment
    // and no variants.
    QVERIFY(!ParseMaster("#EXTM3U\n#EXTINF:1,\na.ts\n", QStringLiteral("http://h/x"), &err));
}

// The parser needs no window, so the test runs without a GUI application or a display.
QTEST_GUILESS_MAIN(TestHlsPlaylist)
#include "test_hls_playlist.moc"
