/*
 * Turns a host into an IPv4 address in network byte order. A dotted address is parsed directly; a
 * name goes to the lookup set through setNameLookup, or to getaddrinfo when none is set. Failures
 * come back as socket-layer error codes.
 */
#include "platform/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>

#include <utility>

#include "platform/AsyncSocket.h"

namespace {
// Empty while the system resolver answers names.
resolver::NameLookup g_nameLookup;

// Names under the reserved top-level domain "invalid" never resolve (RFC 6761), so they
// fail at once without asking a resolver that may not be reachable.
bool reservedInvalidName(const std::string& host) {
    static constexpr char kSuffix[] = ".invalid";
    constexpr std::size_t n = sizeof kSuffix - 1;
    if (strcasecmp(host.c_str(), "invalid") == 0) return true;
    return host.size() > n && strcasecmp(host.c_str() + host.size() - n, kSuffix) == 0;
}

int systemLookup(const std::string& host, std::uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        if (found) ::freeaddrinfo(found);
        // Only EAI_AGAIN counts as a temporary failure; any other failure, and a success with no
        // answer, reads as an unknown host.
        return rc == EAI_AGAIN ? sockerr::TryAgain : sockerr::HostNotFound;
    }
    // With AF_INET hints the answer is a sockaddr_in, whose address is already in network byte
    // order; only the first answer is used.
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return 0;
}
}  // namespace

namespace resolver {

int resolveIPv4(const std::string& host, std::uint32_t& address) {
    in_addr dotted{};
    // A dotted address is answered before any lookup, so a replacement lookup only ever sees
    // names.
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        address = dotted.s_addr;
        return 0;
    }
    if (host.empty() || reservedInvalidName(host)) return sockerr::HostNotFound;
    return g_nameLookup ? g_nameLookup(host, address) : systemLookup(host, address);
}

NameLookup setNameLookup(NameLookup lookup) { return std::exchange(g_nameLookup, std::move(lookup)); }

}  // namespace resolver
