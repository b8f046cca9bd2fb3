#pragma once
// CConnectServiceManager: the registry of the remote services this node can reach as a
// consumer. One record per remote service (offering node, service name) with its local
// port and state; one controller, listening on the port, for exactly the records in
// state 3. Loads its records from "ConnectService.ini" when created and stores them when
// destroyed; merges the Center's service lists, drops what only the Center knew when the
// control connection ends, routes the Center's session messages to the controllers,
// applies the operator's port assignments, and tells the list panels of every change.
//
// Records and controllers are found by the first match of their identity in list order;
// nothing enforces unique identities.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/ServiceEntryPoints.h"
#include "services/ConnectServiceController.h"
#include "services/ConnectServiceInfo.h"
#include "services/ConnectServiceOptions.h"
#include "services/RequestCounter.h"
#include "platform/SingleInstance.h"

class CConnectServiceManager : public CConnectServiceEntryPoints, public CConnectServiceControllerUIListener {
public:
    // Action codes of a confirmed port assignment.
    enum Action : int {
        ActionNone = 0,      // no controller changes; the edited record is stored
        ActionStart = 1,     // state 2 -> 3: a controller starts on the new port
        ActionStop = 2,      // state 3 -> 2: the controller stops
        ActionRestart = 3,   // state 3 with another port: the controller moves to it
    };

    // The single instance, created (and the file loaded) on first use; null while
    // destroyInstance() runs.
    static CConnectServiceManager* getInstance() { return SingleInstance<CConnectServiceManager>::get(); }
    // Creates the single instance with the given options, unless it exists already.
    static CConnectServiceManager* createInstance(ConnectServiceOptions options) {
        return SingleInstance<CConnectServiceManager>::create(options);
    }
    // The instance if it exists; never creates one.
    static CConnectServiceManager* instanceIfAlive() { return SingleInstance<CConnectServiceManager>::ifAlive(); }
    // Stores the records, stops every controller and destroys the instance.
    static void destroyInstance() { SingleInstance<CConnectServiceManager>::destroy(); }

    ~CConnectServiceManager() override;
    CConnectServiceManager(const CConnectServiceManager&) = delete;
    CConnectServiceManager& operator=(const CConnectServiceManager&) = delete;

    // ---- read access for the panels ----
    const std::string& iniPath() const { return iniPath_; }
    std::size_t serviceCount() const { return services_.size(); }
    const CConnectServiceInfo& service(std::size_t index) const { return services_.at(index); }
    const std::vector<CConnectServiceInfo>& services() const { return services_; }
    std::size_t controllerCount() const { return controllers_.size(); }
    const CConnectServiceController& controller(std::size_t index) const { return *controllers_.at(index); }
    // The first controller with the identity, or null.
    CConnectServiceController* findController(const std::u16string& nodeName, const std::u16string& serviceName) const;

    void addUIListener(CConnectServiceUIListener* listener);
    // Removes the first equal pointer; nothing if absent.
    void removeUIListener(CConnectServiceUIListener* listener);

    // The operator's confirmed assignment for record index (the panel has checked that
    // the index still names the record shown); notifies the service list last.
    void applyPortAssignment(int index, const CConnectServiceInfo& editedRecord, int actionCode);

    // ---- CConnectServiceEntryPoints ----
    void mergeServiceList(const std::vector<ServiceListEntry>& entries) override;
    void dispatchConnectRelay(std::int32_t reqID, std::int32_t sessionID, std::int32_t relayPort,
                              const std::u16string& nodeName, const std::u16string& serviceName) override;
    void dispatchStartTrans(std::int32_t reqID, std::int32_t result, const std::u16string& nodeName,
                            const std::u16string& serviceName) override;
    void onCenterDisconnect() override;

    // ---- CConnectServiceControllerUIListener ----
    void notifyOnControllerChange() override;

private:
    friend class SingleInstance<CConnectServiceManager>;
    explicit CConnectServiceManager(ConnectServiceOptions options = {});

    void createController(const std::u16string& nodeName, const std::u16string& serviceName, int localPort);
    void destroyController(const std::u16string& nodeName, const std::u16string& serviceName);
    // Removes the records marked SVC_DROPPED; the rest keep their order.
    void removeDropped();
    void notifyServiceListChange();
    void notifySessionListChange();

    const ConnectServiceOptions options_;
    RequestCounter requests_;
    std::string iniPath_;
    std::vector<CConnectServiceInfo> services_;
    int setupsPerPort_ = CConnectServiceController::kSetupsPerPort;
    std::vector<std::unique_ptr<CConnectServiceController>> controllers_;
    std::vector<CConnectServiceUIListener*> uiListeners_;
};
