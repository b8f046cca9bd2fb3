#pragma once
// Control frames: a 20-byte header of little-endian 32-bit integers followed by the
// body. Message fields are addressed by fixed offsets from the start of the frame.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace frame {
constexpr std::int32_t kSignature = 0x10000002;
constexpr std::int32_t kHeaderSize = 20;
constexpr std::size_t kMaxFrame = 33024;          // 0x8100: the largest frame a queue holds
constexpr std::size_t kReceiveLimit = 131328;     // 0x20100: bytes a control stream holds uncut

constexpr std::size_t kOffSignature = 0;
constexpr std::size_t kOffHeaderSize = 4;
constexpr std::size_t kOffBodySize = 8;
constexpr std::size_t kOffSequenceNo = 12;
constexpr std::size_t kOffMessageType = 16;

inline std::int32_t readI32(const std::uint8_t* p) {
    std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24;
    return static_cast<std::int32_t>(v);
}
inline void writeI32(std::uint8_t* p, std::int32_t value) {
    std::uint32_t v = static_cast<std::uint32_t>(value);
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
// headerSize + bodySize added as unsigned 32-bit numbers.
inline std::uint32_t frameLength(const std::uint8_t* header) {
    return static_cast<std::uint32_t>(readI32(header + kOffHeaderSize)) +
           static_cast<std::uint32_t>(readI32(header + kOffBodySize));
}
inline std::int32_t messageType(const std::uint8_t* header) { return readI32(header + kOffMessageType); }
// Writes a fresh header: signature, header size 20, bodySize, sequence 0, type.
inline void writeHeader(std::uint8_t* p, std::int32_t bodySize, std::int32_t type) {
    writeI32(p + kOffSignature, kSignature);
    writeI32(p + kOffHeaderSize, kHeaderSize);
    writeI32(p + kOffBodySize, bodySize);
    writeI32(p + kOffSequenceNo, 0);
    writeI32(p + kOffMessageType, type);
}
}  // namespace frame
