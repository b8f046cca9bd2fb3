#pragma once
// An order-sensitive checksum fast enough not to limit a loopback transfer: four
// independent multiply-rotate lanes over 8-byte words, fed in any split of the stream.
#include <cstddef>
#include <cstdint>

namespace bench {

class StreamChecksum {
public:
    void update(const unsigned char* data, std::size_t length);
    std::uint64_t digest() const;

private:
    static constexpr std::size_t kBlock = 32;
    void block(const unsigned char* p);

    std::uint64_t lanes_[4] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull,
                               0x082efa98ec4e6c89ull};
    unsigned char carry_[kBlock] = {};
    std::size_t carryLength_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace bench
