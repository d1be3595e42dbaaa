/*
 * Puts the program's icon and menu in the system tray and turns clicks into two signals,
 * ShowRequested and ExitRequested. It neither shows the window nor ends the program itself; the
 * receivers do that. The icon stays invisible until Show is called.
 */
#include "app/ui/TrayIcon.h"

#include "core/AppConst.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

TTrayIcon::TTrayIcon(QWidget* window) : QObject(window) {
    // Owned by the window, since setContextMenu does not take ownership of the menu.
    m_pmtico = new QMenu(window);
    m_pmtico->setObjectName(QStringLiteral("pmtico"));
    QAction* show = m_pmtico->addAction(QStringLiteral("&Show Tovel Video Download..."));
    show->setObjectName(QStringLiteral("ShowFreeQuillonUtility1"));
    m_pmtico->addSeparator()->setObjectName(QStringLiteral("N6"));
    QAction* exit = m_pmtico->addAction(QStringLiteral("E&xit"));
    exit->setObjectName(QStringLiteral("Exit1"));
    connect(show, &QAction::triggered, this, &TTrayIcon::ShowRequested);
    connect(exit, &QAction::triggered, this, &TTrayIcon::ExitRequested);
    m_trycn1 = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/logo.svg")), window);
    m_trycn1->setObjectName(QStringLiteral("trycn1"));
    m_trycn1->setToolTip(QString::fromLatin1(kProgramTitle));
    m_trycn1->setContextMenu(m_pmtico);
    // Other reasons, such as the right click that opens the menu, are ignored. A double click may
    // report Trigger first, so receivers should expect ShowRequested twice.
    connect(m_trycn1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
            emit ShowRequested();
    });
    // Set here because Available() calls it unchecked, and calling an empty std::function throws.
    m_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

bool TTrayIcon::Visible() const {
    return m_trycn1->isVisible();
}

void TTrayIcon::Show(const QString& message) {
    // The icon comes first, as the message is shown from it.
    m_trycn1->show();
    if (QSystemTrayIcon::supportsMessages())
        m_trycn1->showMessage(QString::fromLatin1(kProgramTitle), message);
}

void TTrayIcon::Hide() {
    m_trycn1->hide();
}

void TTrayIcon::SetStatus(const QString& extra) {
    const QString title = QString::fromLatin1(kProgramTitle);
    // Replaces the whole tip, so an earlier status line never lingers.
    m_trycn1->setToolTip(extra.isEmpty() ? title : title + QLatin1Char('\n') + extra);
}
