/*
 * Holds up to 200 whole frames in one fixed block: enqueue copies a frame into the slot at
 * writeIndex_ and records its length, and dequeueFrame copies the slot at readIndex_ back out.
 * Both indexes are equal when the ring is empty and when it is full, so count_ alone tells the two
 * apart.
 */
#include "control/ControlQueue.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Diag.h"

void CControlQueue::FreeDeleter::operator()(std::uint8_t* p) const { std::free(p); }

CControlQueue::CControlQueue()
    : slots_(static_cast<std::uint8_t*>(std::calloc(kSlotCount, kSlotSize))) {   // zero-filled
    if (!slots_) throw std::bad_alloc();
}

int CControlQueue::enqueue(std::uint32_t length, const std::uint8_t* frame) {
    if (length > kSlotSize) {
        TW_DIAG("ENQENTRY DATA_SIZE_OVER:size=%d\n", static_cast<int>(length));
        return 0;
    }
    if (count_ >= kSlotCount) return 0;
    // Only the frame's bytes are copied; the rest of the slot keeps what it held.
    if (length > 0) std::memcpy(slots_.get() + static_cast<std::size_t>(writeIndex_) * kSlotSize, frame, length);
    lengths_[writeIndex_] = length;
    ++count_;
    // Wrapping example: after the frame in slot 199 the index reaches 200 and returns to 0.
    if (++writeIndex_ == kSlotCount) writeIndex_ = 0;
    return 1;
}

int CControlQueue::dequeueFrame(std::uint8_t* out, std::uint32_t& length) {
    if (count_ <= 0) return 0;
    length = lengths_[readIndex_];
    // length was checked against kSlotSize by enqueue, so the copy never reads past its own slot.
    std::memcpy(out, slots_.get() + static_cast<std::size_t>(readIndex_) * kSlotSize, length);
    --count_;
    if (++readIndex_ == kSlotCount) readIndex_ = 0;
    return 1;
}

int CControlQueue::count() const {
    return count_;
}

bool CControlQueue::isFull() const {
    return count_ >= kSlotCount;
}
