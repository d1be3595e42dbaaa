#pragma once

// Opening addresses, files and folders with the desktop's programs, and saying so when nothing
// could open them. Nothing here waits: a failure that shows later (the opener's exit status) is said
// when it comes.

#include <QString>
#include <QUrl>

class QWidget;

namespace DesktopOpen {
// Opens url with the desktop's program for it; a failure is said in a message over parent.
void Open(QWidget* parent, const QUrl& url);
// Shows file selected in the file manager (org.freedesktop.FileManager1 on the session bus) where
// one answers, else opens its folder.
void ShowInFolder(QWidget* parent, const QString& file);
// The message a failure to open url gives.
QString FailureText(const QUrl& url);
}  // namespace DesktopOpen
