/*
 * Lays out the main window's top bar from left to right in one horizontal layout. The order of the
 * calls in the constructor is the order on screen, and the layout has to exist before the two Add
 * methods, which reach it through layout(). No click is connected here; other code gets the
 * buttons through the accessors.
 */
#include "app/ui/TopBar.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QToolButton>

namespace {
// Makes a button as a child of parent but puts it in no layout; the caller does that.
QToolButton* topButton(QWidget* parent, const char* name, const QString& caption, const QString& icon) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->setIcon(QIcon(icon));
    b->setIconSize(QSize(24, 24));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    // The height of 48 is what the bar's 54 leaves after the margins of 3 above and below. A fixed
    // width also keeps a longer caption from moving the neighbours.
    b->setFixedSize(52, 48);
    return b;
}
}  // namespace

TTopBar::TTopBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pnltop"));
    setFixedHeight(54);
    setAutoFillBackground(true);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(4, 3, 4, 3);
    AddTitle();
    lay->addSpacing(12);
    m_home = topButton(this, "btnHome", QStringLiteral("Web"), QStringLiteral(":/icons/web.svg"));
    m_about = topButton(this, "btnAbout", QStringLiteral("About"), QStringLiteral(":/icons/about.svg"));
    m_help = topButton(this, "btnhelp", QStringLiteral("Help"), QStringLiteral(":/icons/help.svg"));
    for (QToolButton* b : {m_home, m_about, m_help}) lay->addWidget(b);
    // The stretch takes up all spare width, which holds the new-version button at the right edge.
    lay->addStretch(1);
    AddNewVersionButton();
}

void TTopBar::AddTitle() {
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("imglogo"));
    // Going through QIcon renders the drawing at the size asked for, matching the label's fixed 48
    // x 48.
    logo->setPixmap(QIcon(QStringLiteral(":/icons/logo.svg")).pixmap(48, 48));
    logo->setFixedSize(48, 48);
    layout()->addWidget(logo);
    auto* caption = new QLabel(QStringLiteral("Tovel Video Download"), this);
    caption->setObjectName(QStringLiteral("lblCaption"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(16);
    f.setBold(true);
    caption->setFont(f);
    auto* shadow = new QGraphicsDropShadowEffect(caption);
    shadow->setBlurRadius(8);
    shadow->setOffset(2, 2);
    shadow->setColor(QColor(0, 0, 0, 110));
    // The label takes ownership of the effect, so it needs no member or delete.
    caption->setGraphicsEffect(shadow);
    layout()->addWidget(caption);
}

void TTopBar::AddNewVersionButton() {
    m_newVersion = new QToolButton(this);
    m_newVersion->setObjectName(QStringLiteral("btnnewver"));
    m_newVersion->setFixedSize(34, 34);
    m_newVersion->setIconSize(QSize(32, 32));
    m_newVersion->setIcon(QIcon(QStringLiteral(":/icons/newver.svg")));
    m_newVersion->setToolTip(QStringLiteral("Find new version"));
    m_newVersion->setAutoRaise(true);
    m_newVersion->setCursor(Qt::PointingHandCursor);
    // An explicit hide() survives the showing of the bar, so the button stays hidden until someone
    // calls show(). Until then it takes no room in the layout.
    m_newVersion->hide();
    layout()->addWidget(m_newVersion);
}
