#pragma once
// The load generators' header: the client's first 24 bytes on every connection tell the
// server what to do with it, so one server port serves every workload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace bench {

enum class Mode : std::uint32_t {
    Echo = 1,       // echo every byte until the client closes
    Upload = 2,     // read `bytes`, answer with the 8-byte checksum of what arrived
    Download = 3,   // send `bytes` of pattern, then the 8-byte checksum of what was sent
    Duplex = 4,     // hello byte; on the client's first byte send `bytes`; verify `bytes`; status byte
    Stream = 5,     // on the client's first byte send pattern until the client goes away
};

// Single bytes the server sends outside the payload.
constexpr unsigned char kHello = 'H';
constexpr unsigned char kVerified = 'K';
constexpr unsigned char kCorrupt = 'X';

struct Header {
    static constexpr std::uint32_t kMagic = 0x4e425754;   // "TWBN"
    static constexpr std::size_t kSize = 24;

    Mode mode = Mode::Echo;
    std::uint64_t bytes = 0;
    std::uint32_t seed = 0;   // chooses where in the pattern each direction starts

    void encode(unsigned char* out) const {
        const std::uint32_t magic = kMagic, mode32 = static_cast<std::uint32_t>(mode), reserved = 0;
        std::memcpy(out, &magic, 4);
        std::memcpy(out + 4, &mode32, 4);
        std::memcpy(out + 8, &bytes, 8);
        std::memcpy(out + 16, &seed, 4);
        std::memcpy(out + 20, &reserved, 4);
    }

    static std::optional<Header> decode(const unsigned char* in) {
        std::uint32_t magic = 0, mode32 = 0;
        std::memcpy(&magic, in, 4);
        std::memcpy(&mode32, in + 4, 4);
        if (magic != kMagic || mode32 < 1 || mode32 > 5) return std::nullopt;
        Header h;
        h.mode = static_cast<Mode>(mode32);
        std::memcpy(&h.bytes, in + 8, 8);
        std::memcpy(&h.seed, in + 16, 4);
        return h;
    }
};

}  // namespace bench
