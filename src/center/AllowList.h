#pragma once
// The address ranges (CIDR) whose agents may connect. An empty list allows everyone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class AllowList {
public:
    // Adds "a.b.c.d/n" (n 0..32) or a bare address (/32); false for anything else.
    bool add(std::string_view cidr);
    bool empty() const { return ranges_.empty(); }
    // True when the list is empty or a range holds the dotted address.
    bool allows(const std::string& address) const;

private:
    struct Range {
        std::uint32_t network;
        std::uint32_t mask;
    };
    std::vector<Range> ranges_;
};
