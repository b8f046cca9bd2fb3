#include "services/ConnectServiceController.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "control/ControlConManager.h"
#include "control/MsgLogManager.h"
#include "platform/Diag.h"
#include "platform/OperatorLog.h"
#include "platform/Text.h"
#include "services/SessionLines.h"

namespace {
std::uint32_t g_requestCounter = 0;
int g_startPeriodMs = CConnectServiceController::kStartPeriodMs;

// A burst of local programs waits, connected, in the kernel's queue; a short queue would
// drop their connection attempts, which the system retries only after 1, 3, 7, 15 s.
const int kBacklog = CAsyncSocket::kMaxBacklog;
}  // namespace

std::int32_t CConnectServiceController::takeRequestID() {
    if (++g_requestCounter == 0) g_requestCounter = 1;
    return static_cast<std::int32_t>(g_requestCounter);
}

void CConnectServiceController::setRequestCounter(std::uint32_t value) { g_requestCounter = value; }

int CConnectServiceController::setStartPeriodMs(int ms) { return std::exchange(g_startPeriodMs, ms); }

CConnectServiceController::CConnectServiceController() = default;

CConnectServiceController::~CConnectServiceController() {
    if (listening_ == 1) stopListen();
}

// ---- listening --------------------------------------------------------------------------

void CConnectServiceController::startListen() {
    // Nothing is cut to 16 bits: such a port would listen somewhere the operator never chose.
    if (localPort_ < 0 || localPort_ > 65535) {
        TW_DIAG("Error:CConnectServiceController::startListen() LOCALPORT=%d outside 1..65535\n", localPort_);
        showListenFailure("port outside 1..65535 (0: the system chooses)");
        return;
    }
    auto stream = std::make_unique<CTcpSockStream>();
    stream->setIdentity(streamkind::ListenPort, 0, this);
    if (!stream->Create(static_cast<unsigned>(localPort_), CAsyncSocket::SOCK_STREAM_TYPE, CAsyncSocket::ALL_NOTIFICATIONS, "127.0.0.1")) {
        TW_DIAG("Error:CConnectServiceController::startListen()-Create() err=%d\n", CAsyncSocket::GetLastError());
        showListenFailure(sockerr::describe(CAsyncSocket::GetLastError()));
        return;
    }
    int on = 1;
    if (!stream->SetSockOpt(sockopt::ReuseAddr, &on, sizeof on)) {
        TW_DIAG("Error:CTcpRepeater::start()-SetSockOpt(() err=%d\n", CAsyncSocket::GetLastError());
        showListenFailure(sockerr::describe(CAsyncSocket::GetLastError()));
        return;
    }
    if (!stream->Listen(kBacklog)) {
        TW_DIAG("Error:CTcpRepeater::start()-Listen() err=%d\n", CAsyncSocket::GetLastError());
        showListenFailure(sockerr::describe(CAsyncSocket::GetLastError()));
        return;
    }
    std::string address;
    listenPort_ = static_cast<unsigned>(localPort_);
    stream->GetSockName(address, listenPort_);
    listenStream_ = std::move(stream);
    listening_ = 1;
    TW_DIAG("CTcpRepeater::start()-Listen() OK! Port=%d\n", localPort_);
    oplog::line(entryName() + ": listening on " + oplog::endpoint("127.0.0.1", listenPort_));
}

std::string CConnectServiceController::entryName() const {
    return "connect entry " + oplog::quote(serviceName_) + " of " + oplog::quote(nodeName_);
}

void CConnectServiceController::showListenFailure(const std::string& reason) const {
    // The record stays connectable; the operator learns that nothing listens on the port.
    oplog::line(entryName() + ": cannot listen on " + oplog::endpoint("127.0.0.1", localPort_) + ": " + reason);
    CMsgLogManager* hub = CMsgLogManager::instanceIfAlive();
    if (!hub) return;
    char status[128];
    std::snprintf(status, sizeof status, kListenFailedStatus, localPort_);
    hub->postMessage(text::fromUtf8(status));
}

void CConnectServiceController::stopListen() {
    if (listening_ != 1) return;
    listening_ = 0;
    oplog::line(entryName() + ": stopped listening on " + oplog::endpoint("127.0.0.1", listenPort_));
    if (listenStream_) {
        listenStream_->ShutDown(2);
        listenStream_->Close();
        listenStream_.reset();
    }
    // The pairs' destruction shuts down and closes both sides of each.
    pairs_.clear();
    localGone_.clear();
    acceptHeld_ = false;
    acceptRetry_.cancel();
}

// ---- the listening stream -----------------------------------------------------------

void CConnectServiceController::notifyOnAccept(int index, std::string kind) {
    TW_DIAG("CConnectServiceController::notifyOnAccept() index=%d, kind=%s\n", index, kind.c_str());
    // Announced once; announced again only after the next accept.
    acceptHeld_ = true;
    admitWaiting();
}

std::size_t CConnectServiceController::setupsInFlight() const {
    return static_cast<std::size_t>(std::count_if(pairs_.begin(), pairs_.end(), [](const auto& pair) {
        return pair->pairState() != CForwardPair::Transferring;
    }));
}

void CConnectServiceController::admitWaiting() {
    // Beyond the bound, and while a failed accept waits for its next try, local programs
    // wait in the queue, connected.
    if (!acceptHeld_ || !listenStream_ || acceptRetry_.active()) return;
    if (setupsInFlight() >= static_cast<std::size_t>(setupsPerPort_)) return;
    acceptHeld_ = false;
    startSession();
}

void CConnectServiceController::startSession() {
    auto pair = std::make_unique<CForwardPair>(this, kBufferKiB);
    std::int32_t reqID = takeRequestID();
    pair->createStreams(reqID);
    if (!pair->acceptLocal(*listenStream_)) {
        int code = CAsyncSocket::GetLastError();
        TW_DIAG("Error:CConnectServiceController::startSession()-Accept() reqID=%d err=%d\n", reqID, code);
        // Nothing waits any more (the next connection is announced as usual); or the
        // connection could not be taken now (no descriptor left): it keeps waiting, and an
        // immediate retry would only fail again.
        if (code != sockerr::WouldBlock) {
            acceptHeld_ = true;
            acceptRetry_.start(kAcceptRetryMs, false, [this] { admitWaiting(); });
        }
        return;
    }
    CForwardPair* session = pair.get();
    pairs_.push_back(std::move(pair));
    session->startDeadline().start(g_startPeriodMs, false, [this, session] { onStartDeadline(session); });
    if (CControlConManager* control = CControlConManager::instanceIfAlive())
        control->sendConnectRequest(reqID, nodeName_, serviceName_);
    notifyChange();
}

void CConnectServiceController::notifyOnConnect(int index, std::string kind) {
    TW_DIAG("CConnectServiceController::notifyOnConnect() index=%d, kind=%s\n", index, kind.c_str());
}

void CConnectServiceController::notifyOnClose(int index, std::string kind) {
    TW_DIAG("CConnectServiceController::notifyOnClose() index=%d, kind=%s\n", index, kind.c_str());
}

void CConnectServiceController::notifyOnError(int index, std::string kind, int error) {
    TW_DIAG("CConnectServiceController::notifyOnError() index=%d, kind=%s, error=%d\n", index, kind.c_str(), error);
}

// ---- the Center's instructions ------------------------------------------------------

void CConnectServiceController::connectRelay(int reqID, int sessionID, int relayPort) {
    CForwardPair* pair = findForwardPair(pairs_, reqID);
    if (!pair) return;
    CControlConManager* control = CControlConManager::instanceIfAlive();
    if (localGone_.count(pair)) {
        // Its local program has left: the relay instruction is answered as a failed relay
        // connection, which releases the Center's set-up at once.
        if (control) control->sendRelayConnectReport(sessionID, 0);
        endSession(pair, StreamEnd::Now);
        notifyChange();
        return;
    }
    // Relays follow the live control connection, whatever the settings say now.
    std::string host = control ? control->getRelayHost() : std::string(CControlConManager::kDefaultHost);
    CenterTlsPeer tls = control ? control->relayTls() : CenterTlsPeer{};
    // The pair may report, and be removed, before this returns.
    pair->connectRelay(host, relayPort, sessionID, tls.context, tls.name);
    notifyChange();
}

void CConnectServiceController::startTrans(int reqID, int result) {
    CForwardPair::startTrans(*this, reqID, result);
    // A started session's start deadline is over.
    CForwardPair* pair = findForwardPair(pairs_, reqID);
    if (pair && pair->pairState() == CForwardPair::Transferring) {
        pair->startDeadline().cancel();
        std::string address;
        unsigned port = 0;
        if (pair->aSide()) pair->aSide()->GetPeerName(address, port);
        oplog::line("session " + std::to_string(pair->sessionID()) + " opened: local program " +
                    oplog::endpoint(address, port) + " to " + oplog::quote(serviceName_) + " of " + oplog::quote(nodeName_) +
                    " through the relay " + pair->relayEndpoint());
    } else if (result != 1) {
        oplog::line(entryName() + ": the Center refused request " + std::to_string(reqID) +
                    " (its log says why); the local program's connection is closed");
    }
    // Started or refused, its set-up is over: a waiting local program may take its place.
    admitWaiting();
}

// ---- CForwardPairOwner --------------------------------------------------------------

void CConnectServiceController::removePair(const CForwardPair& pair) {
    localGone_.erase(&pair);
    auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.get() == &pair; });
    if (it == pairs_.end()) return;
    std::unique_ptr<CForwardPair> dying = std::move(*it);
    pairs_.erase(it);
}

void CConnectServiceController::notifyPairsChanged() { notifyChange(); }

void CConnectServiceController::notifyChange() {
    if (uiListener_) uiListener_->notifyOnControllerChange();
}

// ---- the pairs ----------------------------------------------------------------------

void CConnectServiceController::notifyOnForwardConnect(int /*reqID*/, int sessionID, std::string /*kind*/) {
    if (CControlConManager* control = CControlConManager::instanceIfAlive()) control->sendRelayConnectReport(sessionID, 1);
    notifyChange();
}

bool CConnectServiceController::endsAtRelayInstruction(CForwardPair* pair, const std::string& kind) {
    // Before the relay instruction the Center cannot be told of the end (no session
    // number yet); ending now would leave its set-up waiting for its time-out.
    if (pair->pairState() != 0 || kind != streamkind::ASide) return false;
    TW_DIAG("CConnectServiceController: reqID=%d, the local program left before its relay instruction\n",
            pair->reqID());
    localGone_.insert(pair);
    return true;
}

void CConnectServiceController::notifyOnForwardClose(int reqID, int /*sessionID*/, std::string kind) {
    CForwardPair* pair = findForwardPair(pairs_, reqID);
    if (!pair || endsAtRelayInstruction(pair, kind)) return;
    endSession(pair, StreamEnd::Orderly);
    notifyChange();
}

void CConnectServiceController::notifyOnForwardError(int reqID, int sessionID, std::string kind, int error) {
    CForwardPair* pair = findForwardPair(pairs_, reqID);
    if (!pair || endsAtRelayInstruction(pair, kind)) return;
    // Only a relay connection in progress is reported; later errors end the session silently.
    if (pair->pairState() == 2) {
        oplog::line("session " + std::to_string(sessionID) + " for " + entryName() +
                    ": cannot make the relay connection to " + pair->relayEndpoint() + ": " +
                    sockerr::describe(error));
        if (CControlConManager* control = CControlConManager::instanceIfAlive())
            control->sendRelayConnectReport(sessionID, 0);
    }
    // A failure during a transfer is passed on as one: the other side is reset, so that
    // neither the local program nor the far service takes a cut stream for a complete one.
    const bool relaying = pair->pairState() == CForwardPair::Transferring;
    endSession(pair, relaying ? StreamEnd::Reset : StreamEnd::Now,
               std::string(kind == streamkind::ASide ? "the local program's" : "the relay") + " connection failed: " +
                   sockerr::describe(error));
    notifyChange();
}

void CConnectServiceController::endSession(CForwardPair* pair, StreamEnd how, const std::string& detail) {
    if (pair->pairState() == CForwardPair::Transferring)
        oplog::line(sessionlines::ended(pair->sessionID(), pair->aSide(), "the local program", detail));
    pair->releaseStreams(how);
    removePair(*pair);
    admitWaiting();
}

// ---- start deadline -----------------------------------------------------------------

void CConnectServiceController::onStartDeadline(CForwardPair* pair) {
    // The timer stops with its pair, so the pair still lives.
    TW_DIAG("CConnectServiceController::onStartDeadline() reqID=%d, sessionID=%d, pairState=%d: no start in %d ms\n",
            pair->reqID(), pair->sessionID(), pair->pairState(), g_startPeriodMs);
    oplog::line(entryName() + ": no start from the Center for request " + std::to_string(pair->reqID()) + " within " +
                oplog::duration(g_startPeriodMs) + "; the local program's connection is closed");
    endSession(pair, StreamEnd::Now);
    notifyChange();
}
