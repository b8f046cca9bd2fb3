#include "relay/SendRing.h"

#include <algorithm>

void CSendRing::allocate(std::size_t capacity) {
    if (data_) return;
    // Never zero-filled: only bytes that were received are ever sent from here.
    data_ = std::make_unique_for_overwrite<char[]>(capacity);
    capacity_ = capacity;
    head_ = 0;
    size_ = 0;
}

std::size_t CSendRing::tail() const {
    std::size_t t = head_ + size_;
    return t < capacity_ ? t : t - capacity_;
}

std::size_t CSendRing::writeSpan() const {
    if (size_ == capacity_) return 0;
    std::size_t t = head_ + size_;
    return t < capacity_ ? capacity_ - t : head_ - (t - capacity_);
}

std::size_t CSendRing::readSpan() const { return std::min(size_, capacity_ - head_); }

void CSendRing::consume(std::size_t n) {
    size_ -= n;
    head_ += n;
    // The front wraps at the end; an empty ring starts again at the front, so the next
    // receive gets the whole space in one piece.
    if (size_ == 0 || head_ == capacity_) head_ = 0;
}
