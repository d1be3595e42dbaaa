#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

class QComboBox;
class QWidget;

// Fills the language list with the names of the "*.ini" files (extension matched case-sensitively)
// and selects the one equal to current.
void LoadLanguageList(QComboBox* list, const QString& current);

// Translates a window from LanguageFile(): sets the window font from the language file, then walks
// the window's widgets, menu actions, tab pages and list columns in creation order, reading
// "form.component.caption", ".hint", ".items<i>" and ".Columns[i]" with the current text as default.
// Components named in skip are left alone.
void ApplyLanguage(QWidget* window, const QString& formName, const QSet<QString>& skip = {});

// The keys ApplyLanguage would look up for a window (used to check the shipped language files).
QStringList LanguageKeys(QWidget* window, const QString& formName, const QSet<QString>& skip = {});
