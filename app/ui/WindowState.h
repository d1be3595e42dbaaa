#pragma once

// Where the main window was and how its lists' columns were sized, kept in config.ini's section
// [Window]: Left, Top, Width, Height, Maximized, one key per list (its objectName) holding the
// column widths separated by commas, and DesktopColors (the desktop's palette and style instead of
// the program's own look).

#include <QList>
#include <QMap>
#include <QRect>
#include <QString>

class QWidget;

struct TWindowState {
    QRect Geometry;  // the normal (not maximised) client area, frame excluded; empty when never saved
    bool Maximized = false;
    bool DesktopColors = false;
    QMap<QString, QList<int>> Columns;

    static const QString kSection;

    void Load();
    bool Save(QString* error = nullptr) const;

    // The widths of the columns of every list (tree or table view) below root that has a name.
    void TakeColumns(const QWidget* root);
    // Sets the saved widths on the lists below root; a list whose column count changed keeps its own.
    void ApplyColumns(QWidget* root) const;
    // Restores window's size, position and maximised state; a place off every screen is brought onto
    // the nearest one, and a size larger than that screen is cut to it.
    void ApplyGeometry(QWidget* window) const;
    // The geometry to save for window (the normal one while maximised).
    void TakeGeometry(const QWidget* window);

    // At start: loads the record, then restores the columns below lists and the window's place.
    void RestoreOnto(QWidget* window, QWidget* lists);
    // At the end: takes the window's place and the columns below lists and saves them.
    void SaveFrom(const QWidget* window, const QWidget* lists);

    // geometry moved and cut so that it lies within area.
    static QRect FitInto(const QRect& geometry, const QRect& area);
};

// Whether the first-run question was asked once (config.ini [Settings] FirstRunAsked), and the
// record of it; the close question's CloseAsk no longer stands for it.
bool FirstRunAsked();
void RecordFirstRunAsked();
