/*
 * Translates a window by pairing its named components with keys of the language file. walk visits
 * the object tree and slotsOf describes each component's texts as Slot entries, each with a key
 * suffix, a reader and a writer. ApplyLanguage passes the file's value to the writer, while
 * LanguageKeys only uses the reader, so both see the same components in the same order.
 * LoadLanguageList is separate and fills the list of languages from the files' names.
 */
#include "core/ui/LanguageUi.h"

#include "core/Languages.h"
#include "platform/ini/IniFile.h"
#include "platform/ui/RadioGroup.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <functional>

void LoadLanguageList(QComboBox* list, const QString& current) {
    // Clearing, filling and selecting would otherwise emit change signals as if the user had
    // picked a language.
    const QSignalBlocker block(list);
    list->clear();
    const QStringList files = QDir(LanguagesDir()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& f : files) {
        if (!f.endsWith(QLatin1String(".ini"), Qt::CaseSensitive))
            continue;
        // Cuts the four characters of ".ini": "English.ini" becomes "English".
        const QString name = f.left(f.size() - 4);
        list->addItem(name);
        if (name == current)
            list->setCurrentIndex(list->count() - 1);
    }
    // Adding the first item to an empty combo box selects it, so a language without a file would
    // leave that item chosen by accident; the selection is cleared instead.
    if (list->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        list->setCurrentIndex(-1);
}

namespace {
// One text slot of a component: its key suffix, how to read it and how to write it.
struct Slot {
    // The last part of the key, such as "caption" or "items0"; the form and component names are
    // put before it by the callers.
    QString key;
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

// Captions placed at fixed positions grow or shrink with their text, as a translated label should.
void autoSize(QWidget* w) {
    // Only widgets placed by hand are resized, and only in width; where the parent has a layout,
    // the layout decides the size.
    QWidget* parent = w->parentWidget();
    if (parent && !parent->layout())
        w->resize(w->sizeHint().width(), w->height());
}

// The first matching branch wins, so derived types must stand before their bases: check boxes and
// radio buttons before QAbstractButton, and the plain QWidget test last. An object that fits no
// branch gives an empty list. The lambdas hold raw pointers and may only be used while the
// component lives.
QList<Slot> slotsOf(QObject* o) {
    QList<Slot> out;
    if (auto* rg = qobject_cast<TRadioGroup*>(o)) {
        out << Slot{QStringLiteral("caption"), [rg] { return rg->title(); },
                    [rg](const QString& t) { rg->setTitle(t); }};
        for (int i = 0; i < rg->Count(); ++i)
            out << Slot{QStringLiteral("items%1").arg(i), [rg, i] { return rg->Item(i); },
                        [rg, i](const QString& t) { rg->SetItem(i, t); }};
    } else if (auto* gb = qobject_cast<QGroupBox*>(o)) {
        out << Slot{QStringLiteral("caption"), [gb] { return gb->title(); },
                    [gb](const QString& t) { gb->setTitle(t); }};
    } else if (auto* lb = qobject_cast<QLabel*>(o)) {
        out << Slot{QStringLiteral("caption"), [lb] { return lb->text(); },
                    [lb](const QString& t) {
                        lb->setText(t);
                        autoSize(lb);
                    }};
    } else if (qobject_cast<QCheckBox*>(o) || qobject_cast<QRadioButton*>(o)) {
        // Unlike the other buttons below, these offer no hint slot and are resized to fit their
        // new caption.
        auto* b = static_cast<QAbstractButton*>(o);
        out << Slot{QStringLiteral("caption"), [b] { return b->text(); },
                    [b](const QString& t) {
                        b->setText(t);
                        autoSize(b);
                    }};
    } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
        out << Slot{QStringLiteral("caption"), [b] { return b->text(); }, [b](const QString& t) { b->setText(t); }};
        out << Slot{QStringLiteral("hint"), [b] { return b->toolTip(); }, [b](const QString& t) { b->setToolTip(t); }};
    } else if (auto* a = qobject_cast<QAction*>(o)) {
        // A separator reads as "-" and ignores writing, so a translation cannot turn it into an
        // ordinary entry.
        out << Slot{QStringLiteral("caption"), [a] { return a->isSeparator() ? QStringLiteral("-") : a->text(); },
                    [a](const QString& t) {
                        if (!a->isSeparator())
                            a->setText(t);
                    }};
    } else if (auto* lv = qobject_cast<QTreeWidget*>(o)) {
        QTreeWidgetItem* h = lv->headerItem();
        for (int i = 0; i < lv->columnCount(); ++i)
            out << Slot{QStringLiteral("Columns[%1]").arg(i), [h, i] { return h->text(i); },
                        [h, i](const QString& t) { h->setText(i, t); }};
    } else if (auto* w = qobject_cast<QWidget*>(o)) {
        // A tab page: its caption is the tab's text.
        auto* stack = w->parentWidget();
        // QTabWidget keeps its pages inside an inner stacked widget, so the tab widget is the
        // page's grandparent. The index is looked up again at each read or write, because tabs can
        // move.
        auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
        if (tabs && tabs->indexOf(w) >= 0)
            out << Slot{QStringLiteral("caption"), [tabs, w] { return tabs->tabText(tabs->indexOf(w)); },
                        [tabs, w](const QString& t) { tabs->setTabText(tabs->indexOf(w), t); }};
    }
    return out;
}

// Calls fn for the named descendants of window, depth first in child order; window itself is not
// reported. Unnamed objects and those in skip are passed over, but their children are still
// visited.
void walk(QWidget* window, const QSet<QString>& skip, const std::function<void(QObject*, const QList<Slot>&)>& fn) {
    QSet<QObject*> seen;
    std::function<void(QObject*)> visit = [&](QObject* parent) {
        for (QObject* o : parent->children()) {
            // Qt's own parts of a tab bar or a list header are not the program's components.
            if (seen.contains(o) || qobject_cast<QTabBar*>(o) || qobject_cast<QHeaderView*>(o))
                continue;
            seen.insert(o);
            const QString name = o->objectName();
            if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")) && !skip.contains(name))
                fn(o, slotsOf(o));
            // Menus keep their actions as children of the window or of the menu itself.
            if (auto* w = qobject_cast<QWidget*>(o)) {
                // An action can be attached to several widgets and also be some object's child;
                // seen makes sure fn gets it once.
                for (QAction* a : w->actions()) {
                    if (!seen.contains(a) && !a->objectName().isEmpty() && !skip.contains(a->objectName())) {
                        seen.insert(a);
                        fn(a, slotsOf(a));
                    }
                }
            }
            visit(o);
        }
    };
    visit(window);
}
}  // namespace

void ApplyLanguage(QWidget* window, const QString& formName, const QSet<QString>& skip) {
    QFont font = window->font();
    const QString path = LanguageFile();
    // Without a language file only the font is set and the captions stay as they are.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        font.setFamily(LangFontName());
        font.setPointSize(qMax(1, LangFontSize()));
        window->setFont(font);
        return;
    }
    // The file is read once for the font and every caption (a start applies it to several windows).
    const std::unique_ptr<TIniFile> ini = OpenLanguageIni(path);
    const QString section = QStringLiteral("Translation");
    font.setFamily(ini->ReadString(section, QStringLiteral("DefaultFont"), QStringLiteral("Arial")));
    // QFont accepts only point sizes above zero, so a stored 0 or negative value becomes 1.
    font.setPointSize(qMax(1, ini->ReadInteger(section, QStringLiteral("DefaultFontSize"), 8)));
    // The font must be set before the captions, since autoSize measures the text with the font in
    // force at that moment.
    window->setFont(font);
    walk(window, skip, [&](QObject* o, const QList<Slot>& entries) {
        for (const Slot& s : entries) {
            const QString key = formName + QLatin1Char('.') + o->objectName() + QLatin1Char('.') + s.key;
            // A missing key writes the current text back. After a change of language, such a
            // component therefore keeps the text of the previous one.
            s.set(ini->ReadString(section, key, s.get()));
        }
    });
}

QStringList LanguageKeys(QWidget* window, const QString& formName, const QSet<QString>& skip) {
    QStringList keys;
    // Each line has the form "key=current text"; no writer is called, so the window stays
    // unchanged.
    walk(window, skip, [&](QObject* o, const QList<Slot>& entries) {
        for (const Slot& s : entries)
            keys << formName + QLatin1Char('.') + o->objectName() + QLatin1Char('.') + s.key + QLatin1Char('=') +
                        s.get();
    });
    return keys;
}
