#pragma once

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;

// The task information window: a download task's log lines, read-only.
class TTaskInfoWindow : public QDialog {
    Q_OBJECT
public:
    explicit TTaskInfoWindow(QWidget* owner = nullptr);
    // Copies the lines into the memo and shows the window, modal to the main window; returns at once.
    void ShowLog(const QStringList& lines);
    QPlainTextEdit* mmo1() const { return m_mmo1; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    QPlainTextEdit* m_mmo1;
};
