/*
 * Lays out a fixed-size form once, then sets its language texts and position at each show. OK runs
 * Confirm, which tests the address and then asks the DuplicateOf callback, if one is set; either
 * check can keep the dialog open with a warning, and accept() follows only when neither objects.
 * Cancel closes the dialog with no check.
 */
#include "download/ui/NewDownloadDialog.h"

#include "core/Languages.h"
#include "core/ui/LanguageUi.h"
#include "platform/ui/UiFun.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

namespace {
QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->move(x, y);
    // No layout manages these labels, so each one is sized to its text here; setText alone does
    // not widen it later.
    l->resize(l->sizeHint());
    return l;
}

QLineEdit* edit(QWidget* parent, const char* name, int x, int y, int w) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(x, y, w, 21);
    return e;
}
}  // namespace

TNewDownloadDialog::TNewDownloadDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("FrmNewDown"));
    setWindowTitle(QStringLiteral("New Download"));
    setFixedSize(396, 206);
    label(this, "lblUrl", QStringLiteral("URL:"), 24, 24);
    m_edturl = edit(this, "edturl", 58, 21, 305);
    label(this, "lblDir", QStringLiteral("Save To:"), 24, 70);
    m_edtdir = edit(this, "edtdir", 80, 67, 249);
    m_btnbr = new QToolButton(this);
    m_btnbr->setObjectName(QStringLiteral("btnbr"));
    m_btnbr->setGeometry(333, 66, 23, 22);
    m_btnbr->setAutoRaise(true);
    m_btnbr->setIcon(QIcon(QStringLiteral(":/icons/newdown/folder.svg")));
    label(this, "lblFile", QStringLiteral("File Name:"), 24, 113);
    m_edtname = edit(this, "edtname", 81, 111, 152);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setGeometry(104, 160, 75, 25);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setGeometry(240, 160, 75, 25);
    m_warning = new QLabel(this);
    m_warning->setObjectName(QStringLiteral("lblWarning"));
    m_warning->setGeometry(24, 132, 350, 26);
    m_warning->setWordWrap(true);
    m_warning->setStyleSheet(QStringLiteral("color: #b00000"));
    m_warning->hide();
    connect(ok, &QPushButton::clicked, this, &TNewDownloadDialog::Confirm);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnbr, &QToolButton::clicked, this, &TNewDownloadDialog::BrowseFolder);
}

void TNewDownloadDialog::showEvent(QShowEvent* e) {
    m_edtdir->setFocus();
    ::ApplyLanguage(
        this, QStringLiteral("FrmNewDown"),
        {QStringLiteral("edturl"), QStringLiteral("edtdir"), QStringLiteral("edtname"), QStringLiteral("btnbr")});
    setWindowTitle(GetLangText(QStringLiteral("Translation"), QStringLiteral("FrmNewDown.caption"), windowTitle()));
    // Centred on the owner's frame: an owner at (100, 100) of 800 x 600 has its centre at (499,
    // 399), and less this dialog's (197, 102) that gives (302, 297). Without an owner the position
    // is left alone.
    if (parentWidget())
        move(parentWidget()->frameGeometry().center() - rect().center());
    QDialog::showEvent(e);
}

void TNewDownloadDialog::BrowseFolder() {
    ChooseFolder(this, QStringLiteral("Choose save folder"), m_edtdir->text(),
                 [this](const QString& dir) { m_edtdir->setText(dir); });
}

bool TNewDownloadDialog::IsDownloadAddress(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

void TNewDownloadDialog::Confirm() {
    const QString address = m_edturl->text().trimmed();
    m_edturl->setText(address);
    auto warn = [this](const QString& text) {
        m_warning->setText(text);
        // The label is only 26 pixels high, so the tooltip repeats the text for when it does not
        // fit.
        m_warning->setToolTip(text);
        m_warning->show();
        m_edturl->setFocus();
    };
    if (!IsDownloadAddress(address)) {
        // Forgets the earlier warning, so going back to that address asks about the duplicate
        // again.
        m_warnedFor.clear();
        warn(GetLangText(QStringLiteral("Message"), QStringLiteral("NotHttpURL"),
                         QStringLiteral("Only http:// and https:// addresses can be downloaded.")));
        return;
    }
    // The first OK on a duplicate A stores A and stops; the second finds A equal to m_warnedFor
    // and goes on. Editing it to B asks again. An empty address never gets here, so the empty
    // initial value matches nothing.
    if (DuplicateOf && address != m_warnedFor) {
        const QString duplicate = DuplicateOf(address, m_edtdir->text().trimmed(), m_edtname->text().trimmed());
        if (!duplicate.isEmpty()) {
            m_warnedFor = address;
            warn(duplicate);
            return;
        }
    }
    accept();
}
