#pragma once
// A fixed ring of bytes on their way from one connection to another: a partial send never
// moves the rest, and a receive lands straight in the free space. The storage is allocated
// when bytes are first written, so a ring that never carries any costs no memory.
#include <cstddef>
#include <memory>
#include <span>

class ByteRing {
public:
    explicit ByteRing(std::size_t capacity) : capacity_(capacity) {}

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == capacity_; }

    // The contiguous free space after the held bytes (empty when full); commit(n) appends
    // n bytes written there (n <= its size).
    std::span<char> writable();
    void commit(std::size_t n) { size_ += n; }
    // The contiguous held bytes at the front (empty when nothing is held); consume(n)
    // drops n of them (n <= its size).
    std::span<const char> readable() const;
    void consume(std::size_t n);
    // Drops every held byte; the storage is kept.
    void clear() { head_ = size_ = 0; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_;
    std::size_t head_ = 0;   // index of the first held byte
    std::size_t size_ = 0;
};
