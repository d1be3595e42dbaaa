#pragma once

#include <QWidget>

class QToolButton;

// The bar across the top of the main window: logo, title, the Web, About and Help buttons, and the
// new-version button, hidden until an update check finds a newer version.
class TTopBar : public QWidget {
    Q_OBJECT
public:
    explicit TTopBar(QWidget* parent);
    QToolButton* HomeButton() const { return m_home; }
    QToolButton* AboutButton() const { return m_about; }
    QToolButton* HelpButton() const { return m_help; }
    QToolButton* NewVersionButton() const { return m_newVersion; }

private:
    void AddTitle();
    void AddNewVersionButton();

    QToolButton* m_home;
    QToolButton* m_about;
    QToolButton* m_help;
    QToolButton* m_newVersion = nullptr;
};
