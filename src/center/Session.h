#pragma once
// One relay session while it is set up: two relay listeners (consumer, provider), the
// exchange of control messages with both agents, and the set-up time-out.
//
//   ASideRequest to the provider and SessionAssign to the consumer at the start;
//   BSideRequest once the provider's relay connection is in and it reported its A-side;
//   TransferStart 1 to the consumer once its relay connection is in, it reported it, and
//   the provider reported its B-side. Then the owner turns the two connections into a pipe.
//
// Any failure (a report of 0, an agent gone, a relay connection closed, a listener error)
// or the time-out ends the session with TransferStart 0 to the consumer, if it is still
// there, and closes everything the session opened.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "center/AgentLink.h"
#include "center/CenterMetrics.h"
#include "center/RelayListener.h"
#include "platform/ScopedTimer.h"

struct SessionRequest {
    AgentId consumer = 0;
    std::int32_t reqID = 0;
    std::u16string offerNode;
    std::u16string serviceName;
};
// Answers the request with TransferStart: 1 once the session is established, 0 when it
// is refused or fails.
void sendTransferStart(AgentLink& consumer, const SessionRequest& request, std::int32_t result);

class Session;

class SessionHost {
public:
    virtual ~SessionHost() = default;
    virtual AgentLink* findAgent(AgentId id) = 0;   // null once the agent is gone
    // The session has sent TransferStart 1; the host takes the two connections.
    virtual void onSessionEstablished(Session& session) = 0;
    // The session has closed what it opened; the host removes it.
    virtual void onSessionFailed(Session& session) = 0;
};

class Session : private RelayListenerOwner, private RelayEndOwner {
public:
    Session(std::int32_t id, SessionRequest request, AgentLink& consumer, AgentLink& provider, SessionHost& host);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens both relay listeners, sends ASideRequest and SessionAssign and starts the
    // time-out. False (nothing sent, nothing left open) when a listener cannot be opened;
    // the last socket error holds the reason.
    bool begin(RelayPorts& ports, const std::string& bindAddress, int timeoutMs);

    // A report (RelayConnectReport, ASideConnectReport, BSideConnectReport) from an agent.
    void onReport(const AgentLink& from, std::int32_t type, std::int32_t result);
    void onAgentGone(AgentId id);
    // Closes everything without messages or host calls (shutdown).
    void close();

    std::unique_ptr<RelayEnd> takeConsumerEnd() { return std::move(consumerEnd_); }
    std::unique_ptr<RelayEnd> takeProviderEnd() { return std::move(providerEnd_); }

    std::int32_t id() const { return id_; }
    AgentId consumer() const { return request_.consumer; }
    AgentId provider() const { return provider_; }
    const std::string& label() const { return label_; }
    const std::u16string& consumerName() const { return consumerName_; }
    const std::u16string& providerName() const { return providerName_; }
    const std::u16string& serviceName() const { return request_.serviceName; }
    // When begin() sent the requests.
    std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }
    // Why the session failed; meaningful once the host heard onSessionFailed.
    SessionFailure failure() const { return failure_; }

private:
    void onRelayConnected(RelayListener& listener, std::unique_ptr<RelayEnd> end) override;
    void onRelayListenerFailed(RelayListener& listener, int code) override;
    void onEndReadable(RelayEnd& end) override;
    void onEndWritable(RelayEnd&) override {}
    void onEndClosed(RelayEnd& end, int code) override;

    void advance();
    void sendTransferStart(std::int32_t result);
    void sendTo(AgentId id, const std::uint8_t* frame, std::size_t length);
    // Logs, closes, tells the consumer and then the host (the last thing it does).
    void fail(SessionFailure failure, const std::string& why);
    // "provider \"prov\"" or "consumer \"cons\"", for log lines.
    std::string party(bool provider) const;

    std::int32_t id_;
    SessionRequest request_;
    AgentId provider_;
    std::u16string consumerName_;
    std::u16string providerName_;
    SessionHost& host_;
    std::string label_;
    RelayListener consumerListener_;
    RelayListener providerListener_;
    std::unique_ptr<RelayEnd> consumerEnd_;
    std::unique_ptr<RelayEnd> providerEnd_;
    ScopedTimer timeout_;
    std::chrono::steady_clock::time_point startedAt_;
    SessionFailure failure_ = SessionFailure::TimedOut;
    bool aSideReported_ = false;
    bool bSideRequested_ = false;
    bool bSideReported_ = false;
    bool relayReported_ = false;
    bool over_ = false;
};
