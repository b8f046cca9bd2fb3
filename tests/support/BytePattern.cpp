/*
 * Builds seeded byte strings from the low byte of each xorshift32 step, and hashes strings with
 * 64-bit FNV-1a.
 */
#include "support/BytePattern.h"

std::string pattern(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    // Adding 1 makes seed 0 start at 1 instead of zero, a state xorshift never leaves.
    std::uint32_t x = seed * 2654435761u + 1;   // xorshift32 from a spread seed
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

std::uint64_t checksum(const std::string& data) {
    std::uint64_t h = 1469598103934665603ull;   // FNV-1a
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    return h;
}
