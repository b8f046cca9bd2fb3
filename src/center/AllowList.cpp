/*
 * Turns CIDR text into network and mask pairs, and tests a dotted IPv4 address against each pair
 * that add() stored.
 */
#include "center/AllowList.h"

#include "center/Ipv4.h"

bool AllowList::add(std::string_view cidr) {
    std::string_view addressPart = cidr;
    unsigned bits = 32;
    if (std::size_t slash = cidr.find('/'); slash != std::string_view::npos) {
        addressPart = cidr.substr(0, slash);
        std::string_view bitsPart = cidr.substr(slash + 1);
        if (bitsPart.empty() || bitsPart.size() > 2) return false;
        bits = 0;
        for (char c : bitsPart) {
            if (c < '0' || c > '9') return false;
            bits = bits * 10 + unsigned(c - '0');
        }
        if (bits > 32) return false;
    }
    auto address = ipv4::parse(addressPart);
    if (!address || addressPart == "localhost") return false;
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    ranges_.push_back({*address & mask, mask});
    return true;
}

bool AllowList::allows(const std::string& address) const {
    if (ranges_.empty()) return true;
    auto parsed = ipv4::parse(address);
    if (!parsed) return false;
    for (const Range& r : ranges_)
        if ((*parsed & r.mask) == r.network) return true;
    return false;
}
