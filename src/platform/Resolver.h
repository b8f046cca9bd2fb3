#pragma once
// Name resolution for outgoing connections: the IPv4 address of a host given as a
// dotted address or a name. Synchronous (getaddrinfo), first IPv4 answer. Names under
// the reserved top-level domain "invalid" fail at once without asking the resolver.
//
// Tests replace the system resolver for names (never for dotted addresses) to play a
// name whose answer changes, such as a moved Center or round-robin DNS.
#include <cstdint>
#include <functional>
#include <string>

namespace resolver {

// address: network byte order. Returns 0, or the resolver error the socket layer
// reports: 11001 (unknown host) or 11002 (temporary failure).
int resolveIPv4(const std::string& host, std::uint32_t& address);

// Answers names instead of the system resolver while set; an empty function restores
// it. Returns the previous one.
using NameLookup = std::function<int(const std::string& host, std::uint32_t& address)>;
NameLookup setNameLookup(NameLookup lookup);

}  // namespace resolver
