#pragma once

#include <QString>

class QWidget;

// The folder chooser: out is cleared first; true with the chosen folder (no trailing "/") when the
// user confirmed one. rootName names the folder the chooser opens at ("DeskTop" = the desktop).
bool ChooseFolder(QWidget* owner, const QString& title, const QString& rootName, QString& out);
bool IsPrimaryMouseButtonDown();
// Kept around every modal window (kind 0) and message box or folder chooser (kind 1); the Fusion
// look applies to every window at all times, so this changes nothing on screen.
void SetStdSkinning(bool add, int kind);
// Fusion with the program's blue palette, applied at the first show.
void ApplySkin();
