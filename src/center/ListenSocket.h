#pragma once
// A listening socket that hands each accept notification to a callback.
#include <functional>
#include <memory>
#include <string>

#include "platform/AsyncSocket.h"

class ListenSocket : public CAsyncSocket {
public:
    explicit ListenSocket(std::function<void()> onAccept) : onAccept_(std::move(onAccept)) {}

    // Binds address:port (port 0: the system chooses) with address reuse and listens, with
    // TLS when a context is given. On failure the socket is closed and the last error
    // holds the reason.
    bool open(const std::string& address, unsigned port, int backlog,
              std::shared_ptr<const TlsContext> tls = nullptr);
    unsigned port() const;

protected:
    void OnAccept(int nErrorCode) override;

private:
    std::function<void()> onAccept_;
};
