/*
 * Opens the program's dialogs and sets its look. The choosers and the warning box are created on
 * the heap, shown with open() and delete themselves on closing, so a call returns before the user
 * has answered and a choice arrives through the callback. ApplySkin switches between the Fusion
 * style with a fixed palette and the desktop's look, which it captures on its first call.
 */
#include "platform/ui/UiFun.h"

#include "platform/ui/LegibleIconStyle.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>

void ChooseFolder(QWidget* owner, const QString& title, const QString& rootName,
                  std::function<void(const QString&)> chosen) {
    QString root = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString named = QDir::cleanPath(QDir::fromNativeSeparators(rootName.trimmed()));
    // Only an absolute path replaces the desktop as the starting folder. For "/data/a/b" with just
    // /data present, the loop steps to /data/a and then stops at /data.
    if (!named.isEmpty() && QDir::isAbsolutePath(named)) {
        // A folder not made yet opens the chooser at the nearest one above it that exists.
        QFileInfo at(named);
        while (!at.isDir() && !at.isRoot()) at = QFileInfo(at.absolutePath());
        if (at.isDir())
            root = at.absoluteFilePath();
    }
    // The desktop folder itself may not exist, so the home folder is the last resort.
    if (!QDir(root).exists())
        root = QDir::homePath();
    auto* dlg = new QFileDialog(owner, title, root);
    dlg->setFileMode(QFileDialog::Directory);
    dlg->setOption(QFileDialog::ShowDirsOnly);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // The callback is moved into the connection because the caller has returned by the time a
    // folder is picked; on cancel it is not run.
    QObject::connect(dlg, &QFileDialog::fileSelected, dlg, [chosen = std::move(chosen)](const QString& dir) {
        if (dir.isEmpty())
            return;
        // A trailing slash is cut but the root survives: "/media/" gives "/media" and "/" stays
        // "/".
        QString out = QDir::toNativeSeparators(dir);
        while (out.size() > 1 && out.endsWith(QLatin1Char('/'))) out.chop(1);
        chosen(out);
    });
    dlg->open();
}

void ChooseFile(QWidget* owner, const QString& title, const QString& folder, const QString& filter,
                std::function<void(const QString&)> chosen) {
    auto* dlg = new QFileDialog(owner, title, folder, filter);
    dlg->setFileMode(QFileDialog::ExistingFile);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dlg, &QFileDialog::fileSelected, dlg, [chosen = std::move(chosen)](const QString& file) {
        if (!file.isEmpty())
            chosen(file);
    });
    dlg->open();
}

void OpenWarning(QWidget* parent, const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool IsPrimaryMouseButtonDown() {
    // Qt reports the primary button as LeftButton whatever the desktop's handedness setting.
    return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
}

void ApplySkin(bool desktopColors) {
    // The desktop's own style and palette, as the program started with them, for going back to them.
    static const QString desktopStyle = QApplication::style() ? QApplication::style()->name() : QString();
    // Both statics are set on the first call alone, so that call must come before anything else
    // changes the style or palette.
    static const QPalette desktopPalette = QApplication::palette();
    if (desktopColors) {
        // If the style cannot be created, the current style stays and just the palette goes back.
        if (QStyle* s = QStyleFactory::create(desktopStyle.isEmpty() ? QStringLiteral("Fusion") : desktopStyle))
            QApplication::setStyle(new TLegibleIconStyle(s));
        QApplication::setPalette(desktopPalette);
        return;
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor window(0xE4, 0xEC, 0xF7), base(0xFF, 0xFF, 0xFF), button(0xD4, 0xE1, 0xF3);
    const QColor text(0x10, 0x20, 0x40), highlight(0x2F, 0x6F, 0xC8);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0xEE, 0xF3, 0xFA));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
    p.setColor(QPalette::ToolTipText, text);
    // The calls without a group above set all groups, so the disabled greys must come after them
    // or be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x88, 0x98));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x88, 0x98));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x88, 0x98));
    QApplication::setPalette(p);
}
