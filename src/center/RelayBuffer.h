#pragma once
// The bytes of one relay direction on their way: a ring of fixed capacity whose storage is
// allocated when the first bytes arrive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

class RelayBuffer {
public:
    static constexpr std::size_t kCapacity = 128 * 1024;

    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == kCapacity; }

    // The contiguous free space after the held bytes (empty when full).
    std::span<std::uint8_t> writable();
    void commit(std::size_t n);
    // The contiguous held bytes at the front (empty when nothing is held).
    std::span<const std::uint8_t> readable() const;
    void consume(std::size_t n);
    void clear() { head_ = size_ = 0; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t head_ = 0;   // index of the first held byte
    std::size_t size_ = 0;
};
