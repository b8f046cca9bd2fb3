#include "Pattern.h"

#include <algorithm>
#include <cstring>

namespace bench {

const Pattern& Pattern::instance() {
    static const Pattern pattern;
    return pattern;
}

Pattern::Pattern() : data_(kPeriod + kMaxChunk) {
    std::uint64_t state = 0x9e3779b97f4a7c15ull;   // xorshift64*: fixed, so both ends agree
    for (std::size_t i = 0; i < kPeriod; ++i) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        data_[i] = static_cast<unsigned char>((state * 0x2545f4914f6cdd1dull) >> 56);
    }
    // The stream goes on after the block; byte by byte, as the tail is longer than the block.
    for (std::size_t i = kPeriod; i < data_.size(); ++i) data_[i] = data_[i - kPeriod];
}

std::uint64_t Pattern::origin(std::uint32_t seed, bool upstream) {
    return (static_cast<std::uint64_t>(seed) * 7919u + (upstream ? 0u : kPeriod / 2)) % kPeriod;
}

bool Pattern::matches(std::uint64_t origin, std::uint64_t offset, const unsigned char* data, std::size_t length) const {
    while (length > 0) {
        std::size_t n = std::min(length, kMaxChunk);
        if (std::memcmp(at(origin, offset), data, n) != 0) return false;
        data += n;
        offset += n;
        length -= n;
    }
    return true;
}

}  // namespace bench
