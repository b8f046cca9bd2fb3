#pragma once
// Loopback peers and recording owners for the relay tests: the local programs, relay
// and services the pairs talk to are real sockets driven by the same event loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/AsyncSocket.h"
#include "platform/Diag.h"
#include "platform/EventLoop.h"
#include "support/BytePattern.h"
#include "support/DiagCapture.h"
#include "support/Ports.h"

namespace relaytest {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kBufferBytes = 128 * 1024;

// One end of a loopback connection: sends a payload as fast as the socket takes it,
// reads everything up to a limit (a paused reader does not read at all), and notes
// connect and close.
class TestPeer : public CAsyncSocket {
public:
    std::string received;
    std::size_t readLimit = std::numeric_limits<std::size_t>::max();
    bool eof = false;     // the other end finished: orderly close or a receive of 0
    int closeCode = -1;   // code of OnClose, -1 before it
    int connectCode = -1;

    void send(std::string data, bool thenShutDown = false) {
        payload_ += data;
        shutDownAfter_ = thenShutDown;
        pump();
    }
    std::size_t sent() const { return sent_; }
    bool allSent() const { return sent_ == payload_.size(); }

    void pauseAt(std::size_t total) { readLimit = total; }
    void resume() {
        readLimit = std::numeric_limits<std::size_t>::max();
        drain();
    }

protected:
    void OnConnect(int code) override { connectCode = code; }
    void OnSend(int) override { pump(); }
    void OnReceive(int) override { drain(); }
    void OnClose(int code) override {
        closeCode = code;
        eof = true;
    }

private:
    void pump() {
        while (sent_ < payload_.size()) {
            int n = Send(payload_.data() + sent_, static_cast<int>(std::min<std::size_t>(payload_.size() - sent_, 65536)));
            if (n < 0) return;   // would block: OnSend continues
            sent_ += static_cast<std::size_t>(n);
        }
        if (shutDownAfter_ && !shutDown_) shutDown_ = ShutDown(1);
    }
    void drain() {
        char buf[65536];
        while (received.size() < readLimit) {
            int n = Receive(buf, static_cast<int>(std::min(sizeof buf, readLimit - received.size())));
            if (n <= 0) {
                if (n == 0) eof = true;
                return;
            }
            received.append(buf, static_cast<std::size_t>(n));
        }
    }

    std::string payload_;
    std::size_t sent_ = 0;
    bool shutDownAfter_ = false;
    bool shutDown_ = false;
};

// Listens on 127.0.0.1 at a port the system chooses and accepts every connection into
// a TestPeer (paused from the start when asked, with a small receive buffer when asked).
class TestServer : public CAsyncSocket {
public:
    std::vector<std::unique_ptr<TestPeer>> peers;
    bool startPaused = false;

    explicit TestServer(int receiveBuffer = 0) {
        EXPECT_TRUE(Create(0, SOCK_STREAM_TYPE, ALL_NOTIFICATIONS, "127.0.0.1"));
        if (receiveBuffer) {
            EXPECT_TRUE(SetSockOpt(sockopt::ReceiveBuffer, &receiveBuffer, sizeof receiveBuffer));
        }
        EXPECT_TRUE(Listen(5));
    }
    int port() const {
        std::string address;
        unsigned p = 0;
        GetSockName(address, p);
        return static_cast<int>(p);
    }
    TestPeer& peer(std::size_t i = 0) { return *peers.at(i); }

protected:
    void OnAccept(int) override {
        auto p = std::make_unique<TestPeer>();
        if (!Accept(*p)) return;
        if (startPaused) p->pauseAt(0);
        peers.push_back(std::move(p));
    }
};

inline void setSendBuffer(CAsyncSocket& s, int bytes) {
    EXPECT_TRUE(s.SetSockOpt(sockopt::SendBuffer, &bytes, sizeof bytes));
}

class RelayTest : public ::testing::Test {
protected:
    std::unique_ptr<EventLoop> loop = EventLoop::create();

    bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 30s) {
        return loop->runUntil(cond, deadline);
    }
};

}  // namespace relaytest
