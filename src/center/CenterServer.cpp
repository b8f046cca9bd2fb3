#include "center/CenterServer.h"

#include <algorithm>

#include "center/CenterCapacity.h"
#include "center/CenterLog.h"
#include "center/LogLimiter.h"
#include "control/ControlMessages.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace {
// The kernel caps the backlog at net.core.somaxconn; a burst of reconnecting agents waits
// there instead of having its connection attempts dropped.
constexpr int kBacklog = 65535;
// Connections accepted per notification: a burst is taken in a few rounds, and each
// accepted connection is read in the next round, long before its table could be full.
constexpr int kAcceptBatch = 32;
constexpr int kAcceptPauseMs = 500;
constexpr std::size_t kReserveDescriptors = 16;
// Bursts smaller than this leave too little memory behind to be worth giving back.
constexpr std::size_t kReleaseAfter = 256;
using Clock = std::chrono::steady_clock;

// The options with the limits left open (0) set to what the open-file limit allows.
CenterOptions withCapacity(CenterOptions o, std::size_t openFiles) {
    CenterCapacity c = planCapacity(openFiles, {o.maxAgents, o.maxUnregistered, o.maxSessions});
    o.maxAgents = c.agents;
    o.maxUnregistered = c.unregistered;
    o.maxSessions = c.sessions;
    return o;
}

std::shared_ptr<const TlsContext> tlsContextOf(const CenterOptions& o, std::string& error) {
    if (!o.tls()) return nullptr;
    return TlsContext::create(TlsContext::Role::Server, o.tlsCert, o.tlsKey, o.tlsCa, error);
}

// A name that fills its text field has no terminator. It would show cut to 31 units in every
// list, looking like another node or service, while requests would name it in full.
bool fillsField(const std::u16string& name) { return name.size() >= control::kTextUnits; }
}  // namespace

CenterServer::CenterServer(const CenterOptions& options)
    : logLimiter_(options.logSummaryMs),
      openFiles_(process::openFileLimit()),
      options_(withCapacity(options, openFiles_)),
      tls_(tlsContextOf(options, tlsError_)),
      reserve_(kReserveDescriptors),
      listener_([this] { onAccept(); }),
      lists_(agents_, options_.listDelayMs, metrics_.serviceListsSent),
      sessions_(*this,
                SessionLimits{options_.maxSetupPerAgent, options_.setupQueue, options_.maxSessions,
                              options_.setupTimeoutMs},
                RelayPorts(options_.relayPortLow, options_.relayPortHigh, tls_), options_.listenAddress, metrics_) {}

CenterServer::~CenterServer() { stop(); }

bool CenterServer::start() {
    if (options_.tls() && !tls_) {
        centerlog::line("cannot use the TLS files: " + tlsError_);
        return false;
    }
    if (!options_.policyFile.empty()) {
        std::string error;
        std::optional<AccessPolicy> policy = AccessPolicy::load(options_.policyFile, error);
        if (!policy) {
            centerlog::line("cannot use the access policy: " + error);
            return false;
        }
        usePolicy(std::move(*policy));
    }
    reserve_.take();
    if (!listener_.open(options_.listenAddress, options_.listenPort, kBacklog, tls_)) {
        centerlog::line("cannot listen on " + options_.listenAddress + ":" + std::to_string(options_.listenPort) + ": " +
                        sockerr::describe(CAsyncSocket::GetLastError()));
        return false;
    }
    centerlog::line("listening on " + options_.listenAddress + ":" + std::to_string(listener_.port()));
    if (!startMetrics()) return false;
    if (tls_)
        centerlog::line("TLS in force: every connection needs a certificate signed by " + options_.tlsCa +
                        ", naming its node");
    else
        centerlog::line("TLS off: connections are in clear text and node names are not authenticated");
    if (policy_)
        centerlog::line("access policy " + options_.policyFile + " in force: " + std::to_string(policy_->ruleCount()) +
                        " rule(s); whatever it does not allow is denied");
    else
        centerlog::line("no access policy: every agent may use every service");
    if (policy_ && !tls_)
        centerlog::line("warning: the access policy trusts node names, which are not authenticated without TLS");
    if (!tls_ && options_.allow.empty() && options_.listenAddress.rfind("127.", 0) != 0)
        centerlog::line("warning: listening on " + options_.listenAddress +
                        " with neither TLS nor --allow: anyone who reaches this address can join under any node "
                        "name, use every service and read every relayed byte");
    return true;
}

bool CenterServer::startMetrics() {
    if (options_.metricsAddress.empty()) return true;
    auto server = std::make_unique<MetricsServer>([this] { return metricsText(); });
    const std::string where = options_.metricsAddress + ":";
    if (!server->open(options_.metricsAddress, options_.metricsPort)) {
        centerlog::line("cannot serve metrics on " + where + std::to_string(options_.metricsPort) + ": " +
                        sockerr::describe(CAsyncSocket::GetLastError()));
        return false;
    }
    centerlog::line("metrics at http://" + where + std::to_string(server->port()) + "/metrics");
    if (options_.metricsAddress.rfind("127.", 0) != 0)
        centerlog::line("warning: metrics served on " + options_.metricsAddress +
                        ": anyone who reaches this address can read the Center's counters");
    metricsServer_ = std::move(server);
    return true;
}

void CenterServer::usePolicy(AccessPolicy policy) {
    auto next = std::make_unique<AccessPolicy>(std::move(policy));
    lists_.setPolicy(next.get());
    sessions_.setPolicy(next.get());
    policy_ = std::move(next);
}

void CenterServer::reload() {
    if (!options_.policyFile.empty()) {
        std::string error;
        std::optional<AccessPolicy> policy = AccessPolicy::load(options_.policyFile, error);
        if (policy) {
            usePolicy(std::move(*policy));
            centerlog::line("access policy reloaded: " + std::to_string(policy_->ruleCount()) + " rule(s)");
            lists_.changed();   // new lists for the agents whose view changed
        } else {
            centerlog::line("access policy not reloaded, the previous one stays in force: " + error);
        }
    }
    if (tls_) {
        std::string error;
        std::shared_ptr<const TlsContext> tls = tlsContextOf(options_, error);
        if (tls && listener_.UseTls(tls)) {
            tls_ = tls;
            sessions_.setRelayTls(tls);
            centerlog::line("TLS files reloaded; live connections keep the ones they started with");
        } else {
            centerlog::line("TLS files not reloaded, the previous ones stay in force: " + error);
        }
    }
}

void CenterServer::stop() {
    if (metricsServer_) metricsServer_->close();
    acceptPause_.cancel();
    listener_.Close();
    sessions_.closeAll();
    for (Links* table : {&agents_, &newcomers_, &refused_}) {
        for (auto& [id, link] : *table) link->close();
        table->clear();
    }
    byName_.clear();
}

void CenterServer::onAccept() {
    // While paused no Accept is called, so no further notification comes until the pause ends.
    if (acceptPause_.active()) return;
    // After running out, new connections are taken only once there is room beyond the reserve.
    if (acceptFailingSince_ && !reserve_.take()) return pauseAccepting();
    for (int i = 0; i < kAcceptBatch; ++i)
        if (!acceptOne()) return;
}

bool CenterServer::acceptOne() {
    auto link = std::make_unique<AgentLink>(lastAgentId_ + 1, static_cast<AgentLinkOwner&>(*this),
                                            AgentTimings{options_.registerTimeoutMs, options_.echoIntervalMs});
    if (!listener_.Accept(link->socket())) {
        int err = CAsyncSocket::GetLastError();
        if (err == sockerr::ConnAborted) return true;   // that one went away; others may wait
        if (err == sockerr::WouldBlock) acceptingAgain();
        else acceptingFailed(err);
        return false;
    }
    ++lastAgentId_;
    std::string address;
    unsigned port = 0;
    link->socket().GetPeerName(address, port);
    std::string who = address + ":" + std::to_string(port);
    if (!options_.allow.allows(address)) {
        metrics_.refuse(Refusal::AddressNotAllowed);
        centerlog::repeated("address not allowed", address, "connection from " + who + " refused: address not allowed");
        return true;   // closed with `link`
    }
    if (agents_.size() >= options_.maxAgents) {
        metrics_.refuse(Refusal::AgentLimit);
        centerlog::repeated("agent limit", address,
                            "connection from " + who + " refused: agent limit (" + std::to_string(options_.maxAgents) +
                                ") reached");
        return true;
    }
    // Idle connections must not keep agents out: the oldest one makes room.
    if (newcomers_.size() >= options_.maxUnregistered)
        newcomers_.begin()->second->end("closed to make room for a newer connection (" +
                                        std::to_string(options_.maxUnregistered) + " waiting to register)");
    link->start();
    newcomers_[link->id()] = std::move(link);
    peakConnections_ = std::max(peakConnections_, connections());
    return true;
}

// Accepting fails when descriptors or memory run out. The reserve is released at once, so
// that the agents and sessions already here find room; waiting connections stay in the
// backlog, and accepting is tried again after a pause instead of failing in every round.
// The episode is logged when it starts and when every waiting connection has been taken.
void CenterServer::acceptingFailed(int code) {
    reserve_.release();
    if (!acceptFailingSince_) {
        acceptFailingSince_ = Clock::now();
        centerlog::line("accepting failed: " + sockerr::describe(code) +
                        (code == sockerr::TooManyFiles ? ", out of descriptors" : "") + ", with " +
                        std::to_string(agents_.size()) + " agents and " +
                        std::to_string(newcomers_.size() + refused_.size()) +
                        " unregistered connections; new connections wait until there is room again");
    }
    pauseAccepting();
}

void CenterServer::acceptingAgain() {
    if (!acceptFailingSince_) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *acceptFailingSince_);
    centerlog::line("accepting again: every waiting connection taken after " + std::to_string(ms.count()) + " ms");
    acceptFailingSince_.reset();
}

void CenterServer::pauseAccepting() { acceptPause_.start(kAcceptPauseMs, false, [this] { onAccept(); }); }

void CenterServer::onNodeEntry(AgentLink& link, control::NodeEntryRequestMsg msg) {
    if (msg.nodeName.empty()) return refuse(link, Refusal::BadNodeName, "empty node name", "empty node name");
    if (fillsField(msg.nodeName))
        return refuse(link, Refusal::BadNodeName, "node name without terminator",
                      "node name " + centerlog::quote(msg.nodeName) + " fills its field with no terminator");
    if (tls_) {
        // The certificate names the node: any other name is answered as a name in use.
        const std::string cn = link.socket().PeerCommonName();
        if (text::toUtf8(msg.nodeName) != cn) {
            centerlog::repeated("node name not in its certificate", link.address(),
                                "node name " + centerlog::quote(msg.nodeName) + " does not match certificate CN " +
                                    centerlog::quote(text::fromUtf8(cn)) + " from " + link.address());
            return refuse(link, Refusal::NodeNotInCertificate, "node name not in its certificate",
                          "node name " + centerlog::quote(msg.nodeName) + " not in its certificate");
        }
    }
    if (findNode(msg.nodeName))
        return refuse(link, Refusal::NodeNameInUse, "node name in use",
                      "node name " + centerlog::quote(msg.nodeName) + " in use");
    if (agents_.size() >= options_.maxAgents) {
        metrics_.refuse(Refusal::AgentLimit);
        return link.end("agent limit (" + std::to_string(options_.maxAgents) + ") reached");
    }
    std::vector<std::u16string> services;
    std::string names;
    for (std::u16string& s : msg.services) {
        if (s.empty()) continue;   // an empty slot names no service
        if (fillsField(s)) {
            centerlog::repeated("service name without terminator", link.address(),
                                link.describe() + " offers service name " + centerlog::quote(s) +
                                    " that fills its field with no terminator: left out");
            continue;
        }
        names += (names.empty() ? "" : ", ") + centerlog::quote(s);
        services.push_back(std::move(s));
    }
    agents_.insert(newcomers_.extract(link.id()));
    link.accept(std::move(msg.nodeName), std::move(services));
    byName_[link.nodeName()] = &link;
    centerlog::repeated("registered", link.address(),
                        link.describe() + " registered, offering " + std::to_string(link.services().size()) +
                            " service(s)" + (names.empty() ? "" : ": " + names),
                        LogLimiter::kAgentLines);
    lists_.requested(link);
    // The others' lists change only if the new node offers something.
    if (!link.services().empty()) lists_.changed();
}

// The refused agent's connection stays open until it has read the refusal; newcomers never
// push it out, only newer refused ones beyond the limit.
void CenterServer::refuse(AgentLink& link, Refusal reason, std::string_view kind, const std::string& why) {
    metrics_.refuse(reason);
    centerlog::repeated(kind, link.address(), link.describe() + " refused: " + why);
    refused_.insert(newcomers_.extract(link.id()));
    link.refuse();
    std::size_t limit = CenterCapacity{0, options_.maxUnregistered, 0}.refused();
    if (refused_.size() > limit)
        refused_.begin()->second->end("closed to make room for a newer refused agent (" + std::to_string(limit) +
                                      " waiting to close)");
}

void CenterServer::onAgentFrame(AgentLink& link, const control::FrameHeader& header, const std::uint8_t* frame,
                                std::size_t length) {
    switch (header.type) {
    case control::ServiceListRequest:
        return lists_.requested(link);
    case control::ConnectRequest:
        return sessions_.onConnectRequest(link, control::readConnectRequest(frame, length));
    case control::RelayConnectReport:
    case control::ASideConnectReport:
    case control::BSideConnectReport:
        return sessions_.onReport(link, header.type, control::readReport(frame, length));
    default:
        centerlog::repeated("ignored message", link.address(),
                            "message of type " + std::to_string(header.type) + " from " + link.describe() + " ignored");
    }
}

void CenterServer::onAgentGone(AgentLink& link) {
    std::unique_ptr<AgentLink> owned = take(link.id());
    if (!owned) return;
    if (!link.nodeName().empty()) {
        byName_.erase(link.nodeName());
        // It can take part in no session any more.
        sessions_.onAgentGone(link.id());
        lists_.forget(link.id());
        if (!link.services().empty()) lists_.changed();
    }
    graveyard_.bury(std::move(owned));
    releaseMemoryAfterBurst();
}

// Once most connections of a burst have gone, the memory they used goes back to the system
// (after the graveyard has destroyed them, in the same posted phase); the allocator would
// otherwise keep it for good.
void CenterServer::releaseMemoryAfterBurst() {
    if (peakConnections_ < kReleaseAfter || connections() * 2 > peakConnections_) return;
    peakConnections_ = connections();
    if (EventLoop* loop = EventLoop::current()) loop->post([] { process::releaseFreeMemory(); });
}

std::unique_ptr<AgentLink> CenterServer::take(AgentId id) {
    for (Links* table : {&agents_, &newcomers_, &refused_}) {
        auto node = table->extract(id);
        if (node) return std::move(node.mapped());
    }
    return nullptr;
}

AgentLink* CenterServer::findAgent(AgentId id) {
    auto it = agents_.find(id);
    return it == agents_.end() ? nullptr : it->second.get();
}

AgentLink* CenterServer::findNode(const std::u16string& nodeName) {
    auto it = byName_.find(nodeName);
    return it == byName_.end() ? nullptr : it->second;
}

std::string CenterServer::metricsText() const {
    CenterGauges g;
    g.agents = agents_.size();
    g.unregistered = newcomers_.size() + refused_.size();
    g.sessionsInSetup = sessions_.inSetup();
    g.sessionsRelaying = sessions_.relaying();
    sessions_.forEachSession([&](const SessionView& s) {
        g.liveBytesUp += s.bytesUp;
        g.liveBytesDown += s.bytesDown;
    });
    g.openDescriptors = process::openDescriptorCount();
    g.descriptorLimit = openFiles_;
    return renderMetrics(metrics_, g);
}

void CenterServer::logStatus() const {
    using namespace std::chrono;
    centerlog::line("status: " + std::to_string(agents_.size()) + " agent(s) registered, " +
                    std::to_string(newcomers_.size() + refused_.size()) + " unregistered connection(s), " +
                    std::to_string(sessions_.inSetup()) + " session(s) in set-up, " +
                    std::to_string(sessions_.relaying()) + " relaying");
    for (const auto& [id, link] : agents_) {
        std::string services;
        for (const std::u16string& s : link->services()) services += (services.empty() ? "" : ", ") + centerlog::quote(s);
        centerlog::line("status: agent " + centerlog::quote(link->nodeName()) + " at " + link->address() + ":" +
                        std::to_string(link->port()) + " since " + wallclock::localTimestamp(link->connectedSince()) +
                        ", offers " + (services.empty() ? "nothing" : services));
    }
    const auto now = steady_clock::now();
    sessions_.forEachSession([&](const SessionView& s) {
        std::string line = "status: session " + std::to_string(s.id) + " " + centerlog::quote(*s.consumer) + " -> " +
                           centerlog::quote(*s.provider) + " service " + centerlog::quote(*s.service) + ", " +
                           std::to_string(duration_cast<seconds>(now - s.since).count()) + " s old, ";
        if (s.relaying)
            line += "relaying: " + std::to_string(s.bytesUp) + " bytes consumer->provider, " +
                    std::to_string(s.bytesDown) + " bytes provider->consumer";
        else
            line += "in set-up";
        centerlog::line(line);
    });
    centerlog::line("status: end");
}
