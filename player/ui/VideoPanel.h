#pragma once

#include "platform/playback/FFPlayer.h"

#include <QPointer>
#include <QWidget>

// The widget the player draws into: black until a picture arrives, then the picture centred in it with
// its aspect ratio kept (black bands fill the rest).
class TVideoPanel : public QWidget, public TVideoSurface {
    Q_OBJECT
public:
    TVideoPanel(TFFPlayer* player, QWidget* parent = nullptr);
    ~TVideoPanel() override;

    QSize SurfaceSize() const override { return size(); }
    void FrameReady() override { update(); }

signals:
    void DoubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPointer<TFFPlayer> m_player;
};
