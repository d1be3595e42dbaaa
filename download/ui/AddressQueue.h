#pragma once

// The addresses given to the Download tab (dropped, pasted, passed on the command line) wait here for
// the New Download dialog, which shows them one after the other, in order; what the user confirms
// goes back to the tab.

#include "core/Settings.h"
#include "download/ui/NewDownloadDialog.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

class TAddressQueue : public QObject {
    Q_OBJECT
public:
    // window: the main window, to which the dialog is modal.
    TAddressQueue(const TSettings& settings, QWidget* window, QObject* parent);

    // An address for the dialog; it opens once the dialogs before it are closed.
    void Queue(const QString& address);
    // Opens the dialog for address at once.
    void Ask(const QString& address);
    // The dialog while it is open, else null.
    TNewDownloadDialog* Dialog() const { return m_dialog; }
    // The end of the program: no dialog opens after this, and an open one confirms nothing.
    void Close() { m_closed = true; }
    // Handed to each dialog (see TNewDownloadDialog::DuplicateOf).
    std::function<QString(const QString&, const QString&, const QString&)> DuplicateOf;

signals:
    // What the user confirmed in the dialog: the address, the folder, and the file name typed (empty
    // when left to the download).
    void Confirmed(const QString& address, const QString& folder, const QString& name);
    void RestoreMainWindow();
    void ShowDownloadPage();

private:
    void AskNext();

    const TSettings& m_settings;
    QWidget* m_window;
    QPointer<TNewDownloadDialog> m_dialog;
    QStringList m_pending;
    bool m_inDialog = false;
    bool m_closed = false;
};
