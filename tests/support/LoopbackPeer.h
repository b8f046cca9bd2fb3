#pragma once
// Loopback peers for tests, on the test's event loop (the current EventLoop):
//  - LoopbackPeer: one TCP connection that collects every byte it receives (or echoes
//    it) and sends what it is given, in order and whole, waiting for write readiness
//    when the socket is full. Reading can be paused so that a sender's buffers fill.
//  - LoopbackListener<Peer>: listens on 127.0.0.1 at a port the system chooses and
//    accepts every connection into a new Peer.
//  - RelayPort: a listener of plain byte peers, the far end of a relay connection.
// Waits run the event loop until a condition holds, with a deadline.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AsyncSocket.h"
#include "platform/EventLoop.h"

namespace testsupport {
constexpr std::chrono::milliseconds kDefaultWait{5000};
}

class LoopbackPeer : public CAsyncSocket {
public:
    LoopbackPeer();
    ~LoopbackPeer() override;

    // Creates a socket and starts connecting; the outcome comes through the loop.
    bool connectTo(const std::string& host, unsigned port);
    bool waitConnected(std::chrono::milliseconds deadline = testsupport::kDefaultWait);

    // Queues bytes behind those not yet sent and sends what the socket takes now.
    void sendBytes(const void* data, std::size_t size);
    void sendBytes(std::string_view bytes) { sendBytes(bytes.data(), bytes.size()); }
    std::size_t unsentBytes() const { return outbox_.size() - outboxOffset_; }

    // While paused nothing is read: the bytes wait in the socket.
    void pauseReading();
    void resumeReading();
    // Sends every received byte straight back.
    void setEcho(bool on) { echo_ = on; }

    bool connected() const { return connected_; }
    // Marks a peer that a listener accepted into as connected.
    void markAccepted() { connected_ = true; }
    int connectError() const { return connectError_; }
    // The other side closed (0) or reset (its code); -1 while open.
    int closeCode() const { return closeCode_; }
    bool peerClosed() const { return closeCode_ >= 0; }
    bool waitPeerClosed(std::chrono::milliseconds deadline = testsupport::kDefaultWait);

    // Every byte received so far (not kept for subclasses that consume them).
    const std::string& received() const { return received_; }
    bool waitReceived(std::size_t size, std::chrono::milliseconds deadline = testsupport::kDefaultWait);

    EventLoop& loop() const { return *loop_; }
    bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline = testsupport::kDefaultWait);

protected:
    // Called with each chunk read; the default keeps the bytes in received().
    virtual void onBytes(const std::uint8_t* data, std::size_t size);

    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

private:
    void readAvailable();
    void flush();

    EventLoop* loop_;
    std::vector<std::uint8_t> outbox_;
    std::size_t outboxOffset_ = 0;
    std::string received_;
    bool paused_ = false;
    bool echo_ = false;
    bool connected_ = false;
    int connectError_ = 0;
    int closeCode_ = -1;
};

template <class Peer>
class LoopbackListener : public CAsyncSocket {
public:
    // receiveBuffer > 0 sets SO_RCVBUF for the accepted connections (set on the
    // listener, before it listens, so that the window scale follows it).
    explicit LoopbackListener(int receiveBuffer = 0);

    unsigned port() const { return port_; }
    bool listening() const { return port_ != 0; }
    std::size_t count() const { return peers_.size(); }
    Peer* peer(std::size_t i = 0) const { return i < peers_.size() ? peers_[i].get() : nullptr; }
    // Waits until connection i has been accepted.
    Peer* waitForPeer(std::size_t i = 0, std::chrono::milliseconds deadline = testsupport::kDefaultWait);
    // Runs on every accepted peer before its first notification (e.g. setEcho).
    std::function<void(Peer&)> configure;

protected:
    void OnAccept(int nErrorCode) override;

private:
    unsigned port_ = 0;
    std::vector<std::unique_ptr<Peer>> peers_;
};

// The Center's relay end: accepts connections and collects (or echoes) their bytes.
using RelayPort = LoopbackListener<LoopbackPeer>;

// ---- template implementation ----------------------------------------------------------

template <class Peer>
LoopbackListener<Peer>::LoopbackListener(int receiveBuffer) {
    if (!Create(0, SOCK_STREAM_TYPE, ALL_NOTIFICATIONS, "127.0.0.1")) return;
    if (receiveBuffer > 0) SetSockOpt(sockopt::ReceiveBuffer, &receiveBuffer, sizeof receiveBuffer);
    std::string address;
    if (Listen(5) && GetSockName(address, port_)) return;
    port_ = 0;
}

template <class Peer>
Peer* LoopbackListener<Peer>::waitForPeer(std::size_t i, std::chrono::milliseconds deadline) {
    EventLoop* loop = EventLoop::current();
    if (!loop || !loop->runUntil([&] { return peers_.size() > i; }, deadline)) return nullptr;
    return peers_[i].get();
}

template <class Peer>
void LoopbackListener<Peer>::OnAccept(int nErrorCode) {
    if (nErrorCode != 0) return;
    auto peer = std::make_unique<Peer>();
    if (!Accept(*peer)) return;
    peer->markAccepted();
    if (configure) configure(*peer);
    peers_.push_back(std::move(peer));
}
