/*
 * Turns a probed source and a chosen format into the input and output options of one conversion.
 * The dialog route starts from the user's choices and the automatic route from the source's bit
 * rates; both then pass through ApplyPreset and Finish, which picks the file name. Between these
 * steps a format travels as a key, in lower case with a leading dot, such as ".mp4". The set of
 * reserved names is only read here, so a caller that queues several outputs must add each new name
 * itself.
 */
#include "convert/OutputPresets.h"

#include "core/TVDFun.h"
#include "platform/media/AVProbe.h"

#include <QFileInfo>
#include <QStringList>

TSourceInfo TSourceInfo::FromProbe(const TAVProbe& probe) {
    TSourceInfo s;
    s.FileName = probe.MediaFileName();
    s.AudioBitRate = probe.AudioBitRate();
    s.VideoBitRate = probe.VideoBitRate();
    return s;
}

const QStringList& OutputFormatNames() {
    static const QStringList names{"iPod", "PSP", "3GP", "iphone", "MP4", "VCD", "DVD", "AVI",
                                   "FLV",  "WMV", "MOV", "RM",     "MP3", "WAV", "WMA", "AAC"};
    return names;
}

QString FormatKey(const QString& formatName) {
    // Lower-cased first, so "iPod" and "ipod" lead to the same key.
    return FormatExtension(formatName.toLower());
}

bool IsAudioOnlyFormat(const QString& formatName) {
    QString name = formatName.toLower();
    // Takes a key as well as a bare name: ".MP3" and "mp3" are both looked up as "mp3".
    if (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // The test for an empty name is needed because contains() is true for an empty string.
    return !name.isEmpty() && QStringLiteral("aac ac3 mp2 mp3 wav wma").contains(name);
}

QString NameEnding(const QString& key) {
    static const struct {
        const char* key;
        const char* ending;
    } endings[] = {
        {".psp", "_psp.mp4"},  {".ipod", "_ipod.mp4"}, {".iphone", "_iphone.mp4"},
        {".rm10", "_rv10.rm"}, {".rm20", "_rv20.rm"},
    };
    // Device and codec keys are not real file extensions, so they become a suffix plus a
    // container: ".psp" gives "_psp.mp4". This also keeps iPod and iPhone versions of one source
    // apart.
    for (const auto& e : endings)
        if (key == QLatin1String(e.key))
            return QLatin1String(e.ending);
    if (key == QLatin1String(".vcd") || key == QLatin1String(".svcd") || key == QLatin1String(".dvd"))
        return QLatin1Char('_') + key.mid(1) + QStringLiteral("_auto.mpg");
    // Any other key already is the extension.
    return key;
}

QString OutputFileName(const QString& base, const QString& ending, const QSet<QString>& reserved) {
    QString name = base + QStringLiteral("_(new)") + ending;
    // Reserved names count as taken because a queued output may not be on disk yet. For base
    // "/v/clip" and ending ".avi" the first try is "/v/clip_(new).avi", then
    // "/v/clip_(new_1).avi", and so on until a name is free.
    for (int n = 1; QFileInfo::exists(name) || reserved.contains(name); ++n)
        name = base + QStringLiteral("_(new_%1)").arg(n) + ending;
    return name;
}

bool PlaysOnDevices(const QString& key) {
    // Phones, portable players and the H.264 files made for them decode 4:2:0 only (High 4:4:4 or
    // 4:2:2 profiles are refused).
    static const QStringList keys{".ipod", ".psp", ".3gp", ".iphone", ".mp4", ".mov", ".mkv"};
    return keys.contains(key);
}

// Overwrites only the fields its key needs; a key without a branch, such as ".avi", leaves o as it
// was. autoOnly adds values for the automatic route that the dialog route leaves to the user.
void ApplyPreset(TOutputOptions& o, const QString& key, bool autoOnly) {
    if (PlaysOnDevices(key))
        o.PixelFormat = QString::fromLatin1(kDevicePixelFormat);
    if (key == QLatin1String(".flv") || key == QLatin1String(".swf")) {
        // Only these three rates are kept; any other is replaced, so 48000 becomes 22050.
        if (o.AudioSampleRate != 11025 && o.AudioSampleRate != 22050 && o.AudioSampleRate != 44100)
            o.AudioSampleRate = 22050;
        if (autoOnly)
            o.FrameSize = QStringLiteral("320x240");
    } else if (key == QLatin1String(".ogg")) {
        o.VideoCodec = QStringLiteral("libtheora");
        o.AudioCodec = QStringLiteral("flac");
    } else if (key == QLatin1String(".psp")) {
        o.FileExt = QStringLiteral("psp");
        o.VideoCodec = QStringLiteral("mpeg4");
        o.AudioCodec = QStringLiteral("libfaac");
        o.AudioSampleRate = 24000;
        // The fraction is about 14.985 frames a second.
        o.FrameRate = QStringLiteral("15000/1001");
        if (autoOnly)
            o.FrameSize = QStringLiteral("320x240");
    } else if (key == QLatin1String(".ipod") || key == QLatin1String(".iphone")) {
        o.VideoCodec = QStringLiteral("mpeg4");
        o.AudioCodec = QStringLiteral("libfaac");
        // Set on both routes, so it also replaces a frame size chosen in the dialog.
        o.FrameSize = key == QLatin1String(".ipod") ? QStringLiteral("320x240") : QStringLiteral("640x480");
    } else if (key == QLatin1String(".rm10")) {
        o.VideoCodec = QStringLiteral("rv10");
    } else if (key == QLatin1String(".rm20")) {
        o.VideoCodec = QStringLiteral("rv20");
    } else if (key == QLatin1String(".mp4")) {
        // On the dialog route MP4 gets no more than the pixel format set above.
        if (autoOnly) {
            o.AudioChannels = 1;
            o.AudioSampleRate = 16000;
            o.FrameRate = QStringLiteral("15");
            o.FrameAspectRatio = QStringLiteral("1.222");
        }
    } else if (key == QLatin1String(".wmv")) {
        o.VideoCodec = QStringLiteral("wmv2");
        o.AudioCodec = QStringLiteral("wmav2");
    } else if (key == QLatin1String(".mkv")) {
        o.VideoCodec = QStringLiteral("libx264");
    } else if (key == QLatin1String(".wma")) {
        o.DisableVideo = true;
        o.AudioCodec = QStringLiteral("wmav2");
    } else if (key == QLatin1String(".3gp")) {
        o.AudioChannels = 1;
        o.AudioSampleRate = 8000;
        // In bits per second; on the automatic route it replaces the bit rate taken from the
        // source.
        o.AudioBitrate = 7400;
        o.FrameSize = QStringLiteral("176x144");
    } else if (key == QLatin1String(".vcd")) {
        // The disc formats name a target and leave the norm on Auto instead of choosing codecs
        // here.
        o.Target = TTargetType::VCD;
        o.TargetNorm = TTargetNorm::Auto;
        if (autoOnly)
            o.FrameSize = QStringLiteral("352x288");
    } else if (key == QLatin1String(".svcd")) {
        o.Target = TTargetType::SVCD;
        o.TargetNorm = TTargetNorm::Auto;
    } else if (key == QLatin1String(".dvd")) {
        o.Target = TTargetType::DVD;
        o.TargetNorm = TTargetNorm::Auto;
    }
}

namespace {

// The source's full name without its extension.
QString WithoutExtension(const QString& fileName) {
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // The dot must lie in the file name and not be its first character. "/a/clip.avi" gives
    // "/a/clip", while "/a.b/clip" and "/a/.clip" stay whole.
    return dot > slash + 1 ? fileName.left(dot) : fileName;
}

QString OutputBase(const QString& source, const QString& folder) {
    if (folder.isEmpty() || folder == kSameAsInput)
        return WithoutExtension(source);
    // Only the source's file name is carried over: "/v/clip.avi" with the folder "/out" gives
    // "/out/clip".
    return WithTrailingSlash(folder) + WithoutExtension(QFileInfo(source).fileName());
}

// "MP4", "mp4" and ".mp4" all become ".mp4", the form the comparisons in ApplyPreset and
// NameEnding expect.
QString NormKey(QString key) {
    key = key.toLower();
    if (!key.startsWith(QLatin1Char('.')))
        key.prepend(QLatin1Char('.'));
    return key;
}

void Finish(TOutputOptions& o, const TSourceInfo& src, const QString& key, const QString& folder,
            const QSet<QString>& reserved) {
    o.TimeStamp = 0;
    // The name is free only at this moment: nothing is created or reserved here.
    o.FileName = OutputFileName(OutputBase(src.FileName, folder), NameEnding(key), reserved);
    o.DisableSubtitle = true;
}

TInputOptions InputFor(const TSourceInfo& src, const QString& formatName) {
    TInputOptions in;
    in.FileName = src.FileName;
    // For audio-only formats the video is switched off on the input side, so it need not be
    // decoded for an output without a picture.
    if (IsAudioOnlyFormat(formatName))
        in.ExtOptions = QStringLiteral("vn=1");
    return in;
}

}  // namespace

TOutputOptions MakeDialogOutputOptions(const TSourceInfo& src, const TOutputChoices& c, const QSet<QString>& reserved) {
    TOutputOptions o;
    const QString key = FormatKey(c.FormatName);
    // In all these lists an index of 0 or below means no choice was made, and the field keeps its
    // default.
    if (c.AudioChannel.ItemIndex == 1)
        o.AudioChannels = 1;
    else if (c.AudioChannel.ItemIndex == 2)
        o.AudioChannels = 2;
    if (c.SampleRate.ItemIndex > 0) {
        bool ok = false;
        const int rate = c.SampleRate.Text.trimmed().toInt(&ok);
        // Text that is not a whole number falls back to 22050.
        o.AudioSampleRate = ok ? rate : 22050;
    }
    // Only the part before the first space counts, so "320x240 QVGA" would give "320x240".
    if (c.FrameSize.ItemIndex > 0)
        o.FrameSize = c.FrameSize.Text.section(QLatin1Char(' '), 0, 0);
    if (c.FrameRate.ItemIndex > 0)
        o.FrameRate = c.FrameRate.Text;
    if (c.Aspect.ItemIndex > 0)
        o.FrameAspectRatio = c.Aspect.Text;
    // A name not listed here sets no codec, and the pixel format is then left alone too.
    if (c.VideoEncoder.ItemIndex > 0) {
        const QString v = c.VideoEncoder.Text.toLower();
        if (v == QLatin1String("divx")) {
            o.VideoCodec = QStringLiteral("mpeg4");
            o.VideoTag = QStringLiteral("DIVX");
        } else if (v == QLatin1String("xvid")) {
            o.VideoCodec = QStringLiteral("libxvid");
        } else if (v == QLatin1String("x264")) {
            o.VideoCodec = QStringLiteral("libx264");
        }
        // The MPEG-4 and H.264 encoders are chosen for players, which take 4:2:0.
        if (!o.VideoCodec.isEmpty())
            o.PixelFormat = QString::fromLatin1(kDevicePixelFormat);
    }
    if (c.AudioEncoder.ItemIndex > 0) {
        const QString a = c.AudioEncoder.Text.toLower();
        if (a == QLatin1String("aac"))
            o.AudioCodec = QStringLiteral("libfaac");
        else if (a == QLatin1String("ac3"))
            o.AudioCodec = QStringLiteral("ac3");
        else if (a == QLatin1String("flac"))
            o.AudioCodec = QStringLiteral("flac");
        else if (a == QLatin1String("mp3"))
            o.AudioCodec = QStringLiteral("libmp3lame");
    }
    // The preset runs after the choices and wins where both set a field: for ".psp" a chosen rate
    // of 44100 ends as 24000, but a chosen frame size stays because autoOnly is false.
    ApplyPreset(o, key, false);
    Finish(o, src, key, c.OutputFolder, reserved);
    return o;
}

TInputOptions MakeDialogInputOptions(const TSourceInfo& src, const TOutputChoices& c) {
    return InputFor(src, FormatKey(c.FormatName));
}

TOutputOptions MakeAutoOutputOptions(const TSourceInfo& src, const QString& key, const QSet<QString>& reserved) {
    const QString k = NormKey(key);
    TOutputOptions o;
    // A rate the probe could not tell (0 or less) is passed on as -1 instead of being taken as a
    // real value.
    o.AudioBitrate = src.AudioBitRate > 0 ? src.AudioBitRate : -1;
    o.VideoBitrate = src.VideoBitRate > 0 ? src.VideoBitRate : -1;
    // Must follow the bit rates, so that a preset with a rate of its own, such as ".3gp", has the
    // last word.
    ApplyPreset(o, k, true);
    // This route takes no folder: the output lands beside its source.
    Finish(o, src, k, kSameAsInput, reserved);
    return o;
}

TInputOptions MakeAutoInputOptions(const TSourceInfo& src, const QString& key) {
    return InputFor(src, NormKey(key).mid(1));
}
