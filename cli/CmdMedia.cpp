// tvd probe / tvd convert: checked here, run by the media module, which is loaded only now.
#include "cli/CliCommon.h"
#include "cli/Commands.h"
#include "cli/MediaCommands.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

namespace {

// The module sits beside the program in a build tree and in the library folder of an install.
QStringList ModuleCandidates() {
    const QString exeDir = QCoreApplication::applicationDirPath();
    const QString name = QStringLiteral(TVD_MEDIA_MODULE);
    return {exeDir + QLatin1Char('/') + name,
            QFileInfo(exeDir + QStringLiteral("/" TVD_LIBDIR_FROM_BIN "/") + name).absoluteFilePath()};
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
