/*
 * Loads the media module on first use and hands out its table of functions. The first call tries
 * the candidate paths under call_once and keeps the outcome, table or error text, in a static that
 * later calls read. The two wrappers at the end fetch the table through GuiMedia and forward to
 * it.
 */
#include "platform/media/MediaModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <mutex>

namespace {

QStringList ModuleCandidates() {
    const QString name = QStringLiteral(TVD_GUI_MEDIA_MODULE);
    const QString dir = qEnvironmentVariable("TVD_MODULE_DIR");
    if (!dir.isEmpty())
        return {QDir(dir).filePath(name)};
    const QString exeDir = QCoreApplication::applicationDirPath();
    return {exeDir + QLatin1Char('/') + name,
            QFileInfo(exeDir + QStringLiteral("/" TVD_LIBDIR_FROM_BIN "/") + name).absoluteFilePath()};
}

struct TLoaded {
    TGuiMedia Media;
    QString Error;
    bool Ready = false;
};

const TLoaded& Loaded() {
    static std::once_flag once;
    static TLoaded loaded;
    std::call_once(once, [] {
        const QStringList candidates = ModuleCandidates();
        for (const QString& path : candidates) {
            // Only a missing file leads on to the next candidate; the first one that exists
            // decides, even if it fails to load.
            if (!QFileInfo::exists(path))
                continue;
            QLibrary module(path);
            // resolve loads the library itself and gives null both when that fails and when the
            // entry is absent.
            if (auto entry = reinterpret_cast<TGuiMediaEntry>(module.resolve(TVD_GUI_MEDIA_ENTRY))) {
                entry(&loaded.Media);  // the module stays loaded until the program ends
                loaded.Ready = true;
            } else {
                loaded.Error = QStringLiteral("The media engine cannot be loaded: %1").arg(module.errorString());
            }
            return;
        }
        QStringList dirs;
        for (const QString& path : candidates) dirs << QFileInfo(path).absolutePath();
        loaded.Error = QStringLiteral("The media engine cannot be loaded: %1 was not found in %2")
                           .arg(QStringLiteral(TVD_GUI_MEDIA_MODULE), dirs.join(QStringLiteral(" or ")));
    });
    return loaded;
}

}  // namespace

const TGuiMedia* GuiMedia(QString* error) {
    const TLoaded& loaded = Loaded();
    if (!loaded.Ready && error)
        *error = loaded.Error;
    // Points into the static, so callers may keep it and must not free it.
    return loaded.Ready ? &loaded.Media : nullptr;
}

bool GuiMediaDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& data, QByteArray* out) {
    const TGuiMedia* media = GuiMedia();
    return media && media->Decrypt(key, iv, data, out);
}

bool GuiMediaRemux(const QList<StreamRemux::TInput>& inputs, const QString& output, double minSeconds, QString* error) {
    const TGuiMedia* media = GuiMedia(error);
    // The error text comes from GuiMedia when there is no table, otherwise it is left to Remux.
    return media && media->Remux(inputs, output, minSeconds, error);
}
