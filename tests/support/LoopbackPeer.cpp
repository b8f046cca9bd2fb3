/*
 * A CAsyncSocket connection driven by the current EventLoop. Bytes to send go into an outbox that
 * flush drains as the socket accepts them, and readable bytes pass through readAvailable into
 * onBytes. The notification handlers set the connection flag, connect error and close code, and
 * the wait methods run the loop until one of them, or the received size, meets the test's
 * condition.
 */
#include "support/LoopbackPeer.h"

#include <algorithm>
#include <climits>

LoopbackPeer::LoopbackPeer() : loop_(EventLoop::current()) {}

LoopbackPeer::~LoopbackPeer() = default;

bool LoopbackPeer::waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    // When no loop was current at construction, every wait fails at once.
    return loop_ && loop_->runUntil(cond, deadline);
}

bool LoopbackPeer::connectTo(const std::string& host, unsigned port) {
    if (!hasSocket() && !Create()) return false;
    if (Connect(host, static_cast<int>(port))) {
        connected_ = true;
        return true;
    }
    // A nonblocking connect still in progress reports WouldBlock, which counts as started;
    // OnConnect later sets connected_ or connectError_.
    return GetLastError() == sockerr::WouldBlock;
}

bool LoopbackPeer::waitConnected(std::chrono::milliseconds deadline) {
    waitUntil([&] { return connected_ || connectError_ != 0; }, deadline);
    // False means either a connect error or the deadline; connectError() tells the two apart.
    return connected_;
}

bool LoopbackPeer::waitPeerClosed(std::chrono::milliseconds deadline) {
    return waitUntil([&] { return peerClosed(); }, deadline);
}

bool LoopbackPeer::waitReceived(std::size_t size, std::chrono::milliseconds deadline) {
    return waitUntil([&] { return received_.size() >= size; }, deadline);
}

void LoopbackPeer::sendBytes(const void* data, std::size_t size) {
    auto* p = static_cast<const std::uint8_t*>(data);
    outbox_.insert(outbox_.end(), p, p + size);
    flush();
}

void LoopbackPeer::flush() {
    while (outboxOffset_ < outbox_.size()) {
        std::size_t left = outbox_.size() - outboxOffset_;
        int n = Send(outbox_.data() + outboxOffset_, static_cast<int>(std::min<std::size_t>(left, INT_MAX)));
        if (n <= 0) break;   // would block (OnSend continues) or not connected yet (OnConnect does)
        outboxOffset_ += static_cast<std::size_t>(n);
    }
    // Once everything is sent, the buffer is emptied and the offset reset, so sent bytes are not
    // kept; while a tail remains, new bytes queue behind it in order.
    if (outboxOffset_ == outbox_.size()) {
        outbox_.clear();
        outboxOffset_ = 0;
    }
}

void LoopbackPeer::pauseReading() { paused_ = true; }

void LoopbackPeer::resumeReading() {
    paused_ = false;
    readAvailable();
}

void LoopbackPeer::readAvailable() {
    std::uint8_t buf[65536];
    // paused_ is checked again on every round, so onBytes (or a subclass) can pause partway
    // through a drain.
    while (!paused_) {
        int n = Receive(buf, sizeof buf);
        if (n > 0) {
            onBytes(buf, static_cast<std::size_t>(n));
            continue;
        }
        // A zero read is an orderly end of stream and records code 0 unless a code is already set;
        // a negative read (would block or error) just stops reading.
        if (n == 0 && closeCode_ < 0) closeCode_ = 0;
        break;
    }
}

void LoopbackPeer::onBytes(const std::uint8_t* data, std::size_t size) {
    received_.append(reinterpret_cast<const char*>(data), size);
    // In echo mode the same chunk is queued back at once, so the echo keeps the received order.
    if (echo_) sendBytes(data, size);
}

void LoopbackPeer::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) {
        closeCode_ = nErrorCode;
        return;
    }
    // A paused peer leaves the bytes in the socket; resumeReading() reads them.
    if (!paused_) readAvailable();
}

void LoopbackPeer::OnSend(int nErrorCode) {
    if (nErrorCode == 0) flush();
}

void LoopbackPeer::OnConnect(int nErrorCode) {
    if (nErrorCode != 0) {
        connectError_ = nErrorCode;
        return;
    }
    connected_ = true;
}

void LoopbackPeer::OnClose(int nErrorCode) {
    // The first recorded code wins, so a 0 from reading end of stream is not overwritten by a
    // later notification.
    if (closeCode_ < 0) closeCode_ = nErrorCode;
}
