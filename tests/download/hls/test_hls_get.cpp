// tvd get with HLS addresses: nginx serves streams made by the ffmpeg tool; each output is probed
// and its decoded frames compared with what `ffmpeg -i URL -c copy` makes of the same address.
// Faults: a segment that fails once or always, a wrong key, kill -9 in the middle and the next run,
// a live playlist recorded and stopped.
#include "platform/ini/IniFile.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <memory>

#include <signal.h>

using namespace TestSupport;

namespace {

// The decoded frames of a file's first stream of a kind ("v" or "a"), as their checksums in order.
QStringList FrameHashes(const QString& ffmpeg, const QString& file, const QString& kind) {
    // The framemd5 muxer prints one line for each decoded frame. With passthrough, ffmpeg neither
    // repeats nor drops frames to even out the rate, so the length of the list is the number of
    // frames in the file.
    QProcess p;
    p.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-map"),
                     QStringLiteral("0:%1:0").arg(kind), QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
                     QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")});
    // An empty list stands for a failure; a caller that compares two lists must first check that
    // the expected one has entries.
    if (!p.waitForFinished(120000))
        return {};
    QStringList out;
    // Lines starting with "#" are the header. Of the comma-separated fields the last, the
    // checksum, is kept; the timestamps and sizes before it are dropped, so two files with shifted
    // timestamps still compare equal.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            out << QString::fromUtf8(line.split(',').last().trimmed());
    return out;
}

// What Probe reads from a file: the codecs in stream order, the height of the picture and the
// duration in seconds. The zeros and the empty list stay when ffprobe gives nothing, and then fail
// the callers' comparisons.
struct TProbe {
    QStringList codecs;
    int height = 0;
    double duration = 0;
};

TProbe Probe(const QString& ffprobe, const QString& file) {
    QProcess p;
    // The flat format prints one key=value line for each entry, such as
    // streams.stream.0.codec_name="h264" or format.duration="5.000000".
    p.start(ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                      QStringLiteral("stream=codec_name,height:format=duration"), QStringLiteral("-of"),
                      QStringLiteral("flat"), file});
    TProbe r;
    if (!p.waitForFinished(60000))
        return r;
    // The quotes around the value are optional and are not captured.
    static const QRegularExpression re(QStringLiteral("^(\\S+)=\"?([^\"]*)\"?$"));
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const auto m = re.match(QString::fromUtf8(line).trimmed());
        if (!m.hasMatch())
            continue;
        // Keys are matched by their ending because the stream number stands in the middle. A
        // height counts only when it is positive, so a stream without a picture cannot overwrite
        // the video's.
        if (m.captured(1).endsWith(QLatin1String(".codec_name")))
            r.codecs << m.captured(2);
        else if (m.captured(1).endsWith(QLatin1String(".height")) && m.captured(2).toInt() > 0)
            r.height = m.captured(2).toInt();
        else if (m.captured(1) == QLatin1String("format.duration"))
            r.duration = m.captured(2).toDouble();
    }
    return r;
}

}  // namespace

// initTestCase starts nginx and writes the streams into its folder once; the tests then run the
// tvd program on their addresses, each into a folder of its own below m_home. Most end in
// CompareWithFfmpeg. Where a reply must be refused, altered or held back, a TFixtureServer inside
// the test serves the same files in nginx's place.
class TestHlsGet : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void streams_data();
    void streams();
    void segmentFails_data();
    void segmentFails();
    void firstLineOnly();
    void wrongKey();
    void protectedStream();
    void killedAndContinued();
    void firstSegmentLast_data();
    void firstSegmentLast();
    void olderTableContinued();
    void liveRecorded();

private:
    bool Ffmpeg(const QStringList& args);
    bool Segment(const QString& dir, const QStringList& input, const QStringList& extra);
    void MakeStreams();
    void WriteText(const QString& name, const QByteArray& text);
    QProcess* StartGet(const QString& dir, const QStringList& urls, const QStringList& env = {});
    int RunGet(const QString& dir, const QString& url, QByteArray* out, QByteArray* err);
    void CompareWithFfmpeg(const QString& output, const QString& refUrl, double minDuration);

    TTestHome m_home;
    TNginxServer m_nginx;
    QString m_tvd, m_ffmpeg, m_ffprobe;
    // The reference files made by CompareWithFfmpeg, kept away from the output folders because the
    // tests check that those hold nothing but the result.
    QTemporaryDir m_refs;
};

// Runs in nginx's folder, so relative paths in args name files that are served. -y overwrites an
// existing output instead of asking. A failure is logged with ffmpeg's own message and returned as
// false, for the caller to verify.
bool TestHlsGet::Ffmpeg(const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(m_nginx.WwwPath(QString()));
    p.start(m_ffmpeg, QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning() << args << p.readAllStandardError();
        return false;
    }
    return true;
}

// A clip of the test pattern and a tone, 25 frames a second, a key frame every second, cut into
// 1-second segments as dir/index.m3u8.
bool TestHlsGet::Segment(const QString& dir, const QStringList& input, const QStringList& extra) {
    // ffmpeg does not create the folder it writes the playlist to.
    QDir().mkpath(m_nginx.WwwPath(dir));
    // The muxer can cut only at key frames. A group of 25 frames at 25 frames a second puts one at
    // each full second, and sc_threshold 0 prevents extra ones at scene changes, so a clip of n
    // seconds gives n segments. The tests count on this. The type vod keeps all segments listed
    // and ends the playlist.
    const QStringList codecs{QStringLiteral("-c:v"),
                             QStringLiteral("libx264"),
                             QStringLiteral("-preset"),
                             QStringLiteral("veryfast"),
                             QStringLiteral("-g"),
                             QStringLiteral("25"),
                             QStringLiteral("-sc_threshold"),
                             QStringLiteral("0"),
                             QStringLiteral("-pix_fmt"),
                             QStringLiteral("yuv420p"),
                             QStringLiteral("-c:a"),
                             QStringLiteral("aac"),
                             QStringLiteral("-b:a"),
                             QStringLiteral("64k"),
                             QStringLiteral("-f"),
                             QStringLiteral("hls"),
                             QStringLiteral("-hls_time"),
                             QStringLiteral("1"),
                             QStringLiteral("-hls_playlist_type"),
                             QStringLiteral("vod")};
    // ffmpeg applies options to the next file on the command line, so the inputs come first and
    // extra must stand before the playlist's name.
    return Ffmpeg(input + codecs + extra + QStringList{dir + QStringLiteral("/index.m3u8")});
}

// Replaces the file if it exists; its folder must be there already. A failed QVERIFY in a helper
// marks the test as failed but returns just from the helper.
void TestHlsGet::WriteText(const QString& name, const QByteArray& text) {
    QFile f(m_nginx.WwwPath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Both generated sources are endless. -t follows the second input, so it limits the output and
// with it picture and tone alike.
static QStringList Clip(const QString& size, int seconds, const QString& pattern = QStringLiteral("testsrc")) {
    return {QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("%1=size=%2:rate=25").arg(pattern, size),
            QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=44100"),
            QStringLiteral("-t"), QString::number(seconds)};
}

void TestHlsGet::MakeStreams() {
    // Fixed segment names, so tests can speak of s0.ts, s1.ts and so on. The path given to ffmpeg
    // is relative to nginx's folder, while the playlist lists the bare names, relative to itself.
    const QString seg = QStringLiteral("-hls_segment_filename");
    QVERIFY(
        Segment(QStringLiteral("plain"), Clip(QStringLiteral("320x240"), 5), {seg, QStringLiteral("plain/s%d.ts")}));
    // Three variants, listed neither highest nor lowest first.
    const QList<QPair<QString, QString>> variants{{QStringLiteral("v1"), QStringLiteral("320x240")},
                                                  {QStringLiteral("v2"), QStringLiteral("640x480")},
                                                  {QStringLiteral("v0"), QStringLiteral("160x120")}};
    for (const auto& [dir, size] : variants)
        QVERIFY(Segment(dir, Clip(size, 3), {seg, dir + QStringLiteral("/s%d.ts")}));
    // The heights decide what the rows of streams_data expect: 480 is the highest and 120 the
    // lowest; with a limit of 300 lines, 240 and 120 remain and 240 is taken.
    WriteText(QStringLiteral("master.m3u8"),
              "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x240\nv1/index.m3u8\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x480\nv2/index.m3u8\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=150000,RESOLUTION=160x120\nv0/index.m3u8\n");
    QVERIFY(
        Segment(QStringLiteral("fmp4"), Clip(QStringLiteral("320x240"), 4),
                {QStringLiteral("-hls_segment_type"), QStringLiteral("fmp4"), QStringLiteral("-hls_fmp4_init_filename"),
                 QStringLiteral("init.mp4"), seg, QStringLiteral("fmp4/s%d.m4s")}));
    // AES-128, one key with an IV of its own, one whose IV is the sequence number.
    QDir().mkpath(m_nginx.WwwPath(QStringLiteral("keys")));
    // 32 hex digits make the 16 raw bytes that AES-128 needs.
    WriteText(QStringLiteral("keys/a.key"), QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    // A key of the right length but with other bytes: fetching it succeeds, and the failure comes
    // only when decrypting.
    WriteText(QStringLiteral("keys/wrong.key"), QByteArray::fromHex("ffeeddccbbaa99887766554433221100"));
    // The lines of a key info file are the address to write into the playlist, the path ffmpeg
    // reads the key from, and the IV. The first is relative to the playlist and the second to
    // ffmpeg's working folder, hence the two spellings of one file.
    WriteText(QStringLiteral("keyinfo-iv"), "../keys/a.key\nkeys/a.key\n0f0e0d0c0b0a09080706050403020100\n");
    // Without a third line the playlist names no IV, and a reader has to derive it from each
    // segment's sequence number.
    WriteText(QStringLiteral("keyinfo-seq"), "../keys/a.key\nkeys/a.key\n");
    QVERIFY(Segment(
        QStringLiteral("aesiv"), Clip(QStringLiteral("320x240"), 4),
        {QStringLiteral("-hls_key_info_file"), QStringLiteral("keyinfo-iv"), seg, QStringLiteral("aesiv/s%d.ts")}));
    QVERIFY(Segment(
        QStringLiteral("aesseq"), Clip(QStringLiteral("320x240"), 4),
        {QStringLiteral("-hls_key_info_file"), QStringLiteral("keyinfo-seq"), seg, QStringLiteral("aesseq/s%d.ts")}));
    // The same encrypted segments under a second playlist, where "../keys/a.key" has become
    // "../keys/wrong.key".
    QByteArray wrong = ReadAll(m_nginx.WwwPath(QStringLiteral("aesseq/index.m3u8")));
    WriteText(QStringLiteral("aesseq/wrongkey.m3u8"), wrong.replace("keys/a.key", "keys/wrong.key"));
    // One file, each segment a byte range of it.
    QVERIFY(Segment(QStringLiteral("range"), Clip(QStringLiteral("320x240"), 4),
                    {QStringLiteral("-hls_flags"), QStringLiteral("single_file")}));
    // Two clips whose timestamps both start at 0, one after the other.
    QVERIFY(
        Segment(QStringLiteral("discA"), Clip(QStringLiteral("320x240"), 2), {seg, QStringLiteral("discA/s%d.ts")}));
    // Another picture than discA's, so a segment taken from the wrong clip shows in the frame
    // checksums.
    QVERIFY(Segment(QStringLiteral("discB"), Clip(QStringLiteral("320x240"), 2, QStringLiteral("smptebars")),
                    {seg, QStringLiteral("discB/s%d.ts")}));
    // Written by hand: two segments of discA, the discontinuity tag, then two of discB. That makes
    // four seconds, although the timestamps return to the start halfway.
    QByteArray disc = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (int i = 0; i < 2; ++i) disc += "#EXTINF:1.0,\ndiscA/s" + QByteArray::number(i) + ".ts\n";
    disc += "#EXT-X-DISCONTINUITY\n";
    for (int i = 0; i < 2; ++i) disc += "#EXTINF:1.0,\ndiscB/s" + QByteArray::number(i) + ".ts\n";
    WriteText(QStringLiteral("disc.m3u8"), disc + "#EXT-X-ENDLIST\n");
    // Absolute segment addresses.
    QByteArray abs = ReadAll(m_nginx.WwwPath(QStringLiteral("plain/index.m3u8")));
    // A newline followed by "s" occurs only before a segment name, since the tag lines begin with
    // "#". "s0.ts" becomes the server's address with /files/plain/s0.ts.
    abs.replace("\ns", "\n" + m_nginx.Url(QStringLiteral("/files/plain/s")).toUtf8());
    WriteText(QStringLiteral("plain/absolute.m3u8"), abs);
    // A video-only variant whose audio is a rendition of its own.
    QVERIFY(Segment(QStringLiteral("vonly"), Clip(QStringLiteral("320x240"), 3) + QStringList{QStringLiteral("-an")},
                    {seg, QStringLiteral("vonly/s%d.ts")}));
    QVERIFY(Segment(QStringLiteral("aonly"), Clip(QStringLiteral("320x240"), 3) + QStringList{QStringLiteral("-vn")},
                    {seg, QStringLiteral("aonly/s%d.ts")}));
    // The variant points to its sound through the group "aud". A download that ignored the group
    // would have no audio, and streams() requires aac in every output.
    WriteText(QStringLiteral("rendition.m3u8"),
              "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Tone\",DEFAULT=YES,URI=\"aonly/index.m3u8\"\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x240,AUDIO=\"aud\"\nvonly/index.m3u8\n");
}

// The order matters: the server's options are set before it starts, and MakeStreams needs both the
// path of ffmpeg and the server's folder.
void TestHlsGet::initTestCase() {
    m_tvd = BinPath(QStringLiteral("tvd"));
    QVERIFY2(QFile::exists(m_tvd), "tvd is not built");
    m_ffmpeg = FindTool(QStringLiteral("ffmpeg"));
    m_ffprobe = FindTool(QStringLiteral("ffprobe"));
    TVD_REQUIRE_TOOL(m_ffmpeg, QStringLiteral("ffmpeg"));
    TVD_REQUIRE_TOOL(m_ffprobe, QStringLiteral("ffprobe"));
    // The tests of continued downloads read this log to see which segments a run asked for.
    m_nginx.LogRequests = true;
    m_nginx.SlowRate = QStringLiteral("64k");
    TVD_START_NGINX(m_nginx);
    MakeStreams();
}

// Starts tvd and returns without waiting. Callers put the process into a unique_ptr; deleting it
// also removes it from this object's children.
QProcess* TestHlsGet::StartGet(const QString& dir, const QStringList& urls, const QStringList& env) {
    auto* p = new QProcess(this);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Split at the first "=", so a value may contain further ones.
    for (const QString& kv : env) e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    p->setProcessEnvironment(e);
    p->start(m_tvd, QStringList{QStringLiteral("--home"), m_home.Path(), QStringLiteral("get"),
                                QStringLiteral("--verbose"), QStringLiteral("--dir"), dir} +
                        urls);
    return p;
}

// Returns the exit code, -1 when the run takes longer than three minutes, or -2 when it crashed.
// After -1, out and err are left as they were, and the destructor of QProcess kills the program.
int TestHlsGet::RunGet(const QString& dir, const QString& url, QByteArray* out, QByteArray* err) {
    std::unique_ptr<QProcess> p(StartGet(dir, {url}));
    if (!p->waitForFinished(180000))
        return -1;
    *out = p->readAllStandardOutput();
    *err = p->readAllStandardError();
    return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
}

// The output holds the same streams, as long, with the same decoded frames, as ffmpeg's copy.
void TestHlsGet::CompareWithFfmpeg(const QString& output, const QString& refUrl, double minDuration) {
    // Named by a hash of the address, so references of different streams lie side by side. A
    // repeated address writes the same file again, which -y allows.
    const QString ref = m_refs.filePath(QString::number(qHash(refUrl)) + QStringLiteral(".mp4"));
    QVERIFY(Ffmpeg({QStringLiteral("-i"), refUrl, QStringLiteral("-c"), QStringLiteral("copy"), ref}));
    const TProbe got = Probe(m_ffprobe, output), want = Probe(m_ffprobe, ref);
    QCOMPARE(got.codecs, want.codecs);
    QCOMPARE(got.height, want.height);
    // The two files come from different writers, so their durations may differ by a few frames;
    // 0.2 seconds is five frames at 25 a second.
    QVERIFY2(qAbs(got.duration - want.duration) < 0.2,
             qPrintable(QStringLiteral("%1 s against %2 s").arg(got.duration).arg(want.duration)));
    // Guards against both files being short in the same way, which the comparison between them
    // would not show.
    QVERIFY(got.duration >= minDuration);
    for (const QString& kind : {QStringLiteral("v"), QStringLiteral("a")}) {
        // A kind the stream lacks is skipped, since mapping it would make ffmpeg fail. Looking at
        // the reference is enough, because the codec lists were found equal above.
        if (!want.codecs.contains(kind == QLatin1String("v") ? QStringLiteral("h264") : QStringLiteral("aac")))
            continue;
        const QStringList a = FrameHashes(m_ffmpeg, output, kind), b = FrameHashes(m_ffmpeg, ref, kind);
        // Two failed decodings would give two empty lists, which are equal.
        QVERIFY(!b.isEmpty());
        QCOMPARE(a.size(), b.size());
        QVERIFY2(a == b, qPrintable(kind + QStringLiteral(" frames differ")));
    }
}

// For a master playlist, refPath is the expected variant's own playlist, so the comparison of
// frames also proves which variant was taken. Each duration is 0.1 seconds below the clip's
// length, as in 4.9 for five seconds. The names follow the last part of the address, with .mp4 in
// place of .m3u8.
void TestHlsGet::streams_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("refPath");  // what ffmpeg copies for the comparison, when not path
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("duration");
    QTest::newRow("media playlist") << "/files/plain/index.m3u8"
                                    << "" << QByteArray() << "index.mp4" << 240 << 4.9;
    QTest::newRow("master: the highest variant")
        << "/files/master.m3u8"
        << "/files/v2/index.m3u8" << QByteArray() << "master.mp4" << 480 << 2.9;
    QTest::newRow("master: the lowest by the setting")
        << "/files/master.m3u8"
        << "/files/v0/index.m3u8" << QByteArray("[Settings]\r\nStreamVariant=1\r\n") << "master.mp4" << 120 << 2.9;
    QTest::newRow("master: up to 300 lines")
        << "/files/master.m3u8"
        << "/files/v1/index.m3u8" << QByteArray("[Settings]\r\nStreamVariant=2\r\nStreamMaxHeight=300\r\n")
        << "master.mp4" << 240 << 2.9;
    QTest::newRow("fragmented MP4 with EXT-X-MAP") << "/files/fmp4/index.m3u8"
                                                   << "" << QByteArray() << "index.mp4" << 240 << 3.9;
    QTest::newRow("AES-128, explicit IV") << "/files/aesiv/index.m3u8"
                                          << "" << QByteArray() << "index.mp4" << 240 << 3.9;
    QTest::newRow("AES-128, sequence IV") << "/files/aesseq/index.m3u8"
                                          << "" << QByteArray() << "index.mp4" << 240 << 3.9;
    QTest::newRow("byte ranges") << "/files/range/index.m3u8"
                                 << "" << QByteArray() << "index.mp4" << 240 << 3.9;
    QTest::newRow("discontinuity") << "/files/disc.m3u8"
                                   << "" << QByteArray() << "disc.mp4" << 240 << 3.9;
    QTest::newRow("absolute addresses") << "/files/plain/absolute.m3u8"
                                        << "" << QByteArray() << "absolute.mp4" << 240 << 4.9;
    QTest::newRow("redirect") << "/moved/plain/index.m3u8"
                              << "/files/plain/index.m3u8" << QByteArray() << "index.mp4" << 240 << 4.9;
    QTest::newRow("audio rendition") << "/files/rendition.m3u8"
                                     << "" << QByteArray() << "rendition.mp4" << 240 << 2.9;
}

void TestHlsGet::streams() {
    QFETCH(QString, path);
    QFETCH(QString, refPath);
    QFETCH(QByteArray, config);
    QFETCH(QString, name);
    QFETCH(int, height);
    QFETCH(double, duration);
    // Rows without settings write an empty file here.
    m_home.Write(QStringLiteral("config.ini"), config);
    // A folder for each row, because many rows produce the same index.mp4.
    const QString dir = m_home.File(QStringLiteral("streams/") + QString::fromLatin1(QTest::currentDataTag()));
    QByteArray out, err;
    const int rc = RunGet(dir, m_nginx.Url(path), &out, &err);
    // Emptied before the first check: a failing check leaves the function, and the settings of
    // this row would then apply to the tests after it.
    m_home.Write(QStringLiteral("config.ini"), QByteArray());
    QVERIFY2(rc == 0, err.constData());
    QCOMPARE(QString::fromUtf8(out).trimmed(), dir + QLatin1Char('/') + name);
    // Nothing else is left behind: no partial data, no table, no segment files.
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{name});
    const TProbe got = Probe(m_ffprobe, dir + QLatin1Char('/') + name);
    QCOMPARE(got.height, height);
    // Checked apart from the comparison with ffmpeg, so that a sound track missing from both files
    // is noticed.
    QVERIFY(got.codecs.contains(QStringLiteral("h264")) && got.codecs.contains(QStringLiteral("aac")));
    CompareWithFfmpeg(dir + QLatin1Char('/') + name, m_nginx.Url(refPath.isEmpty() ? path : refPath), duration);
}

void TestHlsGet::segmentFails_data() {
    QTest::addColumn<bool>("always");
    QTest::newRow("404 once: asked again") << false;
    QTest::newRow("404 always: a failure naming the segment") << true;
}

void TestHlsGet::segmentFails() {
    QFETCH(bool, always);
    // Serves nginx's files, but the third segment answers 404 (the first time, or every time).
    const QString www = m_nginx.WwwPath(QString());
    // Atomic because the handler counts while the test's own thread is blocked in RunGet. The
    // handler holds its own reference to the counter.
    auto misses = std::make_shared<std::atomic<int>>(0);
    TFixtureServer server([www, always, misses](QTcpSocket* sock, const QByteArray& head) {
        const QString path = QString::fromUtf8(TFixtureServer::RequestPath(head));
        const bool isHead = head.startsWith("HEAD ");
        // The path without its leading slash is the file's name below nginx's folder.
        QByteArray body = ReadAll(www + path.mid(1));
        QByteArray status = "200 OK";
        // Segments are numbered from 0, so s2.ts is the third. In the "once" row the first request
        // finds the counter at 0 and is refused; it then stands at 1, and the next request gets
        // the file.
        if (path.endsWith(QLatin1String("/s2.ts")) && (always || misses->load() == 0)) {
            ++*misses;
            status = "404 Not Found";
            body = "<html>missing</html>";
        }
        // A HEAD request gets the same length but no body, as HTTP demands. Each connection
        // carries one reply.
        sock->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + (isHead ? QByteArray() : body));
        sock->flush();
        sock->disconnectFromHost();
    });
    // The two rows use separate folders, so neither finds partial data of the other and continues
    // it.
    const QString dir = m_home.File(always ? QStringLiteral("fail404") : QStringLiteral("once404"));
    QByteArray out, err;
    const int rc = RunGet(dir, server.Url(QStringLiteral("/plain/index.m3u8")), &out, &err);
    if (!always) {
        QVERIFY2(rc == 0, err.constData());
        QCOMPARE(misses->load(), 1);
        QVERIFY(err.contains("Segment 3 (" + server.Url(QStringLiteral("/plain/s2.ts")).toUtf8() + "): 404 Not Found"));
        CompareWithFfmpeg(dir + QStringLiteral("/index.mp4"), m_nginx.Url(QStringLiteral("/files/plain/index.m3u8")),
                          4.9);
        return;
    }
    QCOMPARE(rc, 1);
    QCOMPARE(misses->load(), 5);  // the same tries as a range
    // Earlier lines may report the single attempts; the last one has to be the final error.
    const QByteArray last = err.trimmed().split('\n').last();
    QVERIFY2(
        last.contains("Segment 3 (" + server.Url(QStringLiteral("/plain/s2.ts")).toUtf8() + ") failed: 404 Not Found"),
        last.constData());
    QVERIFY(!QFile::exists(dir + QStringLiteral("/index.mp4")));
}

void TestHlsGet::firstLineOnly() {
    // A playlist under a name without .m3u8, sent as text/plain: its first line tells it.
    const QString www = m_nginx.WwwPath(QString());
    // "/plain/list" returns the text of the plain playlist. As the address lies in the same
    // folder, the relative segment names in it still lead to /plain/s0.ts and the rest, which the
    // handler serves as files.
    TFixtureServer server([www](QTcpSocket* sock, const QByteArray& head) {
        const QString path = QString::fromUtf8(TFixtureServer::RequestPath(head));
        const bool list = path == QLatin1String("/plain/list");
        const QByteArray body = ReadAll(www + (list ? QStringLiteral("plain/index.m3u8") : path.mid(1)));
        sock->write("HTTP/1.1 200 OK\r\nContent-Type: " + (list ? QByteArray("text/plain") : QByteArray("video/mp2t")) +
                    "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                    (head.startsWith("HEAD ") ? QByteArray() : body));
        sock->flush();
        sock->disconnectFromHost();
    });
    const QString dir = m_home.File(QStringLiteral("firstline"));
    QByteArray out, err;
    QVERIFY2(RunGet(dir, server.Url(QStringLiteral("/plain/list")), &out, &err) == 0, err.constData());
    // The address names no file: the task's usual name for that, as an MP4.
    const QString mp4 = QString::fromUtf8(out).trimmed();
    // The name is not fixed here, so just the folder and the ending are checked; the path itself
    // is taken from what tvd printed.
    QVERIFY2(mp4.startsWith(dir + QLatin1Char('/')) && mp4.endsWith(QLatin1String(".mp4")), qPrintable(mp4));
    CompareWithFfmpeg(mp4, m_nginx.Url(QStringLiteral("/files/plain/index.m3u8")), 4.9);
}

void TestHlsGet::wrongKey() {
    const QString dir = m_home.File(QStringLiteral("wrongkey"));
    QByteArray out, err;
    QCOMPARE(RunGet(dir, m_nginx.Url(QStringLiteral("/files/aesseq/wrongkey.m3u8")), &out, &err), 1);
    const QByteArray last = err.trimmed().split('\n').last();
    // The error has to name the key's full address, resolved from the relative one in the
    // playlist.
    QVERIFY2(last.contains("cannot be decrypted with its key " +
                           m_nginx.Url(QStringLiteral("/files/keys/wrong.key")).toUtf8() + ": the key is wrong"),
             last.constData());
    QVERIFY(!QFile::exists(dir + QStringLiteral("/wrongkey.mp4")));
}

void TestHlsGet::protectedStream() {
    // The segment and the key both exist, so nothing but the method SAMPLE-AES can make this run
    // fail.
    WriteText(QStringLiteral("plain/sample-aes.m3u8"),
              "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"../keys/a.key\"\n"
              "#EXTINF:1.0,\ns0.ts\n#EXT-X-ENDLIST\n");
    const QString dir = m_home.File(QStringLiteral("protected"));
    QByteArray out, err;
    QCOMPARE(RunGet(dir, m_nginx.Url(QStringLiteral("/files/plain/sample-aes.m3u8")), &out, &err), 1);
    QVERIFY2(err.trimmed().split('\n').last().endsWith("Protected stream, not supported (SAMPLE-AES)"),
             err.constData());
}

void TestHlsGet::killedAndContinued() {
    // Segments of a few hundred kilobytes through nginx's per-connection limit: the transfer takes
    // seconds, whatever the machine.
    QVERIFY(Segment(
        QStringLiteral("big"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=640x360:rate=25,noise=alls=40:allf=t"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=300:sample_rate=44100"),
         QStringLiteral("-t"), QStringLiteral("12"), QStringLiteral("-b:v"), QStringLiteral("1500k"),
         QStringLiteral("-maxrate"), QStringLiteral("1500k"), QStringLiteral("-bufsize"), QStringLiteral("300k")},
        {QStringLiteral("-hls_segment_filename"), QStringLiteral("big/s%d.ts")}));
    // While a download runs, its segment table lies beside the output as index.mp4.cfg and its
    // data as index.mp4.bkd. Both runs must use the same folder and address for the second to find
    // them.
    const QString dir = m_home.File(QStringLiteral("killed"));
    const QString url = m_nginx.Url(QStringLiteral("/slow/big/index.m3u8"));
    const QString cfg = dir + QStringLiteral("/index.mp4.cfg");
    std::unique_ptr<QProcess> p(StartGet(dir, {url}));
    QVERIFY(p->waitForStarted());
    // Opens the table anew on each call to see what tvd has written since, and gives 0 while there
    // is no table.
    auto done = [&cfg] { return TIniFile(cfg).ReadInteger(QStringLiteral("Track0"), QStringLiteral("Done"), 0); };
    QTRY_VERIFY_WITH_TIMEOUT(done() >= 3, 60000);
    ::kill(pid_t(p->processId()), SIGKILL);
    QVERIFY(p->waitForFinished(30000));
    // Read again after the process has ended, because more segments may have been completed
    // between the last poll and the kill.
    const int kept = done();
    // Twelve seconds give twelve segments; with all of them done there would be nothing left to
    // continue.
    QVERIFY(kept >= 3 && kept < 12);
    // The segments the table counts, in whatever order they completed.
    QSet<int> counted;
    // A completed segment has a Size entry under its own number. The numbers need not be
    // consecutive: with three done, they may be 0, 1 and 3.
    for (int i = 0; i < 12; ++i)
        if (TIniFile(cfg).ValueExists(QStringLiteral("Track0"), QStringLiteral("Size%1").arg(i)))
            counted.insert(i);
    QCOMPARE(int(counted.size()), kept);
    // The data holds at least what the table counts; beyond it is cut away by the next run.
    QVERIFY(QFileInfo(dir + QStringLiteral("/index.mp4.bkd")).size() >=
            TIniFile(cfg).ReadInt64(QStringLiteral("Track0"), QStringLiteral("Bytes"), 0));
    // Marks the end of the log so far, so that requests of the killed run are not taken for the
    // second one's.
    const int logFrom = int(m_nginx.AccessLines().size());

    QByteArray out, err;
    std::unique_ptr<QProcess> again(StartGet(dir, {url}));
    QVERIFY(again->waitForFinished(180000));
    out = again->readAllStandardOutput();
    err = again->readAllStandardError();
    QVERIFY2(again->exitCode() == 0, err.constData());
    QVERIFY(err.contains("Continuing the stream from its segment table"));
    // The second run asked for none of the segments the table counted.
    QSet<QString> asked;
    // Field 3 of a log line is the requested path.
    for (const QStringList& line : m_nginx.AccessLines(logFrom))
        if (line.value(3).endsWith(QLatin1String(".ts")))
            asked.insert(line.value(3));
    // Checks both directions. If the table counted 0, 1 and 3, those must not appear in the log
    // and the other nine must.
    for (int i = 0; i < 12; ++i)
        QCOMPARE(asked.contains(QStringLiteral("/slow/big/s%1.ts").arg(i)), !counted.contains(i));
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("index.mp4")});
    // The reference is read through /files, where the rate limit of /slow does not hold it up.
    CompareWithFfmpeg(dir + QStringLiteral("/index.mp4"), m_nginx.Url(QStringLiteral("/files/big/index.m3u8")), 11.9);
}

void TestHlsGet::firstSegmentLast_data() {
    QTest::addColumn<QString>("stream");
    QTest::addColumn<bool>("killed");
    QTest::newRow("answered after the others") << "plain" << false;
    // The sequence IV belongs to a segment's place in the playlist. As the first segment comes
    // last here, a program that counted arrivals would decrypt with the wrong IV.
    QTest::newRow("AES-128: killed while it is held, continued") << "aesseq" << true;
}

void TestHlsGet::firstSegmentLast() {
    // The first segment's reply is held by the server until every other segment has been answered
    // (or, killed, for as long as the first run lasts): the later ones complete first.
    QFETCH(QString, stream);
    QFETCH(bool, killed);
    const QString www = m_nginx.WwwPath(QString());
    // Counts the playlist lines that end in .ts: five for "plain" and four for "aesseq".
    const int count = int(ReadAll(www + stream + QStringLiteral("/index.m3u8")).count(".ts\n"));
    QVERIFY(count >= 4);
    // Shared by the server's handler and the test, each of which takes the lock before using it.
    // asked lists every request in order, and answered holds the segments already sent.
    struct TState {
        QMutex lock;
        bool hold = true;
        // Becomes null by itself when the socket is deleted, for instance after the client was
        // killed, so the handler cannot write to a socket that is gone.
        QPointer<QTcpSocket> held;
        QSet<QString> answered;
        QStringList asked;
    };
    auto state = std::make_shared<TState>();
    const QString first = QLatin1Char('/') + stream + QStringLiteral("/s0.ts");
    auto reply = [www](QTcpSocket* sock, const QString& path) {
        const QByteArray body = ReadAll(www + path.mid(1));
        sock->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
        sock->flush();
        sock->disconnectFromHost();
    };
    TFixtureServer server([state, first, count, killed, reply](QTcpSocket* sock, const QByteArray& head) {
        const QString path = QString::fromUtf8(TFixtureServer::RequestPath(head));
        QMutexLocker locked(&state->lock);
        state->asked << path;
        if (path == first && state->hold) {
            // Returning without a reply leaves the connection open, and the client goes on
            // waiting.
            state->held = sock;
            return;
        }
        reply(sock, path);
        if (path.endsWith(QLatin1String(".ts")))
            state->answered.insert(path);
        // With five segments, the fourth answered one releases the first. In the killed row this
        // is left out, so the first run cannot finish before it is killed.
        if (!killed && state->held && state->answered.size() == count - 1) {
            state->hold = false;
            reply(state->held, first);
        }
    });
    const QString dir = m_home.File(QStringLiteral("firstlast-") + stream);
    const QString url = server.Url(QLatin1Char('/') + stream + QStringLiteral("/index.m3u8"));
    const QString ref = m_nginx.Url(QStringLiteral("/files/") + stream + QStringLiteral("/index.m3u8"));
    const QString mp4 = dir + QStringLiteral("/index.mp4");
    if (killed) {
        const QString cfg = mp4 + QStringLiteral(".cfg");
        std::unique_ptr<QProcess> p(StartGet(dir, {url}));
        QVERIFY(p->waitForStarted());
        auto done = [&cfg] { return TIniFile(cfg).ReadInteger(QStringLiteral("Track0"), QStringLiteral("Done"), 0); };
        // Every segment but the held one is done; for "aesseq" that is three of four.
        QTRY_VERIFY_WITH_TIMEOUT(done() == count - 1, 60000);
        ::kill(pid_t(p->processId()), SIGKILL);
        QVERIFY(p->waitForFinished(30000));
        // On disk in the order they came: the first segment is not among them.
        const TIniFile table(cfg);
        QVERIFY(!table.ValueExists(QStringLiteral("Track0"), QStringLiteral("Size0")));
        // At1 is the offset of the second segment in the data file. The default of -1 shows when
        // the entry is missing.
        QCOMPARE(table.ReadInt64(QStringLiteral("Track0"), QStringLiteral("At1"), -1) >= 0, true);
        // Released at the end of this block, before RunGet. Held any longer, it would block the
        // handler, and the second run would get no answers.
        QMutexLocker locked(&state->lock);
        state->hold = false;
        // From here on the list holds the second run's requests alone.
        state->asked.clear();
    }
    QByteArray out, err;
    QVERIFY2(RunGet(dir, url, &out, &err) == 0, err.constData());
    QCOMPARE(QString::fromUtf8(out).trimmed(), mp4);
    if (killed) {
        QStringList segments;
        QMutexLocker locked(&state->lock);
        for (const QString& path : state->asked)
            if (path.endsWith(QLatin1String(".ts")))
                segments << path;
        QCOMPARE(segments, QStringList{first});  // the done ones were not asked for again
    }
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("index.mp4")});
    CompareWithFfmpeg(mp4, ref, count - 1.1);
}

void TestHlsGet::olderTableContinued() {
    // A table of the earlier kind: segments in order behind each other, sizes without offsets.
    const QString dir = m_home.File(QStringLiteral("oldertable"));
    QVERIFY(QDir().mkpath(dir));
    const QString url = m_nginx.Url(QStringLiteral("/files/plain/index.m3u8"));
    // The partial data is s0 followed directly by s1, and the table gets one Size line for each.
    QByteArray data, sizes;
    for (int i = 0; i < 2; ++i) {
        const QByteArray seg = ReadAll(m_nginx.WwwPath(QStringLiteral("plain/s%1.ts").arg(i)));
        data += seg;
        sizes += "Size" + QByteArray::number(i) + '=' + QByteArray::number(seg.size()) + "\r\n";
    }
    QFile bkd(dir + QStringLiteral("/index.mp4.bkd"));
    QVERIFY(bkd.open(QIODevice::WriteOnly));
    bkd.write(data);
    bkd.close();
    QFile cfg(dir + QStringLiteral("/index.mp4.cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    // Two of five segments are done, and Bytes is the length of the data file. There are no At
    // entries, so the offsets have to follow from the sizes: s0 begins at 0 and s1 at Size0. The
    // address is the one requested below, so the table fits the download.
    cfg.write("[Stream]\r\nStreamTable=1\r\nURL=" + url.toUtf8() +
              "\r\nVariant=\r\nLive=0\r\nTracks=1\r\n[Track0]\r\nURL=" + url.toUtf8() +
              "\r\nPartial=index.mp4.bkd\r\nInit=-1\r\nSegments=5\r\nDone=2\r\nBytes=" +
              QByteArray::number(data.size()) + "\r\n" + sizes);
    // Closing writes out what is still buffered; the program started below must find the complete
    // table.
    cfg.close();
    const int logFrom = int(m_nginx.AccessLines().size());
    QByteArray out, err;
    QVERIFY2(RunGet(dir, url, &out, &err) == 0, err.constData());
    QVERIFY(err.contains("Continuing the stream from its segment table"));
    QStringList asked;
    for (const QStringList& line : m_nginx.AccessLines(logFrom))
        if (line.value(3).endsWith(QLatin1String(".ts")))
            asked << line.value(3).section(QLatin1Char('/'), -1);
    // Segments may be requested in any order, so the list is sorted before it is compared.
    asked.sort();
    QCOMPARE(asked, (QStringList{QStringLiteral("s2.ts"), QStringLiteral("s3.ts"), QStringLiteral("s4.ts")}));
    CompareWithFfmpeg(dir + QStringLiteral("/index.mp4"), url, 4.9);
}

void TestHlsGet::liveRecorded() {
    // A live source: every second the window of four segments moves on by one, without an end.
    QVERIFY(Segment(QStringLiteral("live"), Clip(QStringLiteral("320x240"), 40),
                    {QStringLiteral("-hls_segment_filename"), QStringLiteral("live/s%d.ts")}));
    // The number of the window's first segment. publish holds it by reference, so the copy of
    // publish given to the timer advances the same counter.
    int first = 0;
    auto publish = [this, &first] {
        QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(first) + "\n";
        // At most four segments, and none beyond s39, the last of the 40-second clip. With first
        // at 3 the list is s3 to s6.
        for (int i = first; i < first + 4 && i < 40; ++i) text += "#EXTINF:1.0,\ns" + QByteArray::number(i) + ".ts\n";
        // Written under another name and then renamed, so the server does not hand out a
        // half-written playlist. The old one is removed first because QFile::rename does not
        // overwrite.
        WriteText(QStringLiteral("live/now.tmp"), text);
        QFile::remove(m_nginx.WwwPath(QStringLiteral("live/now.m3u8")));
        QFile::rename(m_nginx.WwwPath(QStringLiteral("live/now.tmp")),
                      m_nginx.WwwPath(QStringLiteral("live/now.m3u8")));
        ++first;
    };
    // The window starts in the middle of the clip, so a recording that assumed numbering from 0
    // would show. The first playlist is published before tvd starts and asks for it.
    first = 3;
    publish();
    // Fires only while the test's event loop runs, as it does in the timed check below. Once the
    // test blocks in waitForFinished, the window stands still.
    QTimer source;
    connect(&source, &QTimer::timeout, this, publish);
    source.start(1000);
    const QString dir = m_home.File(QStringLiteral("live"));
    const QString cfg = dir + QStringLiteral("/now.mp4.cfg");
    std::unique_ptr<QProcess> p(StartGet(dir, {m_nginx.Url(QStringLiteral("/files/live/now.m3u8"))}));
    QVERIFY(p->waitForStarted());
    auto done = [&cfg] { return TIniFile(cfg).ReadInteger(QStringLiteral("Track0"), QStringLiteral("Done"), 0); };
    // Recorded past the first window: the playlist was read again and again.
    QTRY_VERIFY_WITH_TIMEOUT(done() >= 8, 90000);
    ::kill(pid_t(p->processId()), SIGINT);
    // SIGINT is the ordinary way to stop a recording. Unlike the SIGKILL in the tests above, it
    // lets the program finish its output, so exit code 0 and a complete file are expected.
    QVERIFY(p->waitForFinished(60000));
    source.stop();
    const QByteArray out = p->readAllStandardOutput(), err = p->readAllStandardError();
    QVERIFY2(p->exitCode() == 0, err.constData());
    QVERIFY(err.contains("Live stream: recording until stopped"));
    // How many segments were recorded depends on when the signal arrived, so the number is taken
    // from the program's own message.
    static const QRegularExpression re(QStringLiteral("Live recording stopped after (\\d+) segments"));
    const auto m = re.match(QString::fromUtf8(err));
    QVERIFY2(m.hasMatch(), err.constData());
    const int recorded = m.captured(1).toInt();
    QVERIFY(recorded >= 8);
    const QString mp4 = dir + QStringLiteral("/now.mp4");
    QCOMPARE(QString::fromUtf8(out).trimmed(), mp4);
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("now.mp4")});
    // From the first segment offered (s3), every segment in turn: 25 frames each.
    QCOMPARE(FrameHashes(m_ffmpeg, mp4, QStringLiteral("v")).size(), 25 * recorded);
    // A finished playlist of just the recorded segments, for ffmpeg to decode: with nine recorded
    // it lists s3 to s11.
    QByteArray list = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (int i = 3; i < 3 + recorded; ++i) list += "#EXTINF:1.0,\ns" + QByteArray::number(i) + ".ts\n";
    WriteText(QStringLiteral("live/recorded.m3u8"), list + "#EXT-X-ENDLIST\n");
    const QStringList want =
        FrameHashes(m_ffmpeg, m_nginx.Url(QStringLiteral("/files/live/recorded.m3u8")), QStringLiteral("v"));
    // The number of frames alone would not reveal a segment recorded twice in place of another;
    // the checksums in order do.
    QVERIFY(FrameHashes(m_ffmpeg, mp4, QStringLiteral("v")) == want);
}

// Runs without a display: the test needs an event loop for its timer and sockets, but no windows.
QTEST_GUILESS_MAIN(TestHlsGet)
#include "test_hls_get.moc"
