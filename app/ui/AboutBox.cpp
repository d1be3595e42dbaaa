/*
 * Builds a fixed-size dialog with the program's icon, title, version and two clickable addresses
 * above one OK button. The constructor creates and lays out the widgets, then has the version
 * label filled from the version record of the running executable. That label is kept in a member,
 * because its text is written after the layout is built and can be read back by callers.
 */
#include "app/ui/AboutBox.h"

#include "core/AppConst.h"
#include "core/TVDFun.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

QString AboutVersionText(unsigned major, unsigned minor, unsigned release, unsigned build) {
    return QStringLiteral("Version: %1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
}

TAboutBox::TAboutBox(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("pnl1"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto* icon = new QLabel(panel);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/logo.svg")).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("Tovel Video Download"), panel);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont tf = title->font();
    tf.setPointSize(16);
    tf.setBold(true);
    title->setFont(tf);
    auto* shadow = new QGraphicsDropShadowEffect(title);
    shadow->setBlurRadius(8);
    shadow->setOffset(2, 2);
    title->setGraphicsEffect(shadow);
    title->setAlignment(Qt::AlignCenter);
    m_lblVer = new QLabel(panel);
    m_lblVer->setObjectName(QStringLiteral("lblVer"));
    m_lblVer->setAlignment(Qt::AlignCenter);
    // One arg() call replaces both %1 markers, so the link's target and its visible text stay the
    // same.
    auto* web = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(QString::fromLatin1(kProductSite)), panel);
    web->setObjectName(QStringLiteral("lblWeb"));
    // Without this a click would only emit linkActivated, which nothing here is connected to.
    web->setOpenExternalLinks(true);
    web->setAlignment(Qt::AlignCenter);
    auto* mail =
        new QLabel(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(QString::fromLatin1(kSupportMail)), panel);
    mail->setObjectName(QStringLiteral("lblMail"));
    mail->setOpenExternalLinks(true);
    mail->setAlignment(Qt::AlignCenter);
    auto* pl = new QVBoxLayout(panel);
    pl->addWidget(icon);
    pl->addWidget(title);
    pl->addWidget(m_lblVer);
    pl->addWidget(web);
    pl->addWidget(mail);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(panel, 1);
    lay->addWidget(ok, 0, Qt::AlignHCenter);
    setFixedSize(339, 234);
    ShowVersion();
    // Centring needs the final size, so it follows setFixedSize. On a free area of 1920 x 1040 at
    // 0,0 the centres are 959,519 and 169,116, which puts the window at 790,403.
    if (QScreen* s = QApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void TAboutBox::ShowVersion() {
    TFileVersionInfo v;
    ReadFileVersion(QApplication::applicationFilePath(), v);
    // The layout centres the label in the panel, as the window's design does.
    m_lblVer->setText(AboutVersionText(v.Major(), v.Minor(), v.Release(), v.Build()));
}

QString TAboutBox::VersionText() const {
    return m_lblVer->text();
}
