#include "center/RelayPorts.h"

#include <random>

namespace {
constexpr int kBacklog = 8;
}

bool RelayPorts::open(ListenSocket& listener, const std::string& address) {
    if (low_ == 0) return listener.open(address, 0, kBacklog, tls_);
    unsigned count = high_ - low_ + 1;
    // In clear text a relay listener takes the first connection from the agent's address:
    // a port that can be guessed lets another process at that address take it first. So
    // the search starts at a random place; with TLS the certificate decides instead.
    if (!tls_) next_ = std::uniform_int_distribution<unsigned>(0, count - 1)(random_);
    for (unsigned tried = 0; tried < count; ++tried) {
        unsigned port = low_ + next_;
        next_ = (next_ + 1) % count;
        if (listener.open(address, port, kBacklog, tls_)) return true;
        if (CAsyncSocket::GetLastError() != sockerr::AddrInUse) return false;
    }
    CAsyncSocket::SetLastError(sockerr::AddrInUse);
    return false;
}
