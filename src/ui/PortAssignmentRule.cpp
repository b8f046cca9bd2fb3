/*
 * Maps a confirmed port assignment to the record's next state and listener action. Listening moves
 * a record without a port to connectable and starts its listener. Not listening takes a
 * connectable or not-connected record back to port-unset, stopping the listener only where one
 * could be running. Every other state keeps its state and gets no action.
 */
#include "ui/PortAssignmentRule.h"

#include "services/ConnectServiceInfo.h"
#include "services/ConnectServiceManager.h"

PortAssignmentDecision decidePortAssignment(bool listen, int currentState, bool portChanged) {
    using Info = CConnectServiceInfo;
    using Manager = CConnectServiceManager;
    if (listen) {
        switch (currentState) {
            case Info::SVC_INITIAL:
            case Info::SVC_NOT_CONNECTED: return {Info::SVC_NOT_CONNECTED, Manager::ActionNone};
            case Info::SVC_PORT_UNSET: return {Info::SVC_CONNECTABLE, Manager::ActionStart};
            case Info::SVC_CONNECTABLE:
                // Only a changed port restarts the listener; confirming the same port again leaves
                // it running untouched.
                return {Info::SVC_CONNECTABLE, portChanged ? Manager::ActionRestart : Manager::ActionNone};
            default: return {currentState, Manager::ActionNone};
        }
    }
    // Without listening, SVC_INITIAL and SVC_PORT_UNSET fall to the default and stay as they are.
    switch (currentState) {
        case Info::SVC_NOT_CONNECTED: return {Info::SVC_PORT_UNSET, Manager::ActionNone};
        case Info::SVC_CONNECTABLE: return {Info::SVC_PORT_UNSET, Manager::ActionStop};
        default: return {currentState, Manager::ActionNone};
    }
}
