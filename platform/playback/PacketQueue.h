#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

struct AVPacket;

// Packets between the demuxer and one decoder. A null packet asks the decoder to drain. Each seek
// starts a new serial; a decoder that sees a new serial flushes and drops what lies before target.
class TPacketQueue {
public:
    struct Item {
        AVPacket* pkt = nullptr;
        int serial = 0;
        qint64 target = 0;
    };

    ~TPacketQueue();

    // Called after each pop, so the demuxer waiting for room hears of it.
    void SetOnPop(std::function<void()> fn) { m_onPop = std::move(fn); }

    void Push(AVPacket* pkt);
    // Blocks until an item arrives; false once aborted.
    bool Pop(Item& out);
    void Flush(int serial, qint64 target);
    void Abort();
    size_t Count() const;
    size_t Bytes() const;

private:
    void clear();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item> m_items;
    size_t m_bytes = 0;
    int m_serial = 0;
    qint64 m_target = 0;
    bool m_abort = false;
    std::function<void()> m_onPop;
};
