#pragma once
// The listener of one relay connection of one session. It accepts exactly one connection,
// and only from the address of the agent it was made for; a connection from any other
// address is closed at once, logged, and does not count. It closes once it has its
// connection.
#include <memory>
#include <string>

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

class RelayListener {
public:
    // label names the connection in log lines, e.g. "session 7 consumer".
    RelayListener(RelayListenerOwner& owner, std::string expectedAddress, std::string label);
    bool open(RelayPorts& ports, const std::string& bindAddress);
    unsigned port() const { return port_; }
    void close() { socket_.Close(); }

private:
    void onAccept();

    RelayListenerOwner& owner_;
    std::string expected_;
    std::string label_;
    ListenSocket socket_;
    unsigned port_ = 0;
};
