// tvd probe / tvd convert: checked here, run by the media module, which is loaded only now.
#include "cli/CliCommon.h"
#include "cli/Commands.h"
#include "cli/MediaCommands.h"
#include "cli/StreamMediaModule.h"
#include "download/hls/StreamMedia.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <mutex>

namespace {

// A module sits beside the program in a build tree and in the library folder of an install.
QStringList ModuleCandidates(const QString& name = QStringLiteral(TVD_MEDIA_MODULE)) {
    const QString exeDir = QCoreApplication::applicationDirPath();
    return {exeDir + QLatin1Char('/') + name,
            QFileInfo(exeDir + QStringLiteral("/" TVD_LIBDIR_FROM_BIN "/") + name).absoluteFilePath()};
}

// The module's stream functions, loaded once by whichever thread needs them first.
const TStreamMedia& LoadedStreamMedia(QString* error) {
    // These statics keep the function table and the failure text for the whole run. Threads that
    // arrive during the first load wait in call_once until it has finished, so the reads after it
    // need no lock.
    static std::once_flag once;
    static TStreamMedia media;
    static QString reason;
    std::call_once(once, [] {
        // The first candidate that exists decides the outcome: if it cannot be loaded or lacks the
        // entry, the loader's message is kept and the second path is not tried.
        for (const QString& path : ModuleCandidates(QStringLiteral(TVD_STREAM_MODULE))) {
            if (!QFileInfo::exists(path))
                continue;
            QLibrary module(path);
            if (auto entry = reinterpret_cast<TStreamMediaEntry>(module.resolve(TVD_STREAM_MEDIA_ENTRY)))
                entry(&media);  // the module stays loaded until the program ends
            else
                reason = module.errorString();
            return;
        }
        // Reached only when no candidate exists, because the loop returns at the first file it
        // finds.
        reason = QStringLiteral("%1 is not installed").arg(QStringLiteral(TVD_STREAM_MODULE));
    });
    // A null Remux marks a failed load. The load is not tried again, but each later caller that
    // passes error still gets the reason.
    if (error && !media.Remux)
        *error = QStringLiteral("cannot load the media module: ") + reason;
    return media;
}

bool DecryptOnDemand(const QByteArray& key, const QByteArray& iv, const QByteArray& data, QByteArray* out) {
    // This signature has no place for a message, so a module that cannot be loaded shows up only
    // as false.
    const auto decrypt = LoadedStreamMedia(nullptr).Decrypt;
    return decrypt && decrypt(key, iv, data, out);
}

bool RemuxOnDemand(const QList<StreamRemux::TInput>& inputs, const QString& output, double minSeconds, QString* error) {
    // On a failed load error is already filled here, and the null check below returns false
    // without a call.
    const auto remux = LoadedStreamMedia(error).Remux;
    return remux && remux(inputs, output, minSeconds, error);
}

int RunMediaCommand(const char* command, const QStringList& args) {
    QString reason;
    for (const QString& path : ModuleCandidates()) {
        if (!QFileInfo::exists(path))
            continue;
        QLibrary module(path);
        auto entry = reinterpret_cast<TMediaCommandEntry>(module.resolve(TVD_MEDIA_COMMAND_ENTRY));
        if (entry)
            return entry(command, &args);  // the module stays loaded until the program ends
        reason = module.errorString();
        break;
    }
    // An empty reason means that no candidate file existed, so the loader had nothing to report.
    if (reason.isEmpty())
        reason = QStringLiteral("%1 is not installed").arg(QStringLiteral(TVD_MEDIA_MODULE));
    Err() << "tvd " << command << ": cannot load the media commands: " << reason << '\n';
    return 1;
}

}  // namespace

int RunProbe(const QStringList& args) {
    TProbeOptions options;
    QString error;
    const bool parsed = ParseProbe(args, options, &error);
    // A result of 0 or more is the exit status to return at once; a negative one means go on. The
    // options are parsed only for this check: the module gets the raw arguments and parses them
    // again.
    if (const int rc = CheckParsed("probe", parsed, options, error); rc >= 0)
        return rc;
    return RunMediaCommand("probe", args);
}

int RunConvert(const QStringList& args) {
    TConvertOptions options;
    QString error;
    const bool parsed = ParseConvert(args, options, &error);
    if (const int rc = CheckParsed("convert", parsed, options, error); rc >= 0)
        return rc;
    return RunMediaCommand("convert", args);
}

void UseStreamMediaOnDemand() {
    // Only the two wrappers are registered here; the module itself is loaded when one of them is
    // first called.
    SetStreamMedia({&DecryptOnDemand, &RemuxOnDemand});
}
