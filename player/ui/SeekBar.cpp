/*
 * Turns a left press beside the knob into a grab of it: the value is set from the pointer first,
 * then QSlider's own handling runs the drag.
 */
#include "player/ui/SeekBar.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

TSeekBar::TSeekBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

int TSeekBar::valueAt(const QPoint& pos) const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // The knob's centre goes under the pointer.
    const int span = groove.width() - handle.width();
    // With a groove 200 wide at 0 and a knob 20 wide, a press at 100 gives 90 out of a span of
    // 180, the middle value; positions past either end give the end value.
    const int x = pos.x() - groove.x() - handle.width() / 2;
    return QStyle::sliderValueFromPosition(minimum(), maximum(), x, span, opt.upsideDown);
}

void TSeekBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(e);
        return;
    }
    emit DragStarted();
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // A press on the knob itself leaves the value as it is, so grabbing it off centre causes no
    // jump.
    if (!handle.contains(e->position().toPoint()))
        setSliderPosition(valueAt(e->position().toPoint()));
    // Now the knob is under the pointer: the press grabs it and a move drags it.
    QSlider::mousePressEvent(e);
}

void TSeekBar::mouseReleaseEvent(QMouseEvent* e) {
    // QSlider lets go of the knob first, so DragEnded finds the slider no longer held down.
    QSlider::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton)
        emit DragEnded();
}
