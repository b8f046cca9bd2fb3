#pragma once
// The listener of one relay connection of one session. It accepts exactly one connection,
// and only from the agent it was made for: in clear text one from that agent's address,
// with TLS one whose certificate names that agent's node (whatever its address), once its
// handshake is done. Any other connection is closed, logged, and does not count. It
// closes once it has its connection.
#include <memory>
#include <string>
#include <vector>

#include "center/ListenSocket.h"
#include "center/RelayEnd.h"
#include "center/RelayPorts.h"

class RelayListener;

class RelayListenerOwner {
public:
    virtual ~RelayListenerOwner() = default;
    virtual void onRelayConnected(RelayListener& listener, std::unique_ptr<RelayEnd> end) = 0;
    virtual void onRelayListenerFailed(RelayListener& listener, int code) = 0;
};

class RelayListener : private RelayEndOwner {
public:
    // label names the connection in log lines, e.g. "session 7 consumer"; expectedNode is
    // the agent's node name (UTF-8), which a TLS connection's certificate must carry.
    RelayListener(RelayListenerOwner& owner, std::string expectedAddress, std::string expectedNode, std::string label);
    bool open(RelayPorts& ports, const std::string& bindAddress);
    unsigned port() const { return port_; }
    void close() {
        socket_.Close();
        handshaking_.clear();
    }

private:
    // TLS connections wait here for their handshakes; a few at most, the oldest gives way.
    static constexpr std::size_t kMaxHandshaking = 8;

    void onAccept();
    void take(std::unique_ptr<RelayEnd> end);
    void drop(RelayEnd& end);
    void onEndConnected(RelayEnd& end) override;
    void onEndClosed(RelayEnd& end, int code) override;
    void onEndReadable(RelayEnd&) override {}
    void onEndWritable(RelayEnd&) override {}

    RelayListenerOwner& owner_;
    std::string expected_;
    std::string expectedNode_;
    std::string label_;
    std::vector<std::unique_ptr<RelayEnd>> handshaking_;
    ListenSocket socket_;
    unsigned port_ = 0;
};
