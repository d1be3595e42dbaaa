#pragma once

#include <QString>

class QWidget;

// The folder chooser: out is cleared first; true with the chosen folder (no trailing "/") when the
// user confirmed one. rootName names the folder the chooser opens at, or its nearest existing parent
// ("DeskTop" = the desktop; a relative path or none at all also opens at the desktop).
bool ChooseFolder(QWidget* owner, const QString& title, const QString& rootName, QString& out);
bool IsPrimaryMouseButtonDown();
// A warning box over parent that blocks its window without a nested event loop; it deletes itself
// when answered.
void OpenWarning(QWidget* parent, const QString& title, const QString& text);
// Fusion with the program's blue palette, applied at the first show; with desktopColors the
// desktop's style and palette instead.
void ApplySkin(bool desktopColors = false);
