#include "center/RelayPorts.h"

namespace {
constexpr int kBacklog = 8;
}

bool RelayPorts::open(ListenSocket& listener, const std::string& address) {
    if (low_ == 0) return listener.open(address, 0, kBacklog, tls_);
    unsigned count = high_ - low_ + 1;
    for (unsigned tried = 0; tried < count; ++tried) {
        unsigned port = low_ + next_;
        next_ = (next_ + 1) % count;
        if (listener.open(address, port, kBacklog, tls_)) return true;
        if (CAsyncSocket::GetLastError() != sockerr::AddrInUse) return false;
    }
    CAsyncSocket::SetLastError(sockerr::AddrInUse);
    return false;
}
