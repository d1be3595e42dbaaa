/*
 * Carries the main window's place and its lists' column widths between config.ini and the widgets.
 * At start RestoreOnto loads the record and applies it; at the end SaveFrom takes the current
 * state and writes it. Both should run on the same record, because values not taken from the
 * widgets, such as DesktopColors, are written back as they stand in memory. The first-run flag is
 * kept apart, in the section [Settings], and written at once.
 */
#include "app/ui/WindowState.h"

#include "core/Settings.h"
#include "platform/ini/IniFile.h"

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

#include <algorithm>

const QString TWindowState::kSection = QStringLiteral("Window");

namespace {
// Tree and table views keep their column header under different names; any other view gives null,
// which makes namedLists leave it out.
QHeaderView* columnHeader(QAbstractItemView* view) {
    if (auto* tree = qobject_cast<QTreeView*>(view))
        return tree->header();
    if (auto* table = qobject_cast<QTableView*>(view))
        return table->horizontalHeader();
    return nullptr;
}

// The object name becomes the key in the file, so it must be unique below root and differ from the
// fixed keys such as "Left". Names starting with "qt_" are the ones Qt gives its own inner
// widgets.
QList<QAbstractItemView*> namedLists(const QWidget* root) {
    QList<QAbstractItemView*> out;
    for (QAbstractItemView* v : root->findChildren<QAbstractItemView*>())
        if (!v->objectName().isEmpty() && !v->objectName().startsWith(QLatin1String("qt_")) && columnHeader(v))
            out << v;
    return out;
}

// At most this wide: a damaged value cannot make a column wider than any screen.
constexpr int kMaxColumnWidth = 10000;
}  // namespace

void TWindowState::Load() {
    const TIniFile ini(TSettings::ConfigPath());
    const int w = ini.ReadInteger(kSection, QStringLiteral("Width"), 0);
    const int h = ini.ReadInteger(kSection, QStringLiteral("Height"), 0);
    // Without a positive width and height the rectangle stays empty, which ApplyGeometry takes as
    // "leave the window where it is".
    Geometry = QRect();
    if (w > 0 && h > 0)
        Geometry = QRect(ini.ReadInteger(kSection, QStringLiteral("Left"), 0),
                         ini.ReadInteger(kSection, QStringLiteral("Top"), 0), w, h);
    Maximized = ini.ReadBool(kSection, QStringLiteral("Maximized"), false);
    DesktopColors = ini.ReadBool(kSection, QStringLiteral("DesktopColors"), false);
    Columns.clear();
    static const QStringList known{QStringLiteral("Left"),      QStringLiteral("Top"),
                                   QStringLiteral("Width"),     QStringLiteral("Height"),
                                   QStringLiteral("Maximized"), QStringLiteral("DesktopColors")};
    // Every key that is not a fixed one is taken for a list's name.
    for (const QString& key : ini.ReadSection(kSection)) {
        if (known.contains(key))
            continue;
        QList<int> widths;
        for (const QString& part : ini.ReadString(kSection, key, QString()).split(QLatin1Char(','))) {
            bool ok = false;
            const int v = part.trimmed().toInt(&ok);
            // An unreadable part becomes -1 rather than being dropped, so the later widths keep
            // their columns and the count still matches. "120, 80,x,20000" gives 120, 80, -1,
            // 10000.
            widths << (ok ? std::clamp(v, 0, kMaxColumnWidth) : -1);
        }
        Columns.insert(key, widths);
    }
}

bool TWindowState::Save(QString* error) const {
    TIniFile ini(TSettings::ConfigPath());
    // An empty rectangle writes no place at all, rather than a size of zero.
    if (Geometry.isValid()) {
        ini.WriteInteger(kSection, QStringLiteral("Left"), Geometry.x());
        ini.WriteInteger(kSection, QStringLiteral("Top"), Geometry.y());
        ini.WriteInteger(kSection, QStringLiteral("Width"), Geometry.width());
        ini.WriteInteger(kSection, QStringLiteral("Height"), Geometry.height());
    }
    ini.WriteBool(kSection, QStringLiteral("Maximized"), Maximized);
    ini.WriteBool(kSection, QStringLiteral("DesktopColors"), DesktopColors);
    for (auto it = Columns.cbegin(); it != Columns.cend(); ++it) {
        QStringList parts;
        for (int v : it.value()) parts << QString::number(v);
        ini.WriteString(kSection, it.key(), parts.join(QLatin1Char(',')));
    }
    // The outcome of the save is known only here; error is filled on failure alone and may be
    // null.
    const bool ok = ini.UpdateFile();
    if (!ok && error)
        *error = ini.ErrorString();
    return ok;
}

void TWindowState::TakeColumns(const QWidget* root) {
    for (QAbstractItemView* v : namedLists(root)) {
        const QHeaderView* h = columnHeader(v);
        QList<int> widths;
        // A hidden column reports 0, which ApplyColumns later skips.
        for (int i = 0; i < h->count(); ++i) widths << h->sectionSize(i);
        Columns.insert(v->objectName(), widths);
    }
}

void TWindowState::ApplyColumns(QWidget* root) const {
    for (QAbstractItemView* v : namedLists(root)) {
        const auto it = Columns.constFind(v->objectName());
        QHeaderView* h = columnHeader(v);
        // Widths are matched by position only, so after a change in the number of columns they
        // could land on the wrong ones.
        if (it == Columns.cend() || it->size() != h->count())
            continue;
        // The last column of a list that fills its width follows the list, not a saved number.
        const int n = h->stretchLastSection() ? h->count() - 1 : h->count();
        for (int i = 0; i < n; ++i)
            if (it->at(i) > 0)
                h->resizeSection(i, it->at(i));
    }
}

// The size is cut first, so that the upper bound of each clamp cannot fall below the lower one.
// The +1 is there because QRect::right() is left + width - 1. In an area of 1920 x 1080 at (0, 0),
// an 800 x 600 window at (1800, -50) moves to (1120, 0).
QRect TWindowState::FitInto(const QRect& geometry, const QRect& area) {
    QRect g = geometry;
    g.setWidth(std::min(g.width(), area.width()));
    g.setHeight(std::min(g.height(), area.height()));
    g.moveLeft(std::clamp(g.left(), area.left(), area.right() - g.width() + 1));
    g.moveTop(std::clamp(g.top(), area.top(), area.bottom() - g.height() + 1));
    return g;
}

void TWindowState::ApplyGeometry(QWidget* window) const {
    if (Geometry.isValid()) {
        // The screen the saved place is on, else the one nearest to it.
        QScreen* screen = QGuiApplication::screenAt(Geometry.center());
        // The centre lies on no screen, for instance after a monitor was unplugged. The nearest is
        // the one whose centre has the smallest horizontal plus vertical distance; best is -1
        // until the first is measured.
        if (!screen) {
            int best = -1;
            for (QScreen* s : QGuiApplication::screens()) {
                const QPoint d = s->availableGeometry().center() - Geometry.center();
                if (best < 0 || d.manhattanLength() < best) {
                    best = d.manhattanLength();
                    screen = s;
                }
            }
        }
        QRect g = Geometry;
        if (screen)
            g = FitInto(Geometry, screen->availableGeometry());
        // The window's minimum size wins over the cut to the screen.
        g.setSize(g.size().expandedTo(window->minimumSize()));
        window->setGeometry(g);
    }
    // Comes after setGeometry, so that leaving the maximised state returns to the saved place.
    if (Maximized)
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

// A window minimised from its normal state leaves Geometry as it was, so the last known place is
// saved instead.
void TWindowState::TakeGeometry(const QWidget* window) {
    Maximized = window->isMaximized();
    // The client area without the frame, as setGeometry takes it back; while maximised the normal
    // geometry is what a later restore goes back to.
    const QRect normal = window->normalGeometry();
    if (Maximized && normal.isValid())
        Geometry = normal;
    else if (!Maximized && !window->isMinimized())
        Geometry = window->geometry();
}

void TWindowState::RestoreOnto(QWidget* window, QWidget* lists) {
    Load();
    ApplyColumns(lists);
    ApplyGeometry(window);
}

// A failed save is only logged, so it does not hold up the closing.
void TWindowState::SaveFrom(const QWidget* window, const QWidget* lists) {
    TakeGeometry(window);
    TakeColumns(lists);
    QString error;
    if (!Save(&error))
        qWarning("config.ini was not saved: %s", qPrintable(error));
}

// A missing key reads as false, so a new config.ini counts as not asked yet.
bool FirstRunAsked() {
    return TIniFile(TSettings::ConfigPath())
        .ReadBool(QStringLiteral("Settings"), QStringLiteral("FirstRunAsked"), false);
}

// Writes through its own TIniFile without waiting for SaveFrom, so the answer is kept even if the
// program ends early.
void RecordFirstRunAsked() {
    TIniFile ini(TSettings::ConfigPath());
    ini.WriteBool(QStringLiteral("Settings"), QStringLiteral("FirstRunAsked"), true);
    if (!ini.UpdateFile())
        qWarning("config.ini was not saved: %s", qPrintable(ini.ErrorString()));
}
