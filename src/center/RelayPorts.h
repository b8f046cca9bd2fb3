#pragma once
// Where relay listeners listen: a port the system chooses, or the next free port of a
// configured range (taken in turn, so that a port just closed is not reused at once).
#include <string>

#include "center/ListenSocket.h"

class RelayPorts {
public:
    // low == 0: ports chosen by the system. With a TLS context every relay listener speaks TLS.
    RelayPorts(unsigned low, unsigned high, std::shared_ptr<const TlsContext> tls = nullptr)
        : low_(low), high_(high), tls_(std::move(tls)) {}
    bool tls() const { return tls_ != nullptr; }
    // Opens the listener on address; on failure the last error holds the reason (10048
    // when every port of the range is taken).
    bool open(ListenSocket& listener, const std::string& address);

private:
    unsigned low_;
    unsigned high_;
    unsigned next_ = 0;   // offset into the range of the next port to try
    std::shared_ptr<const TlsContext> tls_;
};
