/*
 * Accepts relay connections on one listening socket and passes exactly one of them to the owner. A
 * clear-text connection is judged at once by its peer address. A TLS connection waits in
 * handshaking_, with the listener as its notification owner, until onEndConnected judges it by its
 * certificate's common name. take() closes the listening socket and discards every other waiting
 * connection before handing the chosen one on, so later connections are never seen. Rejected
 * connections and failed handshakes are logged through the repeat-limited log and destroyed.
 */
#include "center/RelayListener.h"

#include "center/CenterLog.h"
#include "center/LogLimiter.h"
#include "platform/Text.h"

RelayListener::RelayListener(RelayListenerOwner& owner, std::string expectedAddress, std::string expectedNode,
                             std::string label)
    : owner_(owner),
      expected_(std::move(expectedAddress)),
      expectedNode_(std::move(expectedNode)),
      label_(std::move(label)),
      socket_([this] { onAccept(); }) {}

bool RelayListener::open(RelayPorts& ports, const std::string& bindAddress) {
    if (!ports.open(socket_, bindAddress)) return false;
    // The port is read back from the socket because RelayPorts may let the system choose it (a
    // range starting at 0).
    port_ = socket_.port();
    return true;
}

void RelayListener::onAccept() {
    auto end = std::make_unique<RelayEnd>();
    if (!socket_.Accept(*end)) {
        int err = CAsyncSocket::GetLastError();
        // The waiting connection went away before it was taken: wait for the next one.
        if (err == sockerr::WouldBlock || err == sockerr::ConnAborted) return;
        // Any other accept error closes the listening socket for good. The owner is called last,
        // and nothing here touches the listener afterwards.
        socket_.Close();
        return owner_.onRelayListenerFailed(*this, err);
    }
    if (end->isTls()) {
        // Who it is shows once the handshake is done.
        if (handshaking_.size() >= kMaxHandshaking) handshaking_.erase(handshaking_.begin());
        // The listener only needs onEndConnected and onEndClosed while the handshake runs;
        // readable and writable notifications are ignored.
        end->setOwner(this);
        handshaking_.push_back(std::move(end));
        return;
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
    take(std::move(end));
}

void RelayListener::take(std::unique_ptr<RelayEnd> end) {
    // Closing the listener and clearing handshaking_ make this the only connection ever handed on.
    // When called from onEndConnected, `end` has already been moved out of its slot, so clear()
    // destroys only the others.
    socket_.Close();
    handshaking_.clear();
    // With no owner, the end drops its notifications until the new owner sets itself.
    end->setOwner(nullptr);
    // Relayed bytes go out as soon as they arrive; interactive sessions must not wait
    // for acknowledgements of earlier small segments.
    end->SetNoDelay();
    owner_.onRelayConnected(*this, std::move(end));
}

void RelayListener::drop(RelayEnd& end) {
    for (auto it = handshaking_.begin(); it != handshaking_.end(); ++it) {
        if (it->get() != &end) continue;
        handshaking_.erase(it);   // destroys `end`, whose handler called in: nothing touches it afterwards
        return;
    }
}

// For TLS only the certificate's name counts; the peer address is logged but not compared.
void RelayListener::onEndConnected(RelayEnd& end) {
    std::string address;
    unsigned port = 0;
    end.GetPeerName(address, port);
    const std::string cn = end.PeerCommonName();
    if (cn != expectedNode_) {
        centerlog::repeated("relay connection of another node", address,
                            label_ + " relay connection from " + address + ":" + std::to_string(port) +
                                " closed: its certificate names " + centerlog::quote(text::fromUtf8(cn)) +
                                ", expected " + centerlog::quote(text::fromUtf8(expectedNode_)));
        return drop(end);
    }
    // Finds the end's slot so that ownership can move out of handshaking_ before take() clears it.
    for (auto& pending : handshaking_) {
        if (pending.get() != &end) continue;
        std::unique_ptr<RelayEnd> taken = std::move(pending);
        return take(std::move(taken));
    }
}

void RelayListener::onEndClosed(RelayEnd& end, int code) {
    std::string address;
    unsigned port = 0;
    end.GetPeerName(address, port);
    // A plain connection to a TLS listener gets fixed text. Otherwise the TLS layer's own failure
    // text is used when it has one, and the socket error's description when it does not.
    std::string why = code == sockerr::TlsNotTls    ? std::string("plain connection, this Center requires TLS")
                      : end.TlsFailure().empty() ? sockerr::describe(code)
                                                 : end.TlsFailure();
    centerlog::repeated("relay connection closed in its handshake: " + why, address,
                        label_ + " relay connection from " + address + ":" + std::to_string(port) + " closed: " + why);
    drop(end);
}
