#pragma once
// The operations through which the control connection manager reaches the service
// side. The connect service registry and the public service manager implement them;
// the agent's lifetime sequence hands both to the manager (tests hand it recorders).
// None returns a result; each may queue frames through the manager's send operations;
// none ends the control connection.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using ServiceListEntry = std::pair<std::u16string, std::u16string>;   // (node name, service name)

class CConnectServiceEntryPoints {
public:
    virtual ~CConnectServiceEntryPoints() = default;
    // Every ServiceList, entries in message order (empty when its count is 0 or less).
    virtual void mergeServiceList(const std::vector<ServiceListEntry>& entries) = 0;
    // Every SessionAssign.
    virtual void dispatchConnectRelay(std::int32_t reqID, std::int32_t sessionID, std::int32_t relayPort,
                                      const std::u16string& nodeName, const std::u16string& serviceName) = 0;
    // Every TransferStart.
    virtual void dispatchStartTrans(std::int32_t reqID, std::int32_t result, const std::u16string& nodeName,
                                    const std::u16string& serviceName) = 0;
    // After the control connection ended, whichever side ended it; the state is already idle.
    virtual void onCenterDisconnect() = 0;
};

class CPublicServiceEntryPoints {
public:
    virtual ~CPublicServiceEntryPoints() = default;
    // Every ASideRequest; host is the Center host of the live control connection.
    virtual void openPair(std::int32_t sessionID, const std::u16string& serviceName, const std::string& host,
                          std::int32_t relayPort) = 0;
    // Every BSideRequest.
    virtual void openPairBSide(std::int32_t sessionID) = 0;
    // After the Center closed the control connection or it failed (not when the agent ended it).
    virtual void dropUnjoinedPairs() = 0;
    // The names announced at registration, in list order: at most 10, each at most 31 units.
    virtual std::vector<std::u16string> offeredServiceNames() const = 0;
};
