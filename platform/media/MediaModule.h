#pragma once

// The windows reach the media engine (FFmpeg) and the player engine (SDL) through the media module,
// a library loaded on first use, so that the program starts without them. The module fills a
// TGuiMedia with its functions; nothing here names an FFmpeg or SDL type.

#include "platform/media/MediaTypes.h"
#include "platform/media/StreamRemux.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QObject;
class TAVProbe;
class TConverterBackend;
class TPlayerBackend;

struct TGuiMedia {
    // TAVProbe::OpenInEngine
    bool (*Probe)(TAVProbe* probe, const QString& fileName) = nullptr;
    // TConversionEngine::CheckTaskInput
    bool (*CheckTaskInput)(const QString& fileName, const TInputOptions& options, QString* error) = nullptr;
    // A new converter / player, owned by the caller and used on the thread that made it.
    TConverterBackend* (*NewConverter)() = nullptr;
    TPlayerBackend* (*NewPlayer)() = nullptr;
    // TSoundThread::Play: the started sound thread, which deletes itself when done, or null.
    QObject* (*PlaySound)(const QString& fileName, QString* error) = nullptr;
    // StreamRemux::DecryptAes128 and StreamRemux::RemuxChecked
    bool (*Decrypt)(const QByteArray& key, const QByteArray& iv, const QByteArray& data, QByteArray* out) = nullptr;
    bool (*Remux)(const QList<StreamRemux::TInput>& inputs, const QString& output, double minSeconds,
                  QString* error) = nullptr;
};

#define TVD_GUI_MEDIA_ENTRY "TvdGuiMedia"
using TGuiMediaEntry = void (*)(TGuiMedia* media);

// The module's functions, loaded once by whichever thread asks first. Null, with the reason in
// *error, when the module cannot be loaded; every later call gives the same answer. The module
// sits beside the program (a build tree) or in its library folder (an install); TVD_MODULE_DIR,
// when set, names the only folder looked in.
const TGuiMedia* GuiMedia(QString* error = nullptr);

// StreamRemux's functions through GuiMedia, for stream downloads (false when the module is missing).
bool GuiMediaDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& data, QByteArray* out);
bool GuiMediaRemux(const QList<StreamRemux::TInput>& inputs, const QString& output, double minSeconds, QString* error);
