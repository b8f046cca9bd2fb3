#pragma once
// One agent's control connection: registration, keep-alive echo and the frames that the
// Center's other parts act on. It ends itself (and tells its owner) on a close, an error,
// a malformed frame, a missing node entry, a refused agent's grace period running out, or
// an agent that stops answering echo requests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "center/FrameSocket.h"
#include "control/ControlMessages.h"
#include "platform/ScopedTimer.h"

using AgentId = std::uint64_t;

class AgentLink;

class AgentLinkOwner {
public:
    virtual ~AgentLinkOwner() = default;
    // The connection's first frame, a node entry; the owner answers with accept() or refuse().
    virtual void onNodeEntry(AgentLink& link, control::NodeEntryRequestMsg msg) = 0;
    // A frame of a registered agent other than the ones the link handles itself.
    virtual void onAgentFrame(AgentLink& link, const control::FrameHeader& header, const std::uint8_t* frame,
                              std::size_t length) = 0;
    // The link has ended and closed its socket. The owner removes it (deferred destruction).
    virtual void onAgentGone(AgentLink& link) = 0;
    // Every frame queued for the agent has gone out after its socket had been backed up.
    virtual void onAgentDrained(AgentLink& link) = 0;
};

struct AgentTimings {
    int registerTimeoutMs = 10000;
    int echoIntervalMs = 30000;
};

class AgentLink : private FrameSocketOwner {
public:
    enum class State { AwaitingEntry, Registered, Refused, Closed };
    static constexpr int kEchoMissesAllowed = 3;
    // The kernel's share of the connection's send buffer (it doubles the value set).
    static constexpr int kSendBufferBytes = 64 << 10;

    AgentLink(AgentId id, AgentLinkOwner& owner, AgentTimings timings);
    ~AgentLink() override;
    AgentLink(const AgentLink&) = delete;
    AgentLink& operator=(const AgentLink&) = delete;

    // The socket a listener accepts into; start() once it holds the connection.
    CAsyncSocket& socket() { return socket_; }
    void start();

    // Answers the node entry.
    void accept(std::u16string nodeName, std::vector<std::u16string> services);
    void refuse();

    // Sends one frame. A connection that cannot take it is ended shortly after, from
    // the event loop, never inside this call.
    void send(const std::uint8_t* frame, std::size_t length);
    // Ends the connection: logs why, closes it and tells the owner (the last thing it does).
    void end(const std::string& why);
    // Ends the connection now, without calling the owner (the Center is shutting down).
    void close();
    // True while frames wait for the agent to read what was sent before.
    bool backedUp() const { return socket_.backedUp(); }

    AgentId id() const { return id_; }
    State state() const { return state_; }
    bool registered() const { return state_ == State::Registered; }
    const std::u16string& nodeName() const { return nodeName_; }
    const std::vector<std::u16string>& services() const { return services_; }
    // The peer address of the control connection; relay connections must come from it.
    const std::string& address() const { return address_; }
    unsigned port() const { return port_; }
    // When the connection was accepted (start()).
    std::chrono::system_clock::time_point connectedSince() const { return connectedSince_; }
    // For log lines: the quoted node name once registered, else the peer address and port.
    std::string describe() const;

private:
    void onFrame(const std::uint8_t* frame, std::size_t length) override;
    void onBadFrameLength(std::uint32_t length) override;
    void onSocketClosed(int code) override;
    void onSendDrained() override { owner_.onAgentDrained(*this); }
    void onEchoTick();
    void endLater(const std::string& why);
    // Ends the connection with a log line of its own, of this kind (see LogLimiter).
    void endWithLine(std::string_view kind, const std::string& line);

    AgentId id_;
    AgentLinkOwner& owner_;
    AgentTimings timings_;
    FrameSocket socket_;
    State state_ = State::AwaitingEntry;
    std::u16string nodeName_;
    std::vector<std::u16string> services_;
    std::string address_;
    unsigned port_ = 0;
    std::chrono::system_clock::time_point connectedSince_;
    ScopedTimer deadline_;   // node entry expected; or a refused agent's grace period
    ScopedTimer echo_;
    int echoesUnanswered_ = 0;
    std::uint32_t echoCounter_ = 0;
    ScopedTimer endLater_;   // ends the connection from the loop, outside any caller
};
