/*
 * Copies the audio and video packets of one or more inputs into a single MP4 without re-encoding,
 * and can check the result; a separate helper decrypts AES-128 data. ToMp4 has OpenInput map each
 * input's streams to output streams, then CopyPackets merges them: ReadNext fills an input's
 * pending packet, Continuous puts its time on an unbroken line, and WritePending shifts and writes
 * the earliest one. Inputs given as pieces are read through ReadPieces and SeekPieces. TIn and
 * TOut carry the state of a run, which CloseAll releases at the end or on failure.
 */
#include "platform/media/StreamRemux.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/aes.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace StreamRemux {

namespace {

// A jump of a track's timestamps by more than this (µs) ahead, or any step back, is a discontinuity.
constexpr qint64 kJumpUs = 10 * 1000 * 1000;

// An input read through its pieces: the demuxer sees one file of their total length.
struct TPieceFile {
    int fd = -1;
    std::vector<qint64> at, size, start;  // start: where each piece begins in what the demuxer sees
    qint64 total = 0;
    qint64 pos = 0;
};

constexpr int kPieceBufferBytes = 64 * 1024;

int ReadPieces(void* opaque, uint8_t* buf, int bufSize) {
    auto* f = static_cast<TPieceFile*>(opaque);
    if (f->pos >= f->total)
        return AVERROR_EOF;
    // Finds the last piece that starts at or before pos. Pieces of 100 and 50 bytes have starts 0
    // and 100; pos 120 gives i = 1 and within = 20, so at most 30 bytes are read. A read never
    // crosses into the next piece; the demuxer asks again for the rest. The check against total
    // also ensures that start is not empty here.
    const auto next = std::upper_bound(f->start.begin(), f->start.end(), f->pos);
    const size_t i = size_t(next - f->start.begin()) - 1;
    const qint64 within = f->pos - f->start[i];
    const qint64 want = qMin<qint64>(bufSize, f->size[i] - within);
    ssize_t n;
    do n = ::pread(f->fd, buf, size_t(want), off_t(f->at[i] + within));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return AVERROR(errno);
    if (n == 0)
        return AVERROR_EOF;  // the file is shorter than its pieces say
    f->pos += n;
    return int(n);
}

int64_t SeekPieces(void* opaque, int64_t offset, int whence) {
    auto* f = static_cast<TPieceFile*>(opaque);
    // AVSEEK_FORCE is a flag that can be added to whence, so it is masked off before the
    // comparisons. AVSEEK_SIZE only asks for the length and leaves pos alone.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return f->total;
    const qint64 base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->total : 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return AVERROR(EINVAL);
    // A position past the end is accepted; the next ReadPieces then reports the end.
    if (base + offset < 0)
        return AVERROR(EINVAL);
    f->pos = base + offset;
    return f->pos;
}

struct TIn {
    AVFormatContext* ctx = nullptr;
    AVIOContext* pb = nullptr;  // of the pieces, when the input has them
    std::unique_ptr<TPieceFile> pieces;
    std::vector<int> map;  // input stream -> output stream, -1 = dropped
    // The one packet read but not yet written: ReadNext fills it and WritePending hands it to the
    // muxer.
    AVPacket* pending = nullptr;
    bool ended = false;
    qint64 offsetUs = 0;  // added to every timestamp of this input
    // Per input stream, in µs: the last known decode time, offset included, and the last known
    // duration.
    std::vector<qint64> lastUs, lastDurUs;
};

struct TOut {
    AVFormatContext* ctx = nullptr;
    // Per output stream, in that stream's own time base.
    std::vector<qint64> lastDts;
    bool headerDone = false;
    // Subtracted from the timestamps of all inputs, so that this moment (µs) becomes 0 in the
    // output.
    qint64 startUs = AV_NOPTS_VALUE;
};

// Copes with inputs at whatever stage opening stopped, since unset fields are null. The demuxer is
// closed before the pb it reads from, and the descriptor after both.
void CloseAll(std::vector<TIn>& ins, TOut& out) {
    for (TIn& in : ins) {
        av_packet_free(&in.pending);
        avformat_close_input(&in.ctx);
        if (in.pb) {
            // The buffer is taken from pb, not from the pointer it was created with, because
            // FFmpeg may have replaced it meanwhile.
            av_freep(&in.pb->buffer);
            avio_context_free(&in.pb);
        }
        if (in.pieces && in.pieces->fd >= 0)
            ::close(in.pieces->fd);
        in.pieces.reset();
    }
    if (out.ctx) {
        if (out.ctx->pb)
            avio_closep(&out.ctx->pb);
        avformat_free_context(out.ctx);
        out.ctx = nullptr;
    }
}

// Built into tvd's stream module too, without the rest of the engine.
QString AvErrorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// Returns false so that a caller can note the reason and give up in one expression.
bool Fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

// Finding the streams' parameters decodes a few frames: on one thread, not with a decoder and its
// frames for every core.
int FindStreamInfo(AVFormatContext* ctx) {
    // avformat_find_stream_info takes one dictionary per stream known at the call. Entries it
    // leaves in them are still ours to free.
    std::vector<AVDictionary*> options(ctx->nb_streams, nullptr);
    for (AVDictionary*& o : options) av_dict_set(&o, "threads", "1", 0);
    const int rc = avformat_find_stream_info(ctx, options.empty() ? nullptr : options.data());
    for (AVDictionary*& o : options) av_dict_free(&o);
    return rc;
}

// The input's context reading through its pieces.
bool OpenPieces(const TInput& spec, TIn& in, QString* error) {
    auto f = std::make_unique<TPieceFile>();
    f->fd = ::open(QFile::encodeName(spec.Path).constData(), O_RDONLY | O_CLOEXEC);
    if (f->fd < 0)
        return Fail(error, spec.Path + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno)));
    for (const auto& [at, size] : spec.Pieces) {
        // Without empty pieces the values in start strictly rise, so each position belongs to
        // exactly one piece.
        if (size <= 0)
            continue;
        f->at.push_back(at);
        f->size.push_back(size);
        f->start.push_back(f->total);
        f->total += size;
    }
    // Handed over before the allocations that can fail, so that CloseAll finds the descriptor. The
    // object stays at the same heap address, which the I/O context keeps as its opaque pointer.
    in.pieces = std::move(f);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kPieceBufferBytes));
    in.pb = buffer
                ? avio_alloc_context(buffer, kPieceBufferBytes, 0, in.pieces.get(), &ReadPieces, nullptr, &SeekPieces)
                : nullptr;
    if (!in.pb) {
        av_free(buffer);
        return Fail(error, QStringLiteral("out of memory"));
    }
    in.ctx = avformat_alloc_context();
    if (!in.ctx)
        return Fail(error, QStringLiteral("out of memory"));
    in.ctx->pb = in.pb;
    // Marks pb as supplied by the caller: avformat_close_input leaves it for CloseAll to free.
    in.ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

bool OpenInput(const TInput& spec, TIn& in, TOut& out, QString* error) {
    // With no format name, or one FFmpeg does not know, fmt is null and the format is probed.
    const AVInputFormat* fmt = spec.Format.isEmpty() ? nullptr : av_find_input_format(spec.Format.toUtf8().constData());
    if (!spec.Pieces.isEmpty() && !OpenPieces(spec, in, error))
        return false;
    // On failure this frees in.ctx and sets it to null, but leaves our own pb to CloseAll.
    int rc = avformat_open_input(&in.ctx, QFile::encodeName(spec.Path).constData(), fmt, nullptr);
    if (rc < 0)
        return Fail(error, spec.Path + QStringLiteral(": ") + AvErrorText(rc));
    rc = FindStreamInfo(in.ctx);
    if (rc < 0)
        return Fail(error, spec.Path + QStringLiteral(": could not find codec parameters"));
    in.map.assign(in.ctx->nb_streams, -1);
    in.lastUs.assign(in.ctx->nb_streams, AV_NOPTS_VALUE);
    in.lastDurUs.assign(in.ctx->nb_streams, 0);
    for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
        const AVCodecParameters* par = in.ctx->streams[i]->codecpar;
        const bool wanted =
            par->codec_type == AVMEDIA_TYPE_AUDIO || (par->codec_type == AVMEDIA_TYPE_VIDEO && !spec.AudioOnly);
        if (!wanted || par->codec_id == AV_CODEC_ID_NONE)
            continue;
        AVStream* os = avformat_new_stream(out.ctx, nullptr);
        if (!os || avcodec_parameters_copy(os->codecpar, par) < 0)
            return Fail(error, QStringLiteral("cannot add a stream to the output"));
        // The tag belongs to the source container and may not suit MP4; 0 lets the muxer choose
        // one.
        os->codecpar->codec_tag = 0;
        // Only a hint: avformat_write_header may change it, so WritePending reads the output's
        // time base anew.
        os->time_base = in.ctx->streams[i]->time_base;
        in.map[i] = os->index;
    }
    in.pending = av_packet_alloc();
    return true;
}

// Reads the input's next packet of a kept stream into pending; false at its end.
bool ReadNext(TIn& in) {
    while (!in.ended) {
        av_packet_unref(in.pending);
        // A read error ends the input in the same way as its real end.
        if (av_read_frame(in.ctx, in.pending) < 0) {
            in.ended = true;
            break;
        }
        const int si = in.pending->stream_index;
        if (si >= 0 && si < int(in.map.size()) && in.map[si] >= 0)
            return true;
    }
    return false;
}

qint64 ToUs(qint64 ts, AVRational tb) {
    return av_rescale_q(ts, tb, AVRational{1, AV_TIME_BASE});
}

// The pending packet's decode time in µs after the input's offset, with the offset moved on when
// the track jumps.
qint64 Continuous(TIn& in) {
    AVPacket* p = in.pending;
    const int si = p->stream_index;
    const AVRational tb = in.ctx->streams[si]->time_base;
    // Stored in the packet itself, because WritePending works from the same dts.
    if (p->dts == AV_NOPTS_VALUE)
        p->dts = p->pts;
    // A packet with no time at all is ordered beside the last one of its stream, or at 0, and
    // changes no state.
    if (p->dts == AV_NOPTS_VALUE)
        return in.lastUs[si] == AV_NOPTS_VALUE ? 0 : in.lastUs[si];
    qint64 us = ToUs(p->dts, tb) + in.offsetUs;
    const qint64 last = in.lastUs[si];
    // Joins the packet to the end of the previous one. With last 5,000,000, a duration of 40,000
    // and us 1,000,000, want is 5,040,000 and offsetUs grows by 4,040,000. The offset belongs to
    // the whole input, so its other streams move too.
    if (last != AV_NOPTS_VALUE && (us < last || us > last + kJumpUs)) {
        const qint64 want = last + qMax<qint64>(in.lastDurUs[si], 1);
        in.offsetUs += want - us;
        us = want;
    }
    in.lastUs[si] = us;
    in.lastDurUs[si] = p->duration > 0 ? ToUs(p->duration, tb) : in.lastDurUs[si];
    return us;
}

bool WritePending(TIn& in, TOut& out, QString* error) {
    AVPacket* p = in.pending;
    const AVRational tb = in.ctx->streams[p->stream_index]->time_base;
    // With offsetUs 0, startUs 1,400,000 and a time base of 1/90000, shift is -126,000, so a pts
    // of 126,000 becomes 0.
    const qint64 shift = av_rescale_q(in.offsetUs - out.startUs, AVRational{1, AV_TIME_BASE}, tb);
    if (p->pts != AV_NOPTS_VALUE)
        p->pts += shift;
    if (p->dts != AV_NOPTS_VALUE)
        p->dts += shift;
    const int os = in.map[p->stream_index];
    // tb and os had to be looked up by the input's index first; from here on the index means the
    // output stream.
    p->stream_index = os;
    av_packet_rescale_ts(p, tb, out.ctx->streams[os]->time_base);
    // The muxer needs strictly rising decode times per stream.
    if (p->dts != AV_NOPTS_VALUE) {
        // After a dts of 3000, one of 2990 becomes 3001, and a pts of 2995 is then raised to 3001
        // too, since no frame may be shown before it is decoded.
        if (out.lastDts[os] != AV_NOPTS_VALUE && p->dts <= out.lastDts[os])
            p->dts = out.lastDts[os] + 1;
        if (p->pts != AV_NOPTS_VALUE && p->pts < p->dts)
            p->pts = p->dts;
        out.lastDts[os] = p->dts;
    }
    p->pos = -1;
    // Takes over the packet's data and leaves p blank, so ReadNext can fill it again.
    const int rc = av_interleaved_write_frame(out.ctx, p);
    if (rc < 0)
        return Fail(error, QStringLiteral("cannot write the MP4 file: ") + AvErrorText(rc));
    return true;
}

// The packets of every input in decode-time order.
bool CopyPackets(std::vector<TIn>& ins, TOut& out, QString* error) {
    std::vector<qint64> next(ins.size(), AV_NOPTS_VALUE);
    for (size_t i = 0; i < ins.size(); ++i)
        if (ReadNext(ins[i]))
            next[i] = Continuous(ins[i]);
    // The output starts where the earliest stream's first frame is shown, as the ffmpeg tool's copy
    // does: decode times before it stay negative, which MP4 keeps in an edit list.
    for (size_t i = 0; i < ins.size(); ++i) {
        if (ins[i].ended)
            continue;
        const qint64 start = ins[i].ctx->start_time != AV_NOPTS_VALUE ? ins[i].ctx->start_time : next[i];
        if (out.startUs == AV_NOPTS_VALUE || start < out.startUs)
            out.startUs = start;
    }
    if (out.startUs == AV_NOPTS_VALUE)
        out.startUs = 0;
    for (;;) {
        int pick = -1;
        // Ties go to the input listed first. An ended input is skipped, so its old value in next
        // no longer matters.
        for (size_t i = 0; i < ins.size(); ++i)
            if (!ins[i].ended && (pick < 0 || next[i] < next[pick]))
                pick = int(i);
        if (pick < 0)
            return true;
        if (!WritePending(ins[pick], out, error))
            return false;
        if (ReadNext(ins[pick]))
            next[pick] = Continuous(ins[pick]);
    }
}

}  // namespace

bool ToMp4(const QList<TInput>& inputs, const QString& output, QString* error) {
    // Beside the output, so the rename stays within one folder; the final name is given only after
    // the trailer is written.
    const QString temp = output + QStringLiteral(".part.mp4");
    std::vector<TIn> ins(inputs.size());
    TOut out;
    if (avformat_alloc_output_context2(&out.ctx, nullptr, "mp4", QFile::encodeName(temp).constData()) < 0)
        return Fail(error, QStringLiteral("cannot make an MP4 file"));
    for (int i = 0; i < inputs.size(); ++i) {
        if (!OpenInput(inputs[i], ins[i], out, error)) {
            // The temporary file is not created until avio_open below, so there is nothing to
            // remove yet.
            CloseAll(ins, out);
            return false;
        }
    }
    bool ok = out.ctx->nb_streams > 0 || Fail(error, QStringLiteral("the stream holds no audio or video"));
    // Sized only now that every input has added its streams. From here each step runs only while
    // ok holds, so the first failure's text is the one reported.
    out.lastDts.assign(out.ctx->nb_streams, AV_NOPTS_VALUE);
    int rc = 0;
    if (ok && (rc = avio_open(&out.ctx->pb, QFile::encodeName(temp).constData(), AVIO_FLAG_WRITE)) < 0)
        ok = Fail(error, temp + QStringLiteral(": ") + AvErrorText(rc));
    if (ok && (rc = avformat_write_header(out.ctx, nullptr)) < 0)
        ok = Fail(error, QStringLiteral("cannot write the MP4 header: ") + AvErrorText(rc));
    ok = ok && CopyPackets(ins, out, error);
    if (ok && (rc = av_write_trailer(out.ctx)) < 0)
        ok = Fail(error, QStringLiteral("cannot finish the MP4 file: ") + AvErrorText(rc));
    // Closing writes out what is still buffered, so it comes before the rename.
    CloseAll(ins, out);
    if (ok) {
        // QFile::rename does not replace an existing file.
        QFile::remove(output);
        if (!QFile::rename(temp, output))
            ok = Fail(error, QStringLiteral("cannot rename the MP4 file to ") + output);
    }
    if (!ok)
        QFile::remove(temp);
    return ok;
}

bool ProbesComplete(const QString& path, double minSeconds, QString* error) {
    AVFormatContext* ctx = nullptr;
    int rc = avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (rc < 0)
        return Fail(error, path + QStringLiteral(": ") + AvErrorText(rc));
    bool ok = FindStreamInfo(ctx) >= 0;
    bool media = false;
    for (unsigned i = 0; ok && i < ctx->nb_streams; ++i) {
        const AVMediaType t = ctx->streams[i]->codecpar->codec_type;
        media = media || t == AVMEDIA_TYPE_VIDEO || t == AVMEDIA_TYPE_AUDIO;
    }
    // An unknown duration counts as 0 and so fails any minimum above the 1 ms tolerance below.
    const double seconds = ctx->duration > 0 ? double(ctx->duration) / AV_TIME_BASE : 0;
    avformat_close_input(&ctx);
    if (!ok || !media)
        return Fail(error, path + QStringLiteral(": no audio or video in the remuxed file"));
    // For a minimum of 60 s, 59.9995 s passes and 59.99 s fails.
    if (seconds + 0.001 < minSeconds)
        return Fail(error, path + QStringLiteral(": the remuxed file lasts %1 s of %2 s").arg(seconds).arg(minSeconds));
    return true;
}

bool RemuxChecked(const QList<TInput>& inputs, const QString& output, double minSeconds, QString* error) {
    if (ToMp4(inputs, output, error) && ProbesComplete(output, minSeconds, error))
        return true;
    // Either failure removes output, even a file that stood there before the call.
    QFile::remove(output);
    return false;
}

// AES-128 in CBC mode with PKCS#7 padding. Wrong sizes return false with out untouched; after a
// padding failure out holds the decrypted bytes, which the caller must not use.
bool DecryptAes128(const QByteArray& key, const QByteArray& iv, const QByteArray& data, QByteArray* out) {
    if (key.size() != 16 || iv.size() != 16 || data.isEmpty() || data.size() % 16 != 0)
        return false;
    std::unique_ptr<AVAES, decltype(&av_free)> aes(av_aes_alloc(), &av_free);
    if (!aes || av_aes_init(aes.get(), reinterpret_cast<const uint8_t*>(key.constData()), 128, 1) < 0)
        return false;
    // av_aes_crypt updates the IV as it goes, so it works on a copy. Its count is in blocks of 16
    // bytes, not bytes.
    QByteArray ivCopy = iv;
    out->resize(data.size());
    av_aes_crypt(aes.get(), reinterpret_cast<uint8_t*>(out->data()), reinterpret_cast<const uint8_t*>(data.constData()),
                 int(data.size() / 16), reinterpret_cast<uint8_t*>(ivCopy.data()), 1);
    // The last byte tells how many bytes were added, and each of those must hold the same number:
    // 32 bytes ending in five 5s leave 27. A full block of 16s leaves nothing of itself, so the
    // result can be empty.
    const int pad = static_cast<unsigned char>(out->back());
    if (pad < 1 || pad > 16)
        return false;
    for (int i = 1; i <= pad; ++i)
        if (static_cast<unsigned char>(out->at(out->size() - i)) != pad)
            return false;
    out->chop(pad);
    return true;
}

}  // namespace StreamRemux
