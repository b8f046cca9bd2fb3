#pragma once
// Where relay listeners listen: a port the system chooses, or a free port of a configured
// range: taken at random in clear text, in turn with TLS (so that a port just closed is not
// reused at once).
#include <memory>
#include <random>
#include <string>

#include "center/ListenSocket.h"

class RelayPorts {
public:
    // low == 0: ports chosen by the system. With a TLS context every relay listener speaks TLS.
    RelayPorts(unsigned low, unsigned high, std::shared_ptr<const TlsContext> tls = nullptr)
        : low_(low), high_(high), tls_(std::move(tls)) {}
    bool tls() const { return tls_ != nullptr; }
    void setTls(std::shared_ptr<const TlsContext> tls) { tls_ = std::move(tls); }
    // Opens the listener on address; on failure the last error holds the reason (10048
    // when every port of the range is taken).
    bool open(ListenSocket& listener, const std::string& address);

private:
    unsigned low_;
    unsigned high_;
    unsigned next_ = 0;   // offset into the range of the next port to try
    std::shared_ptr<const TlsContext> tls_;
    std::mt19937 random_{std::random_device{}()};
};
