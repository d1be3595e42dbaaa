#pragma once

#include <QString>

#include <functional>

class QWidget;

// The folder chooser, opened over owner without a nested event loop: chosen runs with the folder
// (no trailing "/") when the user confirms one. rootName names the folder the chooser opens at, or
// its nearest existing parent ("DeskTop" = the desktop; a relative path or none at all also opens
// at the desktop).
void ChooseFolder(QWidget* owner, const QString& title, const QString& rootName,
                  std::function<void(const QString&)> chosen);
// The chooser of one existing file, opened the same way: chosen runs with its path.
void ChooseFile(QWidget* owner, const QString& title, const QString& folder, const QString& filter,
                std::function<void(const QString&)> chosen);
bool IsPrimaryMouseButtonDown();
// A warning box over parent that blocks its window without a nested event loop; it deletes itself
// when answered.
void OpenWarning(QWidget* parent, const QString& title, const QString& text);
// Fusion with the program's blue palette, applied at the first show; with desktopColors the
// desktop's style and palette instead.
void ApplySkin(bool desktopColors = false);
