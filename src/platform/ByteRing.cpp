#include "platform/ByteRing.h"

#include <algorithm>

std::span<char> ByteRing::writable() {
    // Never zero-filled: only bytes that were received are ever sent from here.
    if (!data_) data_ = std::make_unique_for_overwrite<char[]>(capacity_);
    if (full()) return {};
    std::size_t tail = head_ + size_;
    if (tail >= capacity_) return {data_.get() + (tail - capacity_), capacity_ - size_};
    return {data_.get() + tail, capacity_ - tail};
}

std::span<const char> ByteRing::readable() const {
    if (size_ == 0) return {};
    return {data_.get() + head_, std::min(size_, capacity_ - head_)};
}

void ByteRing::consume(std::size_t n) {
    size_ -= n;
    head_ += n;
    // The front wraps at the end; an empty ring starts again at the front, so the next
    // receive gets the whole space in one piece.
    if (size_ == 0 || head_ == capacity_) head_ = 0;
}
