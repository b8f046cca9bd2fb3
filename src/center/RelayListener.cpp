#include "center/RelayListener.h"

#include "center/CenterLog.h"
#include "center/LogLimiter.h"

RelayListener::RelayListener(RelayListenerOwner& owner, std::string expectedAddress, std::string label)
    : owner_(owner), expected_(std::move(expectedAddress)), label_(std::move(label)), socket_([this] { onAccept(); }) {}

bool RelayListener::open(RelayPorts& ports, const std::string& bindAddress) {
    if (!ports.open(socket_, bindAddress)) return false;
    port_ = socket_.port();
    return true;
}

void RelayListener::onAccept() {
    auto end = std::make_unique<RelayEnd>();
    if (!socket_.Accept(*end)) {
        int err = CAsyncSocket::GetLastError();
        // The waiting connection went away before it was taken: wait for the next one.
        if (err == sockerr::WouldBlock || err == sockerr::ConnAborted) return;
        socket_.Close();
        return owner_.onRelayListenerFailed(*this, err);
    }
    std::string address;
    unsigned port = 0;
    end->GetPeerName(address, port);
    if (address != expected_) {
        centerlog::repeated("stray relay connection", address,
                            label_ + " relay connection from " + address + ":" + std::to_string(port) +
                                " closed: expected one from " + expected_);
        return;   // `end` closes it; the listener keeps waiting
    }
    socket_.Close();
    // Relayed bytes go out as soon as they arrive; interactive sessions must not wait
    // for acknowledgements of earlier small segments.
    int on = 1;
    end->SetSockOpt(0x0001, &on, sizeof on, 6 /* IPPROTO_TCP: TCP_NODELAY */);
    owner_.onRelayConnected(*this, std::move(end));
}
