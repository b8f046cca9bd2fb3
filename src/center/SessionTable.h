#pragma once
// Every session of the Center: those in set-up, the pipes of established ones, and the
// pacing of requests per consumer agent. At most maxSetupPerAgent sessions of one
// consumer are in set-up at a time; its further requests wait in a bounded queue and are
// refused beyond it, so that no agent receives more control frames than it can handle.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "center/AccessPolicy.h"
#include "center/AgentLink.h"
#include "center/CenterMetrics.h"
#include "center/RelayPipe.h"
#include "center/RelayPorts.h"
#include "center/Session.h"
#include "platform/Graveyard.h"

// The registered agents, as the sessions need them.
class AgentDirectory {
public:
    virtual ~AgentDirectory() = default;
    virtual AgentLink* findAgent(AgentId id) = 0;
    // The registered agent with this node name, or null.
    virtual AgentLink* findNode(const std::u16string& nodeName) = 0;
};

struct SessionLimits {
    std::size_t maxSetupPerAgent = 32;
    std::size_t setupQueue = 256;
    std::size_t maxSessions = 4096;   // in set-up and established together
    int setupTimeoutMs = 30000;
};

// One live session as the status table and the metrics see it.
struct SessionView {
    std::int32_t id = 0;
    bool relaying = false;   // established; otherwise in set-up
    const std::u16string* consumer = nullptr;
    const std::u16string* provider = nullptr;
    const std::u16string* service = nullptr;
    std::chrono::steady_clock::time_point since;   // set-up began
    std::uint64_t bytesUp = 0;     // consumer -> provider
    std::uint64_t bytesDown = 0;   // provider -> consumer
};

class SessionTable : private SessionHost, private RelayPipeOwner {
public:
    // The table counts sessions, failures, refusals and bytes into metrics.
    SessionTable(AgentDirectory& agents, SessionLimits limits, RelayPorts ports, std::string bindAddress,
                 CenterMetrics& metrics);
    ~SessionTable() override;
    SessionTable(const SessionTable&) = delete;
    SessionTable& operator=(const SessionTable&) = delete;

    void onConnectRequest(AgentLink& consumer, const control::ConnectRequestMsg& msg);
    // With a policy a request it does not allow is refused (the policy outlives the table
    // or is reset first); null: every request may go ahead.
    void setPolicy(const AccessPolicy* policy) { policy_ = policy; }
    // The TLS context of relay listeners opened from now on.
    void setRelayTls(std::shared_ptr<const TlsContext> tls) { ports_.setTls(std::move(tls)); }
    void onReport(AgentLink& from, std::int32_t type, const control::ReportMsg& msg);
    // The agent is no longer registered: its sessions in set-up fail and its waiting
    // requests are dropped; established pipes go on.
    void onAgentGone(AgentId id);
    // Closes every session and pipe at once (shutdown).
    void closeAll();

    std::size_t inSetup() const { return sessions_.size(); }
    std::size_t relaying() const { return pipes_.size(); }
    // Every live session, those in set-up first, each group by session number.
    void forEachSession(const std::function<void(const SessionView&)>& visit) const;

private:
    // An established session: its pipe and who it joins.
    struct Relaying {
        std::unique_ptr<RelayPipe> pipe;
        std::u16string consumer, provider, service;
        std::chrono::steady_clock::time_point since;
    };
    struct Pacing {
        std::size_t inSetup = 0;
        std::deque<SessionRequest> waiting;
    };

    AgentLink* findAgent(AgentId id) override { return agents_.findAgent(id); }
    void onSessionEstablished(Session& session) override;
    void onSessionFailed(Session& session) override;
    void onPipeEnded(RelayPipe& pipe) override;

    // Starts the request's session, or refuses it; true when a session was started.
    bool start(const SessionRequest& request);
    void refuse(const SessionRequest& request, Refusal reason, const std::string& why);
    // Takes the session out of set-up and starts waiting requests of its consumer.
    std::unique_ptr<Session> release(Session& session);
    void startWaiting(AgentId consumer);
    std::int32_t nextSessionId();

    Graveyard graveyard_;
    AgentDirectory& agents_;
    SessionLimits limits_;
    CenterMetrics& metrics_;
    RelayPorts ports_;
    const AccessPolicy* policy_ = nullptr;
    std::string bindAddress_;
    std::map<std::int32_t, std::unique_ptr<Session>> sessions_;
    std::map<std::int32_t, Relaying> pipes_;
    std::map<AgentId, Pacing> pacing_;
    std::int32_t lastSessionId_ = 0;
};
