#pragma once

#include <QStringList>
#include <QtGlobal>

// The media commands (probe, convert) live in a module of their own, loaded only when one of them
// runs, so the other commands start without the FFmpeg libraries and what they pull in.
#define TVD_MEDIA_COMMAND_ENTRY "TvdRunMediaCommand"

// Runs "probe" or "convert" with the command's arguments (already checked by the same parser) and
// returns the exit status. Called inside the program's QCoreApplication.
using TMediaCommandEntry = int (*)(const char* command, const QStringList* args);

extern "C" Q_DECL_EXPORT int TvdRunMediaCommand(const char* command, const QStringList* args);
