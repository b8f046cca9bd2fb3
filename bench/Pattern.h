#pragma once
// The bytes every workload moves: a pseudo-random block whose length is a prime, so no
// buffer size of any relay lines up with it and a chunk delivered twice, dropped or out
// of order never compares equal. Each direction of each session starts at its own
// place in the block (its origin), so bytes of one session never pass for another's.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

class Pattern {
public:
    static constexpr std::size_t kPeriod = 1048573;       // largest prime below 2^20
    static constexpr std::size_t kMaxChunk = 1u << 20;    // longest run that at() serves contiguously

    static const Pattern& instance();

    // Where the stream of a session's direction starts; upstream is client to server.
    static std::uint64_t origin(std::uint32_t seed, bool upstream);

    // The stream's bytes from `offset` on; at least kMaxChunk of them are contiguous.
    const unsigned char* at(std::uint64_t origin, std::uint64_t offset) const {
        return data_.data() + (origin + offset) % kPeriod;
    }

    // True when `data` equals the stream's bytes at `offset`.
    bool matches(std::uint64_t origin, std::uint64_t offset, const unsigned char* data, std::size_t length) const;

private:
    Pattern();
    std::vector<unsigned char> data_;   // the block, followed by kMaxChunk more bytes of the stream
};

}  // namespace bench
