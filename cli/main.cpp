// tvd: the command-line companion over the program's engine.
#include "cli/CliCommon.h"
#include "cli/Commands.h"

#include <QCoreApplication>

#include <malloc.h>

namespace {

struct TCommandEntry {
    const char* Name;
    int (*Run)(const QStringList& args);
};

// clang-format off
const TCommandEntry kCommands[] = {
    {"search", RunSearch},
    {"resolve", RunResolve},
    {"hex", RunHex},
    {"get", RunGet},
    {"probe", RunProbe},
    {"convert", RunConvert},
};
// clang-format on

// "tvd help [COMMAND]".
int RunHelp(const QStringList& args) {
    if (args.isEmpty()) {
        Out() << ProgramUsage();
        return 0;
    }
    if (const TCommandSpec* spec = FindCommandSpec(args.first())) {
        Out() << CommandUsage(*spec);
        return 0;
    }
    Err() << "tvd: unknown command '" << args.first() << "' (see 'tvd --help')\n";
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Downloads pass megabytes through buffers that live for a moment. With glibc's moving threshold
    // a stream's segments (about 2 MB) soon come from the heap and stay there once freed; above a
    // fixed 1 MiB they are mapped each time and go back as they are freed. A range's batches (512
    // KiB) stay below it: from the heap they are reused, where mapping each anew faulted in every
    // page again. Two arenas: the threads here are few, and each arena keeps memory of its own.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_ARENA_MAX, 2);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tvd"));
    const QStringList args = QCoreApplication::arguments().mid(1);

    TProgramOptions options;
    QString error;
    if (!ParseProgram(args, options, &error)) {
        Err() << "tvd: " << error << " (see 'tvd --help')\n";
        return 2;
    }
    if (options.Version) {
        Out() << VersionText() << '\n';
        return 0;
    }
    if (options.Help || options.Command.isEmpty()) {
        (options.Help ? Out() : Err()) << ProgramUsage();
        return options.Help ? 0 : 2;
    }
    if (options.Command == QLatin1String("help"))
        return RunHelp(options.CommandArgs);
    // The home folder given before the command reaches the command as its own option, which a later
    // "--home" of the command's line overrides.
    QStringList commandArgs = options.CommandArgs;
    if (!options.Home.isEmpty())
        commandArgs = QStringList{QStringLiteral("--home=") + options.Home} + commandArgs;
    for (const TCommandEntry& c : kCommands)
        if (options.Command == QLatin1String(c.Name))
            return c.Run(commandArgs);
    Err() << "tvd: unknown command '" << options.Command << "' (see 'tvd --help')\n";
    return 2;
}
