#pragma once

#include <QStringList>

// Each command gets the arguments after its name (the global "--home DIR" already removed) and
// returns the process exit status. It runs inside a QCoreApplication and may run its event loop.
int RunSearch(const QStringList& args);   // CmdWeb.cpp
int RunResolve(const QStringList& args);  // CmdWeb.cpp
int RunHex(const QStringList& args);      // CmdWeb.cpp
int RunGet(const QStringList& args);      // CmdGet.cpp
int RunProbe(const QStringList& args);    // CmdMedia.cpp
int RunConvert(const QStringList& args);  // CmdMedia.cpp
// Stream downloads get the media engine's functions through the media module, loaded at first use.
void UseStreamMediaOnDemand();  // CmdMedia.cpp
