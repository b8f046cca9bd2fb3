#pragma once
// CConnectServiceInfo: one remote service this node can reach, identified by the name
// of the node that offers it and the service name (compared unit by unit), with the
// local port the operator assigned and its state. A plain value, copied whole.
#include <cstdint>
#include <string>

struct CConnectServiceInfo {
    enum State : std::int32_t {
        SVC_DROPPED = -1,        // marked for removal inside one operation only
        SVC_INITIAL = 0,         // for display; nothing enters it
        SVC_NOT_CONNECTED = 1,   // has a local port; the Center does not list it now
        SVC_PORT_UNSET = 2,      // the Center lists it; no local port in use
        SVC_CONNECTABLE = 3,     // listed and has a port; a controller listens for it
    };

    std::int32_t state = SVC_INITIAL;
    std::u16string nodeName;
    std::u16string serviceName;
    std::int32_t localPort = 0;

    bool hasIdentity(const std::u16string& node, const std::u16string& service) const {
        return nodeName == node && serviceName == service;
    }
};

// The text the service list shows for a state; "未定義" for any other value.
inline const char16_t* serviceStateText(std::int32_t state) {
    switch (state) {
        case CConnectServiceInfo::SVC_INITIAL: return u"初期状態";
        case CConnectServiceInfo::SVC_NOT_CONNECTED: return u"Service未接続";
        case CConnectServiceInfo::SVC_PORT_UNSET: return u"ポート未設定";
        case CConnectServiceInfo::SVC_CONNECTABLE: return u"local接続可能";
        default: return u"未定義";
    }
}

// The registry's listeners, the two list panels. Each operation does nothing unless
// overridden; both are called after the change is complete.
class CConnectServiceUIListener {
public:
    virtual ~CConnectServiceUIListener() = default;
    // The records changed.
    virtual void notifyOnServiceListChange() {}
    // The controllers, or the sessions of a controller, changed.
    virtual void notifyOnSessionListChange() {}
};
