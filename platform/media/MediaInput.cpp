/*
 * Opens a media source with FFmpeg under an interrupt callback that can end a stalled read.
 * OpenMediaInput checks the name and the forced format, splits the option lines into flags and
 * FFmpeg options, opens the header and, if asked, reads the stream parameters. The interrupt
 * holder lives on the heap and hangs on the context, so a context from here has to go back through
 * CloseMediaInput, which frees both.
 */
#include "platform/media/MediaInput.h"

#include "platform/media/MediaCommon.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QRegularExpression>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

// Lives as long as the context: kept in its opaque field and freed by CloseMediaInput.
struct TInterrupt {
    std::function<bool()> Interrupted;
    QDeadlineTimer Deadline{QDeadlineTimer::Forever};
    // Tells a passed deadline from the caller's own interruption, since FFmpeg sees the same
    // return value for both.
    bool TimedOut = false;
};

int InterruptThunk(void* opaque) {
    auto* in = static_cast<TInterrupt*>(opaque);
    // The deadline is tested first, so a read that both conditions would end is reported as timed
    // out.
    if (!in->Deadline.isForever() && in->Deadline.hasExpired()) {
        in->TimedOut = true;
        return 1;
    }
    return (in->Interrupted && in->Interrupted()) ? 1 : 0;
}

}  // namespace

int MediaOpenTimeoutMs() {
    static const int ms = [] {
        bool ok = false;
        const int v = qEnvironmentVariableIntValue("TVD_MEDIA_OPEN_TIMEOUT_MS", &ok);
        // An unset, non-numeric, zero or negative value gives 30000.
        return ok && v > 0 ? v : 30000;
    }();
    return ms;
}

QByteArray MediaUrl(const QString& fileName) {
    const QFileInfo fi(fileName);
    if (!fileName.isEmpty() && fi.exists())
        return "file:" + QFile::encodeName(fi.absoluteFilePath());
    return fileName.toUtf8();
}

QList<QPair<QString, QString>> ParseOptionLines(const QString& text) {
    QList<QPair<QString, QString>> out;
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" (-1) and lines with an empty key (0). Only the first "=" splits:
        // "a=b=c" gives "a" and "b=c".
        if (eq <= 0)
            continue;
        out.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return out;
}

namespace {

// Only regular files and network addresses: a FIFO or a device would block the open before any
// deadline could end it, and FFmpeg's other protocols (pipe:, fd:, ...) read whatever they name.
QString CheckSourceName(const QString& fileName) {
    if (fileName.isEmpty())
        return QStringLiteral("No input file");
    const QFileInfo fi(fileName);
    // An empty result means the name is accepted. Existing paths are settled here, before the URL
    // pattern is tried.
    if (fi.exists())
        return fi.isFile() ? QString() : QStringLiteral("%1: not a regular file").arg(fileName);
    static const QRegularExpression networkUrl(QStringLiteral("^(https?|rtmp|rtsp|mms|mmsh)://"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (!networkUrl.match(fileName).hasMatch())
        return QStringLiteral("%1: No such file or directory").arg(fileName);
    return QString();
}

// The "key=value" lines as FFmpeg options; "vn", "an" and "sn" set r's flags instead.
AVDictionary* TakeOptionLines(const QString& extOptions, TInputOpenResult& r) {
    AVDictionary* opts = nullptr;
    for (const auto& [key, value] : ParseOptionLines(extOptions)) {
        // Any value but "0" switches a flag on, even the empty one of "vn=". When a key is
        // repeated, its last line wins.
        const bool on = value != QLatin1String("0");
        if (key == QLatin1String("vn"))
            r.NoVideo = on;
        else if (key == QLatin1String("an"))
            r.NoAudio = on;
        else if (key == QLatin1String("sn"))
            r.NoSubtitle = on;
        else
            av_dict_set(&opts, key.toUtf8().constData(), value.toUtf8().constData(), 0);
    }
    return opts;
}

QString OpenErrorText(const QString& name, int ret, bool timedOut) {
    // A read cut short by the deadline leaves the format prober too few bytes: say what happened.
    if (timedOut)
        return QStringLiteral("reading %1 timed out").arg(name);
    if (ret == AVERROR_INVALIDDATA || ret == AVERROR_EOF)
        return QStringLiteral("Unknown input format: %1").arg(name);
    if (ret == AVERROR_EXIT)
        return QStringLiteral("%1: reading was interrupted").arg(name);
    return QStringLiteral("%1: %2").arg(name, AvErrorText(ret));
}

// Opens the header with the interrupt holder in place; null with r.Error set. Takes opts.
AVFormatContext* OpenHeader(const QString& fileName, const AVInputFormat* ifmt, AVDictionary* opts, TInterrupt* holder,
                            TInputOpenResult& r) {
    AVFormatContext* ic = avformat_alloc_context();
    if (!ic) {
        av_dict_free(&opts);
        delete holder;
        r.Error = QStringLiteral("Out of memory");
        return nullptr;
    }
    // Set before the open, because avformat_open_input already reads from the source and may stall
    // there.
    ic->interrupt_callback.callback = InterruptThunk;
    ic->interrupt_callback.opaque = holder;
    // The second reference is the one CloseMediaInput uses to find the holder.
    ic->opaque = holder;

    const int ret = avformat_open_input(&ic, MediaUrl(fileName).constData(), ifmt, &opts);
    if (ret < 0) {
        // A failed avformat_open_input has already freed the context, which leaves only the
        // options and the holder to release.
        av_dict_free(&opts);
        const bool timedOut = holder->TimedOut;
        delete holder;
        r.Error = OpenErrorText(fileName, ret, timedOut);
        return nullptr;
    }
    // After a successful open, opts holds just the entries that nothing consumed; the empty key
    // with AV_DICT_IGNORE_SUFFIX walks through them all.
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX)))
        r.Warnings += QStringLiteral("Option %1 not found.\n").arg(QString::fromUtf8(e->key));
    av_dict_free(&opts);
    return ic;
}

}  // namespace

TInputOpenResult OpenMediaInput(const QString& fileName, const QString& forceFormat, const QString& extOptions,
                                std::function<bool()> interrupted, bool readStreamInfo, int timeoutMs) {
    TInputOpenResult r;
    const QString& name = fileName;
    r.Error = CheckSourceName(fileName);
    if (!r.Error.isEmpty())
        return r;
    const AVInputFormat* ifmt = nullptr;
    if (!forceFormat.isEmpty()) {
        ifmt = av_find_input_format(forceFormat.toUtf8().constData());
        if (!ifmt) {
            r.Error = QStringLiteral("Unknown input format: %1").arg(forceFormat);
            return r;
        }
    }
    // Built after the checks, so the early returns above have no dictionary to free.
    AVDictionary* opts = TakeOptionLines(extOptions, r);

    // The time runs from here: the checks above touch only the file's metadata.
    auto* holder = new TInterrupt;
    holder->Interrupted = std::move(interrupted);
    if (timeoutMs > 0)
        holder->Deadline = QDeadlineTimer(timeoutMs);
    AVFormatContext* ic = OpenHeader(fileName, ifmt, opts, holder, r);
    // A null context already carries its error in r. The holder stays with a returned context, so
    // its deadline and callback also govern later reads.
    if (!ic || !readStreamInfo) {
        r.Context = ic;
        return r;
    }
    const int ret = avformat_find_stream_info(ic, nullptr);
    // TimedOut counts even when ret is not negative: the call can succeed with whatever it
    // gathered before the read was cut short.
    if (ret < 0 || ic->nb_streams == 0 || holder->TimedOut) {
        // Copied first, since CloseMediaInput deletes the holder.
        const bool timedOut = holder->TimedOut;
        CloseMediaInput(ic);
        r.Error = timedOut ? QStringLiteral("reading %1 timed out").arg(name)
                           : QStringLiteral("%1: could not find codec parameters").arg(name);
        return r;
    }
    r.Context = ic;
    return r;
}

void CloseMediaInput(AVFormatContext*& ic) {
    if (!ic)
        return;
    // Fetched before the close frees the context, but deleted after it, because closing may still
    // call the interrupt callback.
    auto* holder = static_cast<TInterrupt*>(ic->opaque);
    avformat_close_input(&ic);
    delete holder;
    ic = nullptr;
}
