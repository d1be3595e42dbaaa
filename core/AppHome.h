#pragma once

#include <QString>
#include <QStringList>

// The program's home folder ("ExeDir"): where config.ini, the saved lists and the keyword history
// live. Chosen once at start-up, in this order: "--home DIR" on the command line, the environment
// variable TVD_HOME, the executable's folder when it is writable, else the XDG data folder.
namespace AppHome {

// Picks the home folder from the arguments (argv[0] first) and creates it. Removes "--home DIR"
// (and "--home=DIR") from args so the rest can be read as the program's own arguments.
void Init(QStringList& args);
// Sets the home folder directly (tests).
void Set(const QString& dir);

}  // namespace AppHome

// The home folder with a trailing "/".
QString ExeDir();
// ExeDir() + "LibAV": kept for the settings that name it; the media engine uses the system's libraries.
QString MediaEngineDir();
// A shipped read-only file (e.g. "Languages", "complete.wav"): the home folder first, then beside
// the executable, then the install's share folder. Returns the
// home-folder path when none exists.
QString ShippedPath(const QString& name);
