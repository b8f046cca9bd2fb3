#include "center/CenterServer.h"

#include "center/CenterLog.h"
#include "control/ControlMessages.h"

namespace {
constexpr int kBacklog = 128;
constexpr int kAcceptPauseMs = 1000;
}  // namespace

CenterServer::CenterServer(const CenterOptions& options)
    : options_(options),
      listener_([this] { onAccept(); }),
      lists_(agents_, options.listDelayMs),
      sessions_(*this,
                SessionLimits{options.maxSetupPerAgent, options.setupQueue, options.maxSessions,
                              options.setupTimeoutMs},
                RelayPorts(options.relayPortLow, options.relayPortHigh), options.listenAddress) {}

CenterServer::~CenterServer() { stop(); }

bool CenterServer::start() {
    boundPort_ = options_.listenPort;
    if (!listen()) {
        centerlog::line("cannot listen on " + options_.listenAddress + ":" + std::to_string(options_.listenPort) +
                        " (error " + std::to_string(CAsyncSocket::GetLastError()) + ")");
        return false;
    }
    boundPort_ = listener_.port();
    centerlog::line("listening on " + options_.listenAddress + ":" + std::to_string(boundPort_));
    return true;
}

bool CenterServer::listen() { return listener_.open(options_.listenAddress, boundPort_, kBacklog); }

void CenterServer::stop() {
    acceptPause_.cancel();
    listener_.Close();
    sessions_.closeAll();
    for (auto& [id, link] : agents_) link->close();
    agents_.clear();
}

void CenterServer::onAccept() {
    auto link = std::make_unique<AgentLink>(lastAgentId_ + 1, static_cast<AgentLinkOwner&>(*this),
                                            AgentTimings{options_.registerTimeoutMs, options_.echoIntervalMs});
    if (!listener_.Accept(link->socket())) {
        int err = CAsyncSocket::GetLastError();
        if (err != sockerr::WouldBlock && err != sockerr::ConnAborted) pauseAccepting(err);
        return;
    }
    ++lastAgentId_;
    std::string address;
    unsigned port = 0;
    link->socket().GetPeerName(address, port);
    std::string who = address + ":" + std::to_string(port);
    if (!options_.allow.allows(address)) {
        centerlog::line("connection from " + who + " refused: address not allowed");
        return;   // closed with `link`
    }
    if (agents_.size() >= options_.maxAgents) {
        centerlog::line("connection from " + who + " refused: agent limit (" + std::to_string(options_.maxAgents) +
                        ") reached");
        return;
    }
    link->start();
    agents_[link->id()] = std::move(link);
}

// Accepting fails when descriptors or memory run out. The listener then closes for a
// moment (waiting agents are refused and retry later) instead of failing again and
// again in every round.
void CenterServer::pauseAccepting(int code) {
    centerlog::line("accepting failed (error " + std::to_string(code) + "); new connections refused for " +
                    std::to_string(kAcceptPauseMs) + " ms");
    listener_.Close();
    acceptPause_.start(kAcceptPauseMs, false, [this] {
        if (!listen()) pauseAccepting(CAsyncSocket::GetLastError());
    });
}

void CenterServer::onNodeEntry(AgentLink& link, control::NodeEntryRequestMsg msg) {
    if (msg.nodeName.empty()) {
        centerlog::line(link.describe() + " refused: empty node name");
        return link.refuse();
    }
    if (findNode(msg.nodeName)) {
        centerlog::line(link.describe() + " refused: node name " + centerlog::quote(msg.nodeName) + " in use");
        return link.refuse();
    }
    std::vector<std::u16string> services;
    std::string names;
    for (std::u16string& s : msg.services) {
        if (s.empty()) continue;   // an empty slot names no service
        names += (names.empty() ? "" : ", ") + centerlog::quote(s);
        services.push_back(std::move(s));
    }
    link.accept(std::move(msg.nodeName), std::move(services));
    centerlog::line(link.describe() + " registered, offering " + std::to_string(link.services().size()) +
                    " service(s)" + (names.empty() ? "" : ": " + names));
    lists_.requested(link);
    // The others' lists change only if the new node offers something.
    if (!link.services().empty()) lists_.changed();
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
        centerlog::line("message of type " + std::to_string(header.type) + " from " + link.describe() + " ignored");
    }
}

void CenterServer::onAgentGone(AgentLink& link) {
    auto it = agents_.find(link.id());
    if (it == agents_.end()) return;
    std::unique_ptr<AgentLink> owned = std::move(it->second);
    agents_.erase(it);
    // Registered or not, it can take part in no session any more.
    sessions_.onAgentGone(link.id());
    lists_.forget(link.id());
    if (!link.nodeName().empty() && !link.services().empty()) lists_.changed();
    graveyard_.bury(std::move(owned));
}

AgentLink* CenterServer::findAgent(AgentId id) {
    auto it = agents_.find(id);
    return it == agents_.end() ? nullptr : it->second.get();
}

AgentLink* CenterServer::findNode(const std::u16string& nodeName) {
    for (auto& [id, link] : agents_)
        if (link->registered() && link->nodeName() == nodeName) return link.get();
    return nullptr;
}
