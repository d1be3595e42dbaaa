#pragma once

#include <QDialog>

class TRadioGroup;
class QPushButton;

// The close-button question: minimise to the tray or exit.
class TCloseQuestion : public QDialog {
    Q_OBJECT
public:
    explicit TCloseQuestion(QWidget* owner);
    TRadioGroup* rgclose() const { return m_rgclose; }

protected:
    void showEvent(QShowEvent* e) override;  // translates the window
    void keyPressEvent(QKeyEvent* e) override;

private:
    TRadioGroup* m_rgclose;
    QPushButton* m_btnOK;
};
