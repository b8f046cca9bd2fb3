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

namespace relaytest {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kBufferBytes = 128 * 1024;
constexpr int kSoSndBuf = 0x1001;
constexpr int kSoRcvBuf = 0x1002;

// Deterministic bytes that differ per seed, so a swapped or shifted block shows.
inline std::string pattern(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

inline std::uint64_t checksum(const std::string& data) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    return h;
}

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
        EXPECT_TRUE(Create(0, SOCK_STREAM_TYPE, 63, "127.0.0.1"));
        if (receiveBuffer) {
            EXPECT_TRUE(SetSockOpt(kSoRcvBuf, &receiveBuffer, sizeof receiveBuffer));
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

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
inline int refusingPort() {
    CAsyncSocket s;
    std::string address;
    unsigned port = 0;
    EXPECT_TRUE(s.Create(0, CAsyncSocket::SOCK_STREAM_TYPE, 63, "127.0.0.1"));
    s.GetSockName(address, port);
    return static_cast<int>(port);
}

// Collects diagnostic lines while alive.
class DiagCapture {
public:
    DiagCapture() {
        diag::setSink([this](const std::string& line) { lines_.push_back(line); });
    }
    ~DiagCapture() { diag::setSink({}); }
    // Lines that begin with the given text (a whole line ends with its line break).
    std::size_t count(const std::string& start) const {
        return static_cast<std::size_t>(
            std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
    }

private:
    std::vector<std::string> lines_;
};

inline void setSendBuffer(CAsyncSocket& s, int bytes) {
    EXPECT_TRUE(s.SetSockOpt(kSoSndBuf, &bytes, sizeof bytes));
}

class RelayTest : public ::testing::Test {
protected:
    std::unique_ptr<EventLoop> loop = EventLoop::create();

    bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 30s) {
        return loop->runUntil(cond, deadline);
    }
};

}  // namespace relaytest
