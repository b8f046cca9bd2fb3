#pragma once
// CControlQueue: a ring of 200 whole control frames between a control stream's socket
// and the code that builds or handles messages. The slots are one block allocated at
// construction; no operation allocates. Every operation holds the queue's mutex.
#include <cstdint>
#include <memory>
#include <mutex>

#include "control/ControlFrame.h"

class CControlQueue {
public:
    static constexpr int kSlotCount = 200;
    static constexpr std::size_t kSlotSize = frame::kMaxFrame;

    CControlQueue();
    CControlQueue(const CControlQueue&) = delete;
    CControlQueue& operator=(const CControlQueue&) = delete;

    // Copies length bytes of frame into the next slot: 1 when queued, 0 when refused
    // (longer than a slot, with a diagnostic line, or the queue is full).
    int enqueue(std::uint32_t length, const std::uint8_t* frame);
    // Copies the whole oldest slot (kSlotSize bytes, beyond the frame's own length too)
    // into out: 1 when a frame was taken, 0 (out untouched) when the queue is empty.
    int dequeue(std::uint8_t* out);

    int count() const;
    bool isFull() const;

private:
    char tag_[8] = "KS_QUE";
    std::int32_t count_ = 0;
    std::int32_t writeIndex_ = 0;
    std::int32_t readIndex_ = 0;
    std::unique_ptr<std::uint8_t[]> slots_;
    mutable std::mutex mutex_;
};
