/*
 * A ring where writable and readable each return one contiguous piece, so a region that wraps
 * takes two rounds to fill or empty.
 */
#include "center/RelayBuffer.h"

std::span<std::uint8_t> RelayBuffer::writable() {
    if (!data_) data_ = std::make_unique_for_overwrite<std::uint8_t[]>(kCapacity);
    if (full()) return {};
    // With head 100 and size 50, tail is 150 and space runs to the end of storage. The bytes
    // before head are offered after the wrap.
    std::size_t tail = (head_ + size_) % kCapacity;
    std::size_t end = tail >= head_ ? kCapacity : head_;
    if (size_ == 0) end = kCapacity;
    return {data_.get() + tail, end - tail};
}

void RelayBuffer::commit(std::size_t n) { size_ += n; }

std::span<const std::uint8_t> RelayBuffer::readable() const {
    if (size_ == 0) return {};
    std::size_t end = head_ + size_ <= kCapacity ? head_ + size_ : kCapacity;
    return {data_.get() + head_, end - head_};
}

void RelayBuffer::consume(std::size_t n) {
    size_ -= n;
    // An emptied ring restarts at index 0, so the next write gets the whole capacity in one piece.
    head_ = size_ == 0 ? 0 : (head_ + n) % kCapacity;
}
