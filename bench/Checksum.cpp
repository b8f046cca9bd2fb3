/*
 * Splits the stream into 32-byte blocks and runs each block through four multiply-rotate lanes. A
 * partial block waits in carry_ between update calls, so the digest depends only on the byte
 * sequence and not on how it was split. digest folds the total length, the lanes and the leftover
 * bytes without changing any state.
 */
#include "Checksum.h"

#include <cstring>

namespace bench {
namespace {

constexpr std::uint64_t kMultiplier = 0x9fb21c651e98df25ull;

std::uint64_t rotl(std::uint64_t v, int s) { return (v << s) | (v >> (64 - s)); }

std::uint64_t mix(std::uint64_t v) {   // splitmix64's finaliser
    v ^= v >> 30;
    v *= 0xbf58476d1ce4e5b9ull;
    v ^= v >> 27;
    v *= 0x94d049bb133111ebull;
    return v ^ (v >> 31);
}

}  // namespace

void StreamChecksum::block(const unsigned char* p) {
    for (int i = 0; i < 4; ++i) {
        std::uint64_t word;
        std::memcpy(&word, p + 8 * i, 8);
        // Lane i takes the block's i-th 8-byte word.
        lanes_[i] = rotl((lanes_[i] ^ word) * kMultiplier, 29);
    }
}

void StreamChecksum::update(const unsigned char* data, std::size_t length) {
    total_ += length;
    if (carryLength_ > 0) {
        std::size_t take = kBlock - carryLength_;
        if (take > length) take = length;
        std::memcpy(carry_ + carryLength_, data, take);
        carryLength_ += take;
        data += take;
        length -= take;
        // The carry is still short of a block, and all input has been copied into it.
        if (carryLength_ < kBlock) return;
        block(carry_);
        carryLength_ = 0;
    }
    for (; length >= kBlock; data += kBlock, length -= kBlock) block(data);
    // Fewer than 32 bytes remain here; they wait for the next update or for digest.
    std::memcpy(carry_, data, length);
    carryLength_ = length;
}

std::uint64_t StreamChecksum::digest() const {
    std::uint64_t h = mix(total_);
    for (std::uint64_t lane : lanes_) h = mix(h ^ lane);
    for (std::size_t i = 0; i < carryLength_; ++i) h = mix(h ^ carry_[i]);
    return h;
}

}  // namespace bench
