#pragma once
// CControlQueue: a ring of 200 whole control frames between a control stream's socket
// and the code that builds or handles messages. The slots are one block allocated at
// construction; no operation allocates. Only the loop's thread uses it.
#include <cstdint>
#include <memory>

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
    // Copies the oldest frame's own bytes into out (which has room for kSlotSize) and
    // gives their number: 1 when a frame was taken, 0 (out and length untouched) when the
    // queue is empty. Nothing beyond a frame is ever copied, so no reader sees older bytes.
    int dequeueFrame(std::uint8_t* out, std::uint32_t& length);

    int count() const;
    bool isFull() const;

private:
    std::int32_t count_ = 0;
    std::int32_t writeIndex_ = 0;
    std::int32_t readIndex_ = 0;
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const;
    };
    // calloc: a fresh block of this size comes zeroed from the system without being
    // touched, so an idle queue costs no resident memory.
    std::unique_ptr<std::uint8_t[], FreeDeleter> slots_;
    std::uint32_t lengths_[kSlotCount] = {};
};
