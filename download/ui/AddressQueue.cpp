/*
 * Feeds waiting addresses to the dialog in turn. Queue appends and defers to AskNext, which passes
 * the first entry to Ask; the finished handler there schedules AskNext again, so the chain goes on
 * until the list is empty or Close was called.
 */
#include "download/ui/AddressQueue.h"

#include <QLineEdit>
#include <QTimer>

namespace {
const QString kAutomatic = QStringLiteral("<Automatic>");
}  // namespace

TAddressQueue::TAddressQueue(const TSettings& settings, QWidget* window, QObject* parent)
    : QObject(parent), m_settings(settings), m_window(window) {}

void TAddressQueue::Queue(const QString& address) {
    emit RestoreMainWindow();
    m_pending.append(address);
    if (!m_inDialog)
        QTimer::singleShot(0, this, &TAddressQueue::AskNext);
}

void TAddressQueue::AskNext() {
    // Two addresses queued in one go start two timers; the second call finds m_inDialog set and
    // returns, leaving its address for the finished handler.
    if (m_inDialog || m_closed || m_pending.isEmpty())
        return;
    Ask(m_pending.takeFirst());
}

void TAddressQueue::Ask(const QString& address) {
    auto* dlg = new TNewDownloadDialog(m_window);
    m_dialog = dlg;
    m_inDialog = true;
    // Modal to the main window only, so the drop window keeps taking addresses meanwhile.
    dlg->setWindowModality(Qt::WindowModal);
    dlg->edturl()->setText(address);
    dlg->edtdir()->setText(m_settings.SaveDir);
    dlg->edtname()->setText(kAutomatic);
    dlg->DuplicateOf = [this](const QString& address, const QString& folder, const QString& name) {
        return DuplicateOf ? DuplicateOf(address, folder, name == kAutomatic ? QString() : name) : QString();
    };
    connect(dlg, &QDialog::finished, this, [this, dlg](int result) {
        const QString a = dlg->edturl()->text().trimmed();
        const QString f = dlg->edtdir()->text().trimmed();
        const QString name = dlg->edtname()->text().trimmed();
        m_dialog = nullptr;
        dlg->deleteLater();
        if (result == QDialog::Accepted && !m_closed)
            emit Confirmed(a, f, name == kAutomatic ? QString() : name);
        // Cleared only after Confirmed, so an address queued by a directly connected slot starts
        // no timer of its own; the one below serves it.
        m_inDialog = false;
        emit RestoreMainWindow();
        emit ShowDownloadPage();
        // The addresses dropped meanwhile, one dialog after the other.
        QTimer::singleShot(0, this, &TAddressQueue::AskNext);
    });
    dlg->open();
}
