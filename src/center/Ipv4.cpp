/*
 * Converts between dotted text and a host-order number, shifting each parsed part in from the
 * right.
 */
#include "center/Ipv4.h"

namespace ipv4 {

std::optional<std::uint32_t> parse(std::string_view text) {
    if (text == "localhost") return 0x7F000001u;
    std::uint32_t address = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        std::size_t start = pos;
        unsigned value = 0;
        // At most three digits are read per part. In "1.2.3.1234" the last part reads 123, and the
        // leftover 4 fails the end check below.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + unsigned(text[pos] - '0');
            ++pos;
        }
        if (pos == start || value > 255) return std::nullopt;
        address = address << 8 | value;
    }
    if (pos != text.size()) return std::nullopt;
    return address;
}

std::string format(std::uint32_t a) {
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 255) + '.' + std::to_string((a >> 8) & 255) +
           '.' + std::to_string(a & 255);
}

}  // namespace ipv4
