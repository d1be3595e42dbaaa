/*
 * Passes packets between threads under one mutex, stamping each with the serial and target in
 * force when it was pushed. The queue owns a packet until Pop hands it to the caller to free.
 */
#include "platform/playback/PacketQueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

TPacketQueue::~TPacketQueue() {
    clear();
}

void TPacketQueue::Push(AVPacket* pkt) {
    std::lock_guard lock(m_mutex);
    m_items.push_back({pkt, m_serial, m_target});
    if (pkt)
        m_bytes += pkt->size;
    m_cv.notify_all();
}

bool TPacketQueue::Pop(Item& out) {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_abort || !m_items.empty(); });
    if (m_abort)
        return false;
    out = m_items.front();
    m_items.pop_front();
    if (out.pkt)
        m_bytes -= out.pkt->size;
    // The callback runs unlocked, as it may take other locks or lead back to Count or Bytes, which
    // lock this mutex.
    lock.unlock();
    if (m_onPop)
        m_onPop();
    return true;
}

void TPacketQueue::Flush(int serial, qint64 target) {
    std::lock_guard lock(m_mutex);
    clear();
    m_serial = serial;
    m_target = target;
}

void TPacketQueue::Abort() {
    std::lock_guard lock(m_mutex);
    m_abort = true;
    m_cv.notify_all();
}

size_t TPacketQueue::Count() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

size_t TPacketQueue::Bytes() const {
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

// Takes no lock itself: Flush already holds the mutex.
void TPacketQueue::clear() {
    for (auto& it : m_items) av_packet_free(&it.pkt);
    m_items.clear();
    m_bytes = 0;
}
