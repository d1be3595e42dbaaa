#pragma once

#include <QDialog>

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

public slots:
    void BrowseFolder();

protected:
    void showEvent(QShowEvent* e) override;  // FormShow

private:
    QLineEdit* m_edturl;
    QLineEdit* m_edtdir;
    QLineEdit* m_edtname;
    QToolButton* m_btnbr;
};
