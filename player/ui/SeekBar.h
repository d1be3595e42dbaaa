#pragma once

#include <QSlider>

// The player's position bar: a press anywhere on it moves the knob there and starts a drag, as
// users expect of a seek bar. DragStarted comes before the press moves the knob, DragEnded after the
// release, so the owner sees the whole gesture.
class TSeekBar : public QSlider {
    Q_OBJECT
public:
    explicit TSeekBar(QWidget* parent = nullptr);

signals:
    void DragStarted();
    void DragEnded();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    int valueAt(const QPoint& pos) const;
};
