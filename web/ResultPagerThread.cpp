#include "web/ResultPagerThread.h"

#include "web/ResultPager.h"

void TResultPagerThread::run() {
    try {
        m_owner->RunPages();
    } catch (...) {
        // An error in the worker ends its pages; the end of the parse is still reported.
    }
}
