// tvd: the command-line companion over the program's engine.
#include "cli/CliCommon.h"
#include "cli/Commands.h"
#include "core/AppHome.h"

#include <QCoreApplication>

namespace {
const char* kUsage =
    "Usage: tvd [--home DIR] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  search [--site youtube|google|myvideo] [--pages N] KEYWORD...\n"
    "                      search a video site and print one result per line\n"
    "  resolve URL         print the site, title, download address and extension of a play page\n"
    "  hex TEXT [SELECTOR] print the hexadecimal form of TEXT in an encoding (default 3)\n"
    "  get [--dir DIR] URL...\n"
    "                      download videos or files in parallel parts, resumable\n"
    "  probe FILE          print what a media file holds\n"
    "  convert --to FORMAT [--out DIR] FILE...\n"
    "                      convert media files to one of the 16 output formats\n"
    "\n"
    "Options:\n"
    "  --home DIR          the folder of config.ini and the program's lists\n"
    "  --help              show this help\n";
}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tvd"));
    QStringList args = QCoreApplication::arguments();
    AppHome::Init(args);
    args.removeFirst();

    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h") ||
        args.first() == QLatin1String("help")) {
        (args.isEmpty() ? Err() : Out()) << kUsage;
        return args.isEmpty() ? 2 : 0;
    }
    const QString cmd = args.takeFirst();
    if (cmd == QLatin1String("search"))
        return RunSearch(args);
    if (cmd == QLatin1String("resolve"))
        return RunResolve(args);
    if (cmd == QLatin1String("hex"))
        return RunHex(args);
    if (cmd == QLatin1String("get"))
        return RunGet(args);
    if (cmd == QLatin1String("probe"))
        return RunProbe(args);
    if (cmd == QLatin1String("convert"))
        return RunConvert(args);
    Err() << "tvd: unknown command '" << cmd << "'\n\n" << kUsage;
    return 2;
}
