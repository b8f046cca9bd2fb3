#pragma once
// The bytes waiting to go out on one relay stream: a fixed ring, so that a partial send
// never moves the rest and a receive can land straight in the free space.
#include <cstddef>
#include <memory>

class CSendRing {
public:
    // Allocates the ring once; a ring that already exists is kept as it is.
    void allocate(std::size_t capacity);

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return size_; }
    std::size_t free() const { return capacity_ - size_; }
    bool empty() const { return size_ == 0; }

    // The contiguous free area after the waiting bytes; commit(n) appends n bytes
    // written there (n <= writeSpan()).
    char* writePtr() { return data_.get() + tail(); }
    std::size_t writeSpan() const;
    void commit(std::size_t n) { size_ += n; }

    // The contiguous run of waiting bytes at the front; consume(n) drops n of them
    // (n <= readSpan()).
    const char* readPtr() const { return data_.get() + head_; }
    std::size_t readSpan() const;
    void consume(std::size_t n);

private:
    std::size_t tail() const;

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};
