#pragma once

#include "platform/media/MediaTypes.h"

#include <QSet>
#include <QString>

class TAVProbe;

// Output presets: a target format name ("iPod", "PSP", ... "AAC") becomes the converter's input
// and output records and the output file's name.

// The output folder field's value for "beside the source".
inline const QString kSameAsInput = QStringLiteral("<Same As Input>");

// What the builders need of the source (the prober opened on it).
struct TSourceInfo {
    QString FileName;
    qint64 AudioBitRate = -1;  // of the first audio stream, -1 when none or not stated
    qint64 VideoBitRate = -1;  // of the first video stream, -1 when none or not stated
    static TSourceInfo FromProbe(const TAVProbe& probe);
};

// One advanced choice of the output options dialog: the selected item's index (0 is "Auto") and text.
struct TAdvancedChoice {
    int ItemIndex = 0;
    QString Text;
};

// The dialog's controls as the dialog builder reads them.
struct TOutputChoices {
    QString FormatName = QStringLiteral("iPod");  // the selected "Output Formats" item as shown
    QString OutputFolder = kSameAsInput;          // or a folder ending in "/"
    TAdvancedChoice AudioChannel;                 // Auto, Mono, Stereo
    TAdvancedChoice SampleRate;                   // Auto, 8000, 11025, 22050, 44100
    TAdvancedChoice FrameSize;                    // "Auto - Original", "320x240 - qvga", ...
    TAdvancedChoice FrameRate;                    // Auto, 10, 15, 25, 30
    TAdvancedChoice Aspect;                       // Auto, 4:3, 16:9, 37:20, 47:20
    TAdvancedChoice AudioEncoder;                 // Auto, AAC, AC3, FLAC, MP3
    TAdvancedChoice VideoEncoder;                 // Auto, DivX, XviD, X264
};

// The sixteen format names in the order of the "Output Formats" group.
const QStringList& OutputFormatNames();

// FormatExtension of the lower-case name: "MP4" gives ".mp4".
QString FormatKey(const QString& formatName);
// True when the lower-case name (leading "." ignored) occurs in "aac ac3 mp2 mp3 wav wma".
bool IsAudioOnlyFormat(const QString& formatName);
// The ending after "_(new)": "_psp.mp4", "_vcd_auto.mpg", else the key itself.
QString NameEnding(const QString& key);
// base + "_(new)" + ending, or the first free base + "_(new_N)" + ending for N = 1, 2, ... A name
// is taken when a file of that name exists or it is in reserved (outputs of tasks not yet run).
QString OutputFileName(const QString& base, const QString& ending, const QSet<QString>& reserved = {});
// The preset row of key on top of o; autoOnly applies the cells of the automatic builder too.
void ApplyPreset(TOutputOptions& o, const QString& key, bool autoOnly);
// The targets whose players decode 4:2:0 only (iPod, PSP, 3GP, iphone, MP4, MOV and .mkv): their
// video is always written in kDevicePixelFormat.
bool PlaysOnDevices(const QString& key);
inline constexpr const char* kDevicePixelFormat = "yuv420p";

// Dialog builder (GetOutputOptions / GetInputOptions of the output options dialog).
TOutputOptions MakeDialogOutputOptions(const TSourceInfo& src, const TOutputChoices& choices,
                                       const QSet<QString>& reserved = {});
TInputOptions MakeDialogInputOptions(const TSourceInfo& src, const TOutputChoices& choices);

// Automatic builder: key with or without its leading "."; output always beside the source, with
// the source's bit rates.
TOutputOptions MakeAutoOutputOptions(const TSourceInfo& src, const QString& key, const QSet<QString>& reserved = {});
TInputOptions MakeAutoInputOptions(const TSourceInfo& src, const QString& key);
