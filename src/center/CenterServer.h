#pragma once
// The Center: accepts agents' control connections, registers node names, keeps every
// registered agent's list of the other nodes' services current, and hands session
// requests and reports to the session table.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "center/AccessPolicy.h"
#include "center/AgentLink.h"
#include "center/CenterMetrics.h"
#include "center/CenterOptions.h"
#include "center/ListenSocket.h"
#include "center/LogLimiter.h"
#include "center/MetricsServer.h"
#include "center/ServiceListFeed.h"
#include "center/SessionTable.h"
#include "platform/Graveyard.h"
#include "platform/Process.h"
#include "platform/ScopedTimer.h"
#include "platform/TlsContext.h"

class CenterServer : private AgentLinkOwner, private AgentDirectory {
public:
    // Limits left open in the options (0) follow from the open-file limit.
    explicit CenterServer(const CenterOptions& options);
    ~CenterServer() override;
    CenterServer(const CenterServer&) = delete;
    CenterServer& operator=(const CenterServer&) = delete;

    // Listens for agents and logs the bound address; false (logged) when it cannot.
    bool start();
    // Closes every connection and listener.
    void stop();
    // The options in force, with the limits left open set from the open-file limit.
    const CenterOptions& options() const { return options_; }
    std::size_t openFileLimit() const { return openFiles_; }
    // Reads the access policy and the TLS files again (SIGHUP). What cannot be read is
    // logged and the previous one stays in force; agents whose view changed get new lists.
    void reload();
    // Logs the status table (SIGUSR1): every registered agent and every live session.
    void logStatus() const;
    // The metrics in the Prometheus text format, as the metrics endpoint serves them.
    std::string metricsText() const;
    // The metrics endpoint's port (0 while it is off).
    unsigned metricsPort() const { return metricsServer_ ? metricsServer_->port() : 0; }

private:
    using Links = std::map<AgentId, std::unique_ptr<AgentLink>>;

    void onAccept();
    // Accepts one waiting connection; false when none waits or accepting must pause.
    bool acceptOne();
    void acceptingFailed(int code);
    void acceptingAgain();
    void pauseAccepting();
    void refuse(AgentLink& link, Refusal reason, std::string_view kind, const std::string& why);
    bool startMetrics();
    // Puts the policy in force for lists and session requests.
    void usePolicy(AccessPolicy policy);
    std::unique_ptr<AgentLink> take(AgentId id);
    std::size_t connections() const { return agents_.size() + newcomers_.size() + refused_.size(); }
    void releaseMemoryAfterBurst();

    void onNodeEntry(AgentLink& link, control::NodeEntryRequestMsg msg) override;
    void onAgentFrame(AgentLink& link, const control::FrameHeader& header, const std::uint8_t* frame,
                      std::size_t length) override;
    void onAgentGone(AgentLink& link) override;
    void onAgentDrained(AgentLink& link) override { lists_.drained(link); }

    AgentLink* findAgent(AgentId id) override;
    AgentLink* findNode(const std::u16string& nodeName) override;

    LogLimiter logLimiter_;   // first: it outlives everything that logs
    Graveyard graveyard_;
    std::size_t openFiles_;   // the open-file limit at the start
    CenterOptions options_;   // limits left open set from openFiles_
    std::string tlsError_;                // why the TLS files cannot be used
    std::shared_ptr<const TlsContext> tls_;   // null in clear mode
    std::unique_ptr<AccessPolicy> policy_;    // null: every agent may use every service
    DescriptorReserve reserve_;   // released when descriptors run out
    ListenSocket listener_;
    ScopedTimer acceptPause_;
    std::optional<std::chrono::steady_clock::time_point> acceptFailingSince_;
    // The connections, each table in order of connection (the oldest first).
    Links agents_;      // registered
    Links newcomers_;   // waiting for their node entry
    Links refused_;     // refused, left open until their agent has read the refusal
    std::map<std::u16string, AgentLink*> byName_;   // the registered agents
    AgentId lastAgentId_ = 0;
    std::size_t peakConnections_ = 0;   // since memory was last given back
    CenterMetrics metrics_;   // before the parts that count into it
    ServiceListFeed lists_;
    SessionTable sessions_;
    std::unique_ptr<MetricsServer> metricsServer_;   // null while the endpoint is off
};
