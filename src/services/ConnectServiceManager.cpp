/*
 * Keeps the consumer-side records of remote services and one controller per connectable record,
 * and changes both as the Center's messages and the operator's edits arrive. Records are loaded
 * when the instance is built and saved when it is destroyed. Every operation that changes records
 * ends with a service-list notification, and every controller change ends with a session-list
 * notification, so the panels always reread a finished state. Indices into services_ stay fixed
 * while an operation walks them; removal happens only at its end.
 */
#include "services/ConnectServiceManager.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/Diag.h"
#include "platform/Settings.h"
#include "services/ConnectServiceStore.h"

namespace {
using Info = CConnectServiceInfo;
using Identity = std::pair<std::u16string, std::u16string>;
// The key that both the map and the set order by: node name first, then service name.
Identity identity(const Info& info) { return {info.nodeName, info.serviceName}; }
}  // namespace

CConnectServiceManager::CConnectServiceManager(ConnectServiceOptions options)
    : options_(options), requests_(options.firstRequestCounter) {
    TW_DIAG("START CONNECTSERVICEMANAGER\n");
    iniPath_ = settings::pathOf(connectservices::kFileName);
    services_ = connectservices::load(iniPath_);
    // The setting is read with the controller's default and maximum passed in; the result is given
    // to each controller created later, not to those already running.
    setupsPerPort_ = connectservices::setupsPerPort(iniPath_, CConnectServiceController::kSetupsPerPort,
                                                    CConnectServiceController::kMaxSetupsPerPort);
}

CConnectServiceManager::~CConnectServiceManager() {
    // Saved first, while every record still holds its current state and port.
    connectservices::save(iniPath_, services_);
    // stopListen ends each controller's sessions without notifying, so nothing calls back into the
    // manager while the lists are being cleared.
    for (auto& controller : controllers_) controller->stopListen();
    controllers_.clear();
    services_.clear();
    uiListeners_.clear();
    TW_DIAG("END CONNECTSERVICEMANAGER\n");
}

// ---- listeners ----------------------------------------------------------------------

void CConnectServiceManager::addUIListener(CConnectServiceUIListener* listener) { uiListeners_.push_back(listener); }

void CConnectServiceManager::removeUIListener(CConnectServiceUIListener* listener) {
    auto it = std::find(uiListeners_.begin(), uiListeners_.end(), listener);
    if (it != uiListeners_.end()) uiListeners_.erase(it);
}

// A listener may leave (or another join) inside its call; the walk uses a copy.
void CConnectServiceManager::notifyServiceListChange() {
    for (CConnectServiceUIListener* listener : std::vector(uiListeners_)) listener->notifyOnServiceListChange();
}

void CConnectServiceManager::notifySessionListChange() {
    for (CConnectServiceUIListener* listener : std::vector(uiListeners_)) listener->notifyOnSessionListChange();
}

void CConnectServiceManager::notifyOnControllerChange() { notifySessionListChange(); }

// ---- controllers --------------------------------------------------------------------

CConnectServiceController* CConnectServiceManager::findController(const std::u16string& nodeName,
                                                                  const std::u16string& serviceName) const {
    for (const auto& controller : controllers_)
        if (controller->nodeName() == nodeName && controller->serviceName() == serviceName) return controller.get();
    return nullptr;
}

void CConnectServiceManager::createController(const std::u16string& nodeName, const std::u16string& serviceName,
                                              int localPort) {
    auto controller = std::make_unique<CConnectServiceController>(requests_, options_.startPeriodMs);
    controller->setUIListener(this);
    controller->setNodeName(nodeName);
    controller->setServiceName(serviceName);
    controller->setLocalPort(localPort);
    controller->setSetupsPerPort(setupsPerPort_);
    // A controller that could not listen is kept all the same: the record stays connectable.
    controller->startListen();
    controllers_.push_back(std::move(controller));
    notifySessionListChange();
}

void CConnectServiceManager::destroyController(const std::u16string& nodeName, const std::u16string& serviceName) {
    auto it = std::find_if(controllers_.begin(), controllers_.end(), [&](const auto& c) {
        return c->nodeName() == nodeName && c->serviceName() == serviceName;
    });
    if (it == controllers_.end()) return;
    // Taken out of the list before it is stopped, so findController and the panels never see a
    // controller that is being torn down; an unknown identity returns before any notification.
    std::unique_ptr<CConnectServiceController> dying = std::move(*it);
    controllers_.erase(it);
    dying->stopListen();
    dying.reset();
    notifySessionListChange();
}

// ---- the Center's messages ----------------------------------------------------------

void CConnectServiceManager::removeDropped() {
    std::erase_if(services_, [](const Info& info) { return info.state == Info::SVC_DROPPED; });
}

void CConnectServiceManager::mergeServiceList(const std::vector<ServiceListEntry>& entries) {
    // The three collections are taken before anything changes.
    std::map<Identity, std::size_t> firstRecord;
    // Walking backwards lets the lowest index win for duplicate identities: records 0 and 3 both
    // named (n, s) leave the map holding 0.
    for (std::size_t i = services_.size(); i-- > 0;) firstRecord[identity(services_[i])] = i;
    const std::set<Identity> listed(entries.begin(), entries.end());
    std::vector<const ServiceListEntry*> fresh;
    std::vector<std::size_t> matched;
    std::vector<std::size_t> vanished;
    for (const ServiceListEntry& entry : entries) {
        // An entry listed twice and unknown is pushed to fresh twice and so gets two records; a
        // known entry listed twice puts the same index in matched twice.
        auto it = firstRecord.find(entry);
        if (it == firstRecord.end()) fresh.push_back(&entry);
        else matched.push_back(it->second);
    }
    // Every record is checked, so duplicate records of a vanished identity are all handled.
    for (std::size_t i = 0; i < services_.size(); ++i)
        if (!listed.count(identity(services_[i]))) vanished.push_back(i);

    // A vanished record in state 1 is left alone and keeps its port for when the Center lists it
    // again.
    for (std::size_t i : vanished) {
        Info& info = services_[i];
        if (info.state == Info::SVC_CONNECTABLE) {
            info.state = Info::SVC_NOT_CONNECTED;
            destroyController(info.nodeName, info.serviceName);
        } else if (info.state == Info::SVC_INITIAL || info.state == Info::SVC_PORT_UNSET) {
            info.state = Info::SVC_DROPPED;
        }
    }
    for (std::size_t i : matched) {
        Info& info = services_[i];
        // The second visit of a doubled index sees state 3 and is skipped, so no second controller
        // is started.
        if (info.state != Info::SVC_NOT_CONNECTED) continue;
        info.state = Info::SVC_CONNECTABLE;
        createController(info.nodeName, info.serviceName, info.localPort);
    }
    // Removal waits until the loops over indices are done; the pointers in fresh point into
    // entries and stay valid.
    removeDropped();
    for (const ServiceListEntry* entry : fresh) {
        Info info;
        // A new record has port 0 until the operator assigns one.
        info.state = Info::SVC_PORT_UNSET;
        info.nodeName = entry->first;
        info.serviceName = entry->second;
        services_.push_back(std::move(info));
    }
    notifyServiceListChange();
}

void CConnectServiceManager::onCenterDisconnect() {
    for (Info& info : services_) {
        // Records with a port survive the disconnect in state 1; records the Center alone supplied
        // are removed.
        if (info.state == Info::SVC_INITIAL || info.state == Info::SVC_PORT_UNSET) {
            info.state = Info::SVC_DROPPED;
        } else if (info.state == Info::SVC_CONNECTABLE) {
            info.state = Info::SVC_NOT_CONNECTED;
            destroyController(info.nodeName, info.serviceName);
        }
    }
    removeDropped();
    notifyServiceListChange();
}

void CConnectServiceManager::dispatchConnectRelay(std::int32_t reqID, std::int32_t sessionID, std::int32_t relayPort,
                                                  const std::u16string& nodeName, const std::u16string& serviceName) {
    // A message for an identity with no controller is dropped without a trace.
    if (CConnectServiceController* controller = findController(nodeName, serviceName))
        controller->connectRelay(reqID, sessionID, relayPort);
}

void CConnectServiceManager::dispatchStartTrans(std::int32_t reqID, std::int32_t result,
                                                const std::u16string& nodeName, const std::u16string& serviceName) {
    if (CConnectServiceController* controller = findController(nodeName, serviceName))
        controller->startTrans(reqID, result);
}

// ---- the operator -------------------------------------------------------------------

void CConnectServiceManager::applyPortAssignment(int index, const CConnectServiceInfo& editedRecord, int actionCode) {
    // An index outside the list returns before any notification.
    if (index < 0 || static_cast<std::size_t>(index) >= services_.size()) {
        TW_DIAG("CConnectServiceManager::applyPortAssignment() index=%d outside the %zu records: ignored\n", index,
                services_.size());
        return;
    }
    Info& record = services_[static_cast<std::size_t>(index)];
    switch (actionCode) {
        case ActionStart:
            // The record is replaced before the controller starts, so the controller listens on
            // the edited port.
            record = editedRecord;
            createController(record.nodeName, record.serviceName, record.localPort);
            break;
        case ActionStop:
            record = editedRecord;
            destroyController(record.nodeName, record.serviceName);
            break;
        case ActionRestart:
            // Destroyed under the record's old identity before the edit is applied, so the running
            // controller is the one found even if the edit changed the names.
            destroyController(record.nodeName, record.serviceName);
            record = editedRecord;
            createController(record.nodeName, record.serviceName, record.localPort);
            break;
        default:
            // No controller changes, but the edit is kept: a port the operator typed
            // is never dropped silently.
            record = editedRecord;
            break;
    }
    notifyServiceListChange();
}
