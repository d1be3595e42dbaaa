#include "cli/CliCommon.h"
#include "cli/Commands.h"

int RunSearch(const QStringList&) {
    Err() << "tvd: this command is not part of this build yet\n";
    return 2;
}

int RunResolve(const QStringList&) {
    Err() << "tvd: this command is not part of this build yet\n";
    return 2;
}

int RunHex(const QStringList&) {
    Err() << "tvd: this command is not part of this build yet\n";
    return 2;
}

