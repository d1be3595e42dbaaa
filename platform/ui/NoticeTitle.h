#pragma once

#include "platform/ui/NoticeLink.h"

// The title label: a press is first offered to the notice's move rule.
class TNoticeTitle : public TNoticeLink {
    Q_OBJECT
public:
    using TNoticeLink::TNoticeLink;

protected:
    void mousePressEvent(QMouseEvent* e) override;
};
