#pragma once

// The worker that walks the result pages of one search of a TResultPager in thread mode.

#include <QThread>

class TResultPager;

class TResultPagerThread : public QThread {
    Q_OBJECT
public:
    explicit TResultPagerThread(TResultPager* owner) : m_owner(owner) {}

protected:
    void run() override;

private:
    TResultPager* m_owner;
};
