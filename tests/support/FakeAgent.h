#pragma once
// Small blocking stand-ins for agents: a TCP connection with deadlines on every read, and
// a fake agent that speaks the control protocol through the message codec.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "control/ControlMessages.h"
#include "platform/TlsSession.h"
#include "platform/Text.h"

namespace control {
// Service list entries as text in test failure messages.
inline void PrintTo(const ServiceEntry& e, std::ostream* os) {
    *os << text::toUtf8(e.nodeName) << "/" << text::toUtf8(e.serviceName);
}
}  // namespace control

using Bytes = std::vector<std::uint8_t>;
using Ms = std::chrono::milliseconds;
constexpr Ms kWait{10000};   // how long a test waits for something that should happen

// A blocking IPv4 TCP connection (closed on destruction).
class TcpClient {
public:
    // Connects to 127.0.0.1:port, from the local address `from` when given; a receive
    // buffer size other than 0 is set before connecting (a small one makes a slow reader).
    explicit TcpClient(unsigned port, const char* from = nullptr, int receiveBuffer = 0);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Speaks TLS from here on (a blocking handshake as a client that checks the server's
    // certificate against `name`); false, with the reason in tlsError, when it fails.
    bool startTls(const TlsContext& context, const std::string& name = "127.0.0.1");
    std::string tlsError;
    unsigned localPort() const;
    bool sendAll(const void* data, std::size_t length);
    bool sendAll(const Bytes& data) { return sendAll(data.data(), data.size()); }
    // Some bytes appended to `into` before the deadline; false on end of stream, error or time-out.
    bool readSome(Bytes& into, Ms deadline = kWait);
    // Exactly `length` bytes before the deadline; false on end of stream, error or time-out.
    bool readExact(void* data, std::size_t length, Ms deadline = kWait);
    // Everything up to the end of the stream; nothing if the deadline passes first.
    std::optional<Bytes> readToEnd(Ms deadline = kWait);
    // True once the peer has closed or reset the connection (unread bytes are dropped).
    bool closedWithin(Ms deadline = kWait);
    void shutdownWrite();
    void close();
    // Closes with a reset instead of an orderly close.
    void reset();

private:
    // Waits for readability until the deadline; false at the deadline.
    bool waitReadable(std::chrono::steady_clock::time_point until);
    // One receive or send, through TLS once it is on; errno is set on failure.
    ssize_t receiveSome(void* buf, std::size_t length);
    ssize_t sendSome(const void* buf, std::size_t length);
    int fd_ = -1;
    std::unique_ptr<TlsSession> tls_;
};

class FakeAgent {
public:
    // receiveBuffer as for TcpClient (a small one makes an agent that falls behind).
    explicit FakeAgent(unsigned port, const char* from = nullptr, int receiveBuffer = 0)
        : conn(port, from, receiveBuffer) {}

    // Sends NodeEntryRequest and returns NodeEntryResult's result (-1 if none came).
    int registerAs(const std::u16string& name, const std::vector<std::u16string>& services = {});
    template <class Builder>
    bool send(Builder build) {
        Bytes buf(frame::kMaxFrame);
        std::size_t n = build(buf.data());
        return conn.sendAll(buf.data(), n);
    }
    // The next frame of the given type; frames of other types are skipped, and echo
    // requests are answered while answerEchoes is set. Nothing at the deadline or close.
    std::optional<Bytes> waitFor(std::int32_t type, Ms deadline = kWait);
    // The next frame whatever its type (echo requests are answered and skipped). A frame
    // that is incomplete at the deadline is completed by a later call.
    std::optional<Bytes> next(Ms deadline = kWait);
    // The next ServiceList's entries.
    std::optional<std::vector<control::ServiceEntry>> serviceList(Ms deadline = kWait);

    TcpClient conn;
    bool answerEchoes = true;
    int echoesSeen = 0;

private:
    Bytes pending_;   // received bytes of a frame not yet whole, kept across time-outs
};

// Builders of frames the Center receives, for FakeAgent::send.
inline auto connectRequest(std::int32_t reqID, std::u16string node, std::u16string service) {
    return [=](std::uint8_t* b) { return control::buildConnectRequest(b, {u"consumer", reqID, node, service}); };
}
inline auto report(std::int32_t type, std::int32_t sessionID, std::int32_t result) {
    return [=](std::uint8_t* b) {
        control::ReportMsg msg{sessionID, result};
        return type == control::ASideConnectReport   ? control::buildASideConnectReport(b, msg)
               : type == control::BSideConnectReport ? control::buildBSideConnectReport(b, msg)
                                                      : control::buildRelayConnectReport(b, msg);
    };
}
