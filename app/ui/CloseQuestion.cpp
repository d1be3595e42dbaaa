/*
 * Asks whether closing the window should hide it or end the program, and leaves the answer in the
 * radio group, where index 0 is the tray and 1 the exit. OK accepts the dialog, after which the
 * owner reads the index. Each show event translates the dialog and centres it over its parent
 * before the base class handles the event.
 */
#include "app/ui/CloseQuestion.h"

#include "core/Languages.h"
#include "core/ui/LanguageUi.h"
#include "platform/ui/RadioGroup.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

// CustomizeWindowHint drops the default title-bar buttons and only the title is asked for again,
// so the title bar offers no close button beside OK.
TCloseQuestion::TCloseQuestion(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("FrmAsk"));
    setWindowTitle(QStringLiteral("How to do?"));
    setModal(true);
    m_rgclose = new TRadioGroup(QString(), {QStringLiteral("Minimize to system tray"), QStringLiteral("Exit program")},
                                1, this);
    m_rgclose->setObjectName(QStringLiteral("rgclose"));
    m_rgclose->SetItemIndex(0);
    m_btnOK = new QPushButton(QStringLiteral("OK"), this);
    m_btnOK->setObjectName(QStringLiteral("btnOK"));
    m_btnOK->setDefault(true);
    connect(m_btnOK, &QPushButton::clicked, this, &QDialog::accept);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(m_rgclose, 1);
    lay->addWidget(m_btnOK, 0, Qt::AlignHCenter);
    setFixedSize(229, 121);
}

void TCloseQuestion::showEvent(QShowEvent* e) {
    setWindowTitle(GetLangText(QStringLiteral("Translation"), QStringLiteral("FrmAsk.caption"), windowTitle()));
    ApplyLanguage(this, QStringLiteral("FrmAsk"));
    if (parentWidget()) {
        const QRect pr = parentWidget()->frameGeometry();
        move(pr.center() - rect().center());
    }
    QDialog::showEvent(e);
}

void TCloseQuestion::keyPressEvent(QKeyEvent* e) {
    // The question has no cancel: Escape does not close it.
    if (e->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(e);
}
