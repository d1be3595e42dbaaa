#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The New Download dialog: the address, the save folder and the file name of a new download.
class TNewDownloadDialog : public QDialog {
    Q_OBJECT
public:
    explicit TNewDownloadDialog(QWidget* owner = nullptr);
    QLineEdit* edturl() const { return m_edturl; }
    QLineEdit* edtdir() const { return m_edtdir; }
    QLineEdit* edtname() const { return m_edtname; }
    QToolButton* btnbr() const { return m_btnbr; }
    QLabel* lblWarning() const { return m_warning; }
    // Names what the confirmed download would repeat (a listed task, a file already there), or
    // gives an empty text; the user may go on with a second OK.
    std::function<QString(const QString& address, const QString& folder, const QString& name)> DuplicateOf;
    // Whether address can be downloaded: http and https addresses with a host.
    static bool IsDownloadAddress(const QString& address);

public slots:
    void BrowseFolder();
    // OK: the address is checked first; what is wrong is said in the dialog, which stays open.
    void Confirm();

protected:
    void showEvent(QShowEvent* e) override;  // FormShow

private:
    QLineEdit* m_edturl;
    QLineEdit* m_edtdir;
    QLineEdit* m_edtname;
    QToolButton* m_btnbr;
    QLabel* m_warning;
    QString m_warnedFor;  // the duplicate named last: a second OK goes on
};
