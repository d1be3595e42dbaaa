#pragma once

#include <QDialog>

class QLabel;

// The About box: program icon, title, version, product site and support address.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* owner);
    QString VersionText() const;

private:
    // The program file's version record, in the version label.
    void ShowVersion();
    QLabel* m_lblVer;
};

// "Version: " + major.minor.release.build, the form `tvd --version` prints.
QString AboutVersionText(unsigned major, unsigned minor, unsigned release, unsigned build);
