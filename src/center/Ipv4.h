#pragma once
// Dotted IPv4 addresses as host-order 32-bit numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ipv4 {
// "a.b.c.d" with four decimal parts 0..255 and nothing else; "localhost" is 127.0.0.1.
std::optional<std::uint32_t> parse(std::string_view text);
std::string format(std::uint32_t address);
}  // namespace ipv4
