#include "cli/CliCommon.h"
#include "cli/Commands.h"

int RunGet(const QStringList&) {
    Err() << "tvd: this command is not part of this build yet\n";
    return 2;
}

