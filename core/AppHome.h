#pragma once

#include <QString>
#include <QStringList>

// The program's home folder ("ExeDir"): where config.ini, the saved lists and the keyword history
// live. Chosen once at start-up, in this order: "--home DIR" on the command line, the environment
// variable TVD_HOME, the program's folder when a file "portable" is beside the program, a home of
// an earlier version that holds a config.ini (the program's folder when writable, then
// $XDG_DATA_HOME/TovelVideoDownload), else $XDG_CONFIG_HOME/TovelVideoDownload. Only in the last
// case are downloads saved to the desktop's Videos folder by default; elsewhere to the home's Videos.
namespace AppHome {

struct TChoice {
    QString Home;
    bool Desktop = false;  // the desktop's folders: settings under XDG_CONFIG_HOME, downloads in Videos
};
// The home the arguments and the environment give, for a program in programDir.
TChoice Choose(const QStringList& args, const QString& programDir);

// Picks the home folder from the arguments (argv[0] first) and creates it. Removes "--home DIR"
// (and "--home=DIR") from args so the rest can be read as the program's own arguments.
void Init(QStringList& args);
// Sets the home folder directly (tests); downloads go to its Videos folder by default.
void Set(const QString& dir);
// The save folder of a config.ini without one: the desktop's Videos folder (xdg-user-dir VIDEOS,
// else ~/Videos) for a home under XDG_CONFIG_HOME, else the home's Videos.
QString DefaultSaveDir();

}  // namespace AppHome

// The home folder with a trailing "/".
QString ExeDir();
// ExeDir() + "LibAV": kept for the settings that name it; the media engine uses the system's libraries.
QString MediaEngineDir();
// A shipped read-only file (e.g. "Languages", "complete.wav"): the home folder first, then beside
// the executable, then the install's share folder. Returns the
// home-folder path when none exists.
QString ShippedPath(const QString& name);
