/*
 * Turns consumers' connect requests into sessions, paces them per consumer, and hands established
 * sessions over to relay pipes. A request is checked against the access policy, then starts a
 * Session at once, waits in its consumer's queue, or is refused with TransferStart 0. A session
 * reports back through onSessionEstablished or onSessionFailed. Both take it out of sessions_,
 * lower its consumer's inSetup count, bury it in the graveyard and then start that consumer's
 * waiting requests. A pipe ends through onPipeEnded, which adds its byte counts to the metrics.
 */
#include "center/SessionTable.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "center/CenterLog.h"
#include "center/LogLimiter.h"
#include "control/ControlMessages.h"
#include "platform/Text.h"

SessionTable::SessionTable(AgentDirectory& agents, SessionLimits limits, RelayPorts ports, std::string bindAddress,
                           CenterMetrics& metrics)
    : agents_(agents), limits_(limits), metrics_(metrics), ports_(ports), bindAddress_(std::move(bindAddress)) {}

SessionTable::~SessionTable() { closeAll(); }

void SessionTable::onConnectRequest(AgentLink& consumer, const control::ConnectRequestMsg& msg) {
    SessionRequest request{consumer.id(), msg.reqID, msg.offerNode, msg.serviceName};
    if (policy_ && !policy_->allows(text::toUtf8(consumer.nodeName()), text::toUtf8(msg.offerNode),
                                    text::toUtf8(msg.serviceName)))
        return refuse(request, Refusal::AccessPolicy, "not allowed by the access policy");
    // operator[] creates an empty Pacing for a consumer seen for the first time; the check at the
    // end of this method erases it again, so pacing_ keeps only consumers with something in set-up
    // or waiting.
    Pacing& pacing = pacing_[consumer.id()];
    if (pacing.inSetup < limits_.maxSetupPerAgent) {
        start(request);
    } else if (pacing.waiting.size() < limits_.setupQueue) {
        pacing.waiting.push_back(std::move(request));
    } else {
        refuse(request, Refusal::SetupQueueFull, "too many requests waiting (" + std::to_string(pacing.inSetup) + " in set-up, " +
                            std::to_string(pacing.waiting.size()) + " waiting)");
    }
    // A request that start() refused leaves inSetup at 0, so the entry just created is removed
    // again.
    if (pacing.inSetup == 0 && pacing.waiting.empty()) pacing_.erase(consumer.id());
}

void SessionTable::onReport(AgentLink& from, std::int32_t type, const control::ReportMsg& msg) {
    auto it = sessions_.find(msg.sessionID);
    if (it == sessions_.end()) {
        centerlog::repeated("report for no session", from.address(),
                            "report of type " + std::to_string(type) + " for session " +
                                std::to_string(msg.sessionID) + " from " + from.describe() +
                                " ignored: no such session in set-up");
        return;
    }
    it->second->onReport(from, type, msg.result);
}

void SessionTable::onAgentGone(AgentId id) {
    pacing_.erase(id);   // a gone consumer's waiting requests need no answer
    std::vector<std::int32_t> affected;
    for (const auto& [sessionId, session] : sessions_)
        if (session->consumer() == id || session->provider() == id) affected.push_back(sessionId);
    // Each failure removes its session and may start another consumer's waiting request,
    // so the sessions are looked up again one by one.
    for (std::int32_t sessionId : affected)
        if (auto it = sessions_.find(sessionId); it != sessions_.end()) it->second->onAgentGone(id);
}

void SessionTable::closeAll() {
    // close() makes no host calls, so no session re-enters the table while these maps are walked
    // and then cleared.
    for (auto& [id, session] : sessions_) session->close();
    for (auto& [id, relaying] : pipes_) relaying.pipe->close();
    sessions_.clear();
    pipes_.clear();
    pacing_.clear();
}

bool SessionTable::start(const SessionRequest& request) {
    AgentLink* consumer = agents_.findAgent(request.consumer);
    // A consumer that is gone cannot be answered, so its request is dropped without a refusal.
    if (!consumer) return false;
    AgentLink* provider = agents_.findNode(request.offerNode);
    // A missing provider gives an empty list, so an unknown node and an unknown service end in the
    // same refusal.
    const auto& offered = provider ? provider->services() : std::vector<std::u16string>{};
    if (std::find(offered.begin(), offered.end(), request.serviceName) == offered.end()) {
        refuse(request, Refusal::UnknownService, "no such node or service");
        return false;
    }
    // Established pipes count towards maxSessions too, so a session keeps its slot until its pipe
    // ends.
    if (sessions_.size() + pipes_.size() >= limits_.maxSessions) {
        refuse(request, Refusal::SessionLimit, "session limit (" + std::to_string(limits_.maxSessions) + ") reached");
        return false;
    }
    std::int32_t id = nextSessionId();
    auto session = std::make_unique<Session>(id, request, *consumer, *provider, static_cast<SessionHost&>(*this));
    // On failure begin() has left nothing open, and the session is destroyed at the end of this
    // method without ever entering sessions_.
    if (!session->begin(ports_, bindAddress_, limits_.setupTimeoutMs)) {
        refuse(request, Refusal::NoRelayPort, "no relay listener: " + sockerr::describe(CAsyncSocket::GetLastError()));
        return false;
    }
    ++metrics_.sessionsStarted;
    sessions_[id] = std::move(session);
    // inSetup is raised only once the session is in sessions_, matching the decrement in
    // release().
    ++pacing_[request.consumer].inSetup;
    return true;
}

void SessionTable::refuse(const SessionRequest& request, Refusal reason, const std::string& why) {
    AgentLink* consumer = agents_.findAgent(request.consumer);
    // A refusal for a consumer that is gone is neither counted nor logged.
    if (!consumer) return;
    metrics_.refuse(reason);
    centerlog::repeated("refused request: " + why, consumer->address(),
                        "request " + std::to_string(request.reqID) + " of " + consumer->describe() + " for " +
                            centerlog::quote(request.serviceName) + " of " + centerlog::quote(request.offerNode) +
                            " refused: " + why);
    sendTransferStart(*consumer, request, 0);
}

std::unique_ptr<Session> SessionTable::release(Session& session) {
    auto it = sessions_.find(session.id());
    if (it == sessions_.end()) return nullptr;
    std::unique_ptr<Session> owned = std::move(it->second);
    sessions_.erase(it);
    // The inSetup > 0 check keeps the unsigned count from wrapping when the entry holds no session
    // in set-up.
    if (auto p = pacing_.find(session.consumer()); p != pacing_.end() && p->second.inSetup > 0) --p->second.inSetup;
    return owned;
}

void SessionTable::startWaiting(AgentId consumer) {
    auto it = pacing_.find(consumer);
    if (it == pacing_.end()) return;
    // A start() that succeeds raises inSetup and so ends the loop at the limit; a refused one does
    // not, and the next waiting request is tried.
    while (it->second.inSetup < limits_.maxSetupPerAgent && !it->second.waiting.empty()) {
        SessionRequest next = std::move(it->second.waiting.front());
        it->second.waiting.pop_front();
        start(next);
    }
    if (it->second.inSetup == 0 && it->second.waiting.empty()) pacing_.erase(it);
}

void SessionTable::onSessionEstablished(Session& session) {
    std::unique_ptr<Session> owned = release(session);
    if (!owned) return;
    ++metrics_.sessionsEstablished;
    // The reference stays usable here because owned still holds the session until it is buried
    // below.
    metrics_.setupTime.observe(std::chrono::steady_clock::now() - session.startedAt());
    auto pipe = std::make_unique<RelayPipe>(session.id(), session.label(), session.takeConsumerEnd(),
                                            session.takeProviderEnd(), static_cast<RelayPipeOwner&>(*this));
    pipe->start();
    pipes_[session.id()] = Relaying{std::move(pipe), session.consumerName(), session.providerName(),
                                    session.serviceName(), session.startedAt()};
    // The consumer id is read before the session is handed to the graveyard.
    AgentId consumer = session.consumer();
    graveyard_.bury(std::move(owned));
    startWaiting(consumer);
}

void SessionTable::onSessionFailed(Session& session) {
    std::unique_ptr<Session> owned = release(session);
    if (!owned) return;
    // The failure reason is read before the session is buried, and counted per kind.
    metrics_.fail(session.failure());
    AgentId consumer = session.consumer();
    graveyard_.bury(std::move(owned));
    startWaiting(consumer);
}

void SessionTable::onPipeEnded(RelayPipe& pipe) {
    auto it = pipes_.find(pipe.sessionId());
    if (it == pipes_.end()) return;
    metrics_.endedBytesUp += pipe.bytesUp();
    metrics_.endedBytesDown += pipe.bytesDown();
    graveyard_.bury(std::move(it->second.pipe));
    pipes_.erase(it);
}

// Sessions in set-up report zero bytes. The name pointers point into the live sessions and pipes
// and are valid only during the visit.
void SessionTable::forEachSession(const std::function<void(const SessionView&)>& visit) const {
    for (const auto& [id, session] : sessions_)
        visit(SessionView{id, false, &session->consumerName(), &session->providerName(), &session->serviceName(),
                          session->startedAt(), 0, 0});
    for (const auto& [id, r] : pipes_)
        visit(SessionView{id, true, &r.consumer, &r.provider, &r.service, r.since, r.pipe->bytesUp(),
                          r.pipe->bytesDown()});
}

std::int32_t SessionTable::nextSessionId() {
    // Positive and not in use by a session in set-up or a pipe.
    do {
        // Example: after 2147483647 the next candidate is 1, so ids stay positive; candidates
        // still held by a session or pipe are skipped.
        lastSessionId_ = lastSessionId_ == std::numeric_limits<std::int32_t>::max() ? 1 : lastSessionId_ + 1;
    } while (sessions_.count(lastSessionId_) || pipes_.count(lastSessionId_));
    return lastSessionId_;
}
