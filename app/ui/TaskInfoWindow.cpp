/*
 * Shows a task's log in a small fixed-size dialog that can be opened again and again. ShowLog
 * replaces the text and opens the window; font, captions and position are set in the show event,
 * so a changed language takes effect at the next opening.
 */
#include "app/ui/TaskInfoWindow.h"

#include "core/Languages.h"

#include <QPlainTextEdit>
#include <QPushButton>

TTaskInfoWindow::TTaskInfoWindow(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("FrmInfo"));
    setWindowTitle(QStringLiteral("Task information"));
    setFixedSize(303, 213);
    // Modal to the main window only: the drop window keeps taking addresses meanwhile.
    setWindowModality(Qt::WindowModal);
    m_mmo1 = new QPlainTextEdit(this);
    m_mmo1->setObjectName(QStringLiteral("mmo1"));
    m_mmo1->setReadOnly(true);
    m_mmo1->setGeometry(0, 0, 303, 169);
    m_mmo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setGeometry(112, 176, 75, 25);
    // accept() only hides the dialog, which stays alive for the next ShowLog.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TTaskInfoWindow::ShowLog(const QStringList& lines) {
    m_mmo1->setPlainText(lines.join(QLatin1Char('\n')));
    open();
}

void TTaskInfoWindow::showEvent(QShowEvent* e) {
    QFont f = font();
    f.setFamily(LangFontName());
    // Qt rejects point sizes of zero or less, hence the floor of 1.
    f.setPointSize(qMax(1, LangFontSize()));
    setFont(f);
    setWindowTitle(GetLangText(QStringLiteral("Message"), QStringLiteral("TaskInfo"), windowTitle()));
    if (auto* ok = findChild<QPushButton*>(QStringLiteral("btnOK")))
        ok->setText(GetLangText(QStringLiteral("Translation"), QStringLiteral("OK"), QStringLiteral("OK")));
    // Centres on the owner: rect().center() is (151, 106) for 303 x 213, so an owner centred at
    // (500, 400) puts the corner at (349, 294).
    if (parentWidget())
        move(parentWidget()->frameGeometry().center() - rect().center());
    QDialog::showEvent(e);
}
