#pragma once
// CPublicServiceManager: the provider side of the agent. It keeps the services this node
// offers (announced at registration) and serves the Center's requests for them: one
// provider pair per relay session, the A-side and B-side outcomes reported to the
// Center, the pair joined once both sides are connected. It owns its pairs and is the
// listener of all of them.
//
// Pairs are found by sessionID: the first pair in creation order with that number. A
// pair may report (and be destroyed) from inside connectASide/connectBSide, so every
// operation looks the pair up again instead of keeping a pointer across such a call.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/ServiceEntryPoints.h"
#include "relay/ConnectPair.h"
#include "relay/ConnectPairListener.h"
#include "services/PublicServiceList.h"
#include "platform/SingleInstance.h"

class CPublicServiceManager : public CPublicServiceEntryPoints, public CConnectPairListener {
public:
    // The single instance, created (and the offered services read) on first use; null
    // while destroyInstance() runs.
    static CPublicServiceManager* getInstance() { return SingleInstance<CPublicServiceManager>::get(); }
    // The instance if it exists; never creates one.
    static CPublicServiceManager* instanceIfAlive() { return SingleInstance<CPublicServiceManager>::ifAlive(); }
    // Closes and destroys every pair with the instance.
    static void destroyInstance() { SingleInstance<CPublicServiceManager>::destroy(); }

    ~CPublicServiceManager() override;
    CPublicServiceManager(const CPublicServiceManager&) = delete;
    CPublicServiceManager& operator=(const CPublicServiceManager&) = delete;

    const std::string& iniPath() const { return iniPath_; }
    const std::vector<PublicServiceEntry>& publicServices() const { return publicServices_; }
    const std::vector<std::unique_ptr<CConnectPair>>& connectPairs() const { return connectPairs_; }

    // ---- CPublicServiceEntryPoints ----
    void openPair(std::int32_t sessionID, const std::u16string& serviceName, const std::string& host,
                  std::int32_t relayPort) override;
    void openPairBSide(std::int32_t sessionID) override;
    void dropUnjoinedPairs() override;
    std::vector<std::u16string> offeredServiceNames() const override;

    // ---- CConnectPairListener ----
    void notifyOnClosePair(int sessionID, std::string kind) override;
    void notifyOnConnectPair(int sessionID, std::string kind) override;
    void notifyOnErrorPair(int sessionID, std::string kind, int error) override;

private:
    friend class SingleInstance<CPublicServiceManager>;
    CPublicServiceManager();

    CConnectPair* findPair(int sessionID) const;
    // "service \"web\" at 127.0.0.1:8080" for the pair's service, for operator lines.
    std::string serviceAt(const CConnectPair& pair) const;
    // The operator line of a relaying session's end, with what its service connection carried.
    void logEnd(CConnectPair& pair, const std::string& detail) const;
    // Closes the pair's streams, destroys it and takes it out of the list.
    void destroyPair(const CConnectPair* pair);

    std::string iniPath_;
    std::vector<PublicServiceEntry> publicServices_;
    std::vector<std::unique_ptr<CConnectPair>> connectPairs_;
};
