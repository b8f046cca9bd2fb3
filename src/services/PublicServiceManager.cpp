#include "services/PublicServiceManager.h"

#include <algorithm>

#include "control/ControlConManager.h"
#include "platform/Diag.h"
#include "platform/OperatorLog.h"
#include "platform/Settings.h"
#include "services/SessionLines.h"

namespace {
// The answers go to the Center through the control connection; the manager drops them
// while the connection is down (and is gone during the agent's teardown).
void sendASideReport(int sessionID, int result) {
    if (CControlConManager* control = CControlConManager::instanceIfAlive())
        control->sendASideConnectReport(sessionID, result);
}
void sendBSideReport(int sessionID, int result) {
    if (CControlConManager* control = CControlConManager::instanceIfAlive())
        control->sendBSideConnectReport(sessionID, result);
}
}  // namespace

CPublicServiceManager::CPublicServiceManager()
    : iniPath_(settings::pathOf(publicservices::kFileName)), publicServices_(publicservices::load(iniPath_)) {
    TW_DIAG("START PUBLICSERVICEMANAGER\n");
}

CPublicServiceManager::~CPublicServiceManager() {
    // A pair's destruction shuts down and closes the sockets of both its sides.
    connectPairs_.clear();
    publicServices_.clear();
    TW_DIAG("END PUBLICSERVICEMANAGER\n");
}

std::vector<std::u16string> CPublicServiceManager::offeredServiceNames() const {
    std::vector<std::u16string> names;
    for (const PublicServiceEntry& entry : publicServices_) names.push_back(entry.serviceName);
    return names;
}

CConnectPair* CPublicServiceManager::findPair(int sessionID) const {
    for (const auto& pair : connectPairs_)
        if (pair->sessionID() == sessionID) return pair.get();
    return nullptr;
}

std::string CPublicServiceManager::serviceAt(const CConnectPair& pair) const {
    auto entry = std::find_if(publicServices_.begin(), publicServices_.end(),
                              [&](const PublicServiceEntry& e) { return e.servicePort == pair.servicePort(); });
    return "service " + (entry == publicServices_.end() ? std::string("\"\"") : oplog::quote(entry->serviceName)) +
           " at " + oplog::endpoint("127.0.0.1", pair.servicePort());
}

void CPublicServiceManager::destroyPair(const CConnectPair* pair) {
    auto it = std::find_if(connectPairs_.begin(), connectPairs_.end(), [&](const auto& p) { return p.get() == pair; });
    if (it == connectPairs_.end()) return;
    std::unique_ptr<CConnectPair> dying = std::move(*it);
    connectPairs_.erase(it);
}

void CPublicServiceManager::openPair(std::int32_t sessionID, const std::u16string& serviceName,
                                     const std::string& host, std::int32_t relayPort) {
    auto entry = std::find_if(publicServices_.begin(), publicServices_.end(),
                              [&](const PublicServiceEntry& e) { return e.serviceName == serviceName; });
    if (entry == publicServices_.end() || entry->servicePort == 0) {
        oplog::line("session " + std::to_string(sessionID) + ": the Center asked for service " +
                    oplog::quote(serviceName) + ", which this node does not offer");
        sendASideReport(sessionID, 0);
        return;
    }
    auto pair = std::make_unique<CConnectPair>();
    pair->setListener(this);
    pair->setServicePort(entry->servicePort);
    CConnectPair* started = pair.get();
    connectPairs_.push_back(std::move(pair));
    // The outcome comes through the listener operations, possibly before this returns
    // (and the pair may be gone then): nothing touches it afterwards.
    CControlConManager* control = CControlConManager::instanceIfAlive();
    CenterTlsPeer tls = control ? control->relayTls() : CenterTlsPeer{};
    started->connectASide(sessionID, host, relayPort, tls.context, tls.name);
}

void CPublicServiceManager::openPairBSide(std::int32_t sessionID) {
    if (CConnectPair* pair = findPair(sessionID)) pair->connectBSide();
}

void CPublicServiceManager::dropUnjoinedPairs() {
    for (std::size_t i = connectPairs_.size(); i-- > 0;) {
        if (connectPairs_[i]->pairState() == 6) continue;
        std::unique_ptr<CConnectPair> dying = std::move(connectPairs_[i]);
        connectPairs_.erase(connectPairs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void CPublicServiceManager::notifyOnConnectPair(int sessionID, std::string kind) {
    TW_DIAG("CPublicServiceManager::notifyOnConnectPair() sessionID=%d, kind=%s\n", sessionID, kind.c_str());
    CConnectPair* pair = findPair(sessionID);
    if (!pair) return;
    if (kind == streamkind::ASide) {
        sendASideReport(sessionID, 1);
    } else if (kind == streamkind::BSide) {
        sendBSideReport(sessionID, 1);
        // Bytes the relay sent before this have waited in the A-side's socket; they pass now.
        pair->join();
        oplog::line("session " + std::to_string(sessionID) + " opened: " + serviceAt(*pair) + " through the relay " +
                    pair->relayEndpoint());
    }
}

void CPublicServiceManager::notifyOnErrorPair(int sessionID, std::string kind, int error) {
    CConnectPair* pair = findPair(sessionID);
    if (!pair) return;
    const std::string session = "session " + std::to_string(sessionID);
    if (pair->pairState() == 2) {
        oplog::line(session + " for " + serviceAt(*pair) + ": cannot make the relay connection to " +
                    pair->relayEndpoint() + ": " + sockerr::describe(error));
        sendASideReport(sessionID, 0);
    } else if (pair->pairState() == 4) {
        // The Center learns only that it failed; the address and the reason are told here.
        oplog::line(session + ": cannot connect to " + serviceAt(*pair) + ": " + sockerr::describe(error));
        sendBSideReport(sessionID, 0);
    } else if (pair->pairState() == 6) {
        logEnd(*pair, std::string(kind == streamkind::ASide ? "the relay" : "the service's") +
                          " connection failed: " + sockerr::describe(error));
    }
    // A failure during a transfer is passed on as one: the other side is reset, so that
    // neither the service nor the far program takes a cut stream for a complete one.
    pair->endStreams(pair->pairState() == 6 ? StreamEnd::Reset : StreamEnd::Now);
    destroyPair(pair);
}

void CPublicServiceManager::notifyOnClosePair(int sessionID, std::string /*kind*/) {
    CConnectPair* pair = findPair(sessionID);
    if (!pair) return;
    if (pair->pairState() == 6) logEnd(*pair, "");
    pair->endStreams(StreamEnd::Orderly);
    destroyPair(pair);
}

void CPublicServiceManager::logEnd(CConnectPair& pair, const std::string& detail) const {
    oplog::line(sessionlines::ended(pair.sessionID(), &pair.bSide(), "the service", detail));
}
