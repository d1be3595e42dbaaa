#pragma once

#include <QLabel>

// A label that reports a left click.
class TNoticeLink : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void Clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

    bool m_pressed = false;
};
