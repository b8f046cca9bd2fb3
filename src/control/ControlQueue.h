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
    // Like dequeue, but copies only the frame's own bytes and gives their number: the
    // path for the stream and the dispatch, which never look beyond a frame.
    int dequeueFrame(std::uint8_t* out, std::uint32_t& length);

    int count() const;
    bool isFull() const;

private:
    char tag_[8] = "KS_QUE";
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
    mutable std::mutex mutex_;
};
