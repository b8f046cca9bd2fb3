/*
 * Implements the two service entry-point interfaces by recording each call. Every override appends
 * its arguments to a public vector. Most overrides also append their own name to a log vector
 * owned by the test; openPairBSide and offeredServiceNames do not. Both recorders can share that
 * one log, so a test can check the order of calls across them.
 */
#pragma once
// Recorders for the service-side entry points of the control connection manager: each
// call is kept with its arguments and named in a shared event log, so that tests can
// check both what was handed on and in which order.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "control/ServiceEntryPoints.h"

class ConnectServicesRecorder : public CConnectServiceEntryPoints {
public:
    struct Relay {
        std::int32_t reqID, sessionID, relayPort;
        std::u16string nodeName, serviceName;
    };
    struct Start {
        std::int32_t reqID, result;
        std::u16string nodeName, serviceName;
    };

    // The log is held by reference, so the test's vector must outlive the recorder.
    explicit ConnectServicesRecorder(std::vector<std::string>& log) : log_(log) {}

    void mergeServiceList(const std::vector<ServiceListEntry>& entries) override {
        // Each call keeps a full copy of its list.
        lists.push_back(entries);
        log_.push_back("mergeServiceList");
    }
    void dispatchConnectRelay(std::int32_t reqID, std::int32_t sessionID, std::int32_t relayPort,
                              const std::u16string& nodeName, const std::u16string& serviceName) override {
        relays.push_back({reqID, sessionID, relayPort, nodeName, serviceName});
        log_.push_back("dispatchConnectRelay");
    }
    void dispatchStartTrans(std::int32_t reqID, std::int32_t result, const std::u16string& nodeName,
                            const std::u16string& serviceName) override {
        starts.push_back({reqID, result, nodeName, serviceName});
        log_.push_back("dispatchStartTrans");
    }
    void onCenterDisconnect() override {
        ++disconnects;
        log_.push_back("onCenterDisconnect");
    }

    std::vector<std::vector<ServiceListEntry>> lists;
    std::vector<Relay> relays;
    std::vector<Start> starts;
    // This counts onCenterDisconnect calls.
    int disconnects = 0;

private:
    std::vector<std::string>& log_;
};

class PublicServicesRecorder : public CPublicServiceEntryPoints {
public:
    struct Pair {
        std::int32_t sessionID;
        std::u16string serviceName;
        std::string host;
        std::int32_t relayPort;
    };

    explicit PublicServicesRecorder(std::vector<std::string>& log) : log_(log) {}

    void openPair(std::int32_t sessionID, const std::u16string& serviceName, const std::string& host,
                  std::int32_t relayPort) override {
        pairs.push_back({sessionID, serviceName, host, relayPort});
        log_.push_back("openPair");
    }
    void openPairBSide(std::int32_t sessionID) override {
        bSides.push_back(sessionID);
        // The optional hook runs after the B side is recorded, so a test can react to each one as
        // it arrives.
        if (onBSide) onBSide(sessionID);
    }
    void dropUnjoinedPairs() override {
        ++drops;
        log_.push_back("dropUnjoinedPairs");
    }
    // This returns a copy of offered, which the test fills in beforehand.
    std::vector<std::u16string> offeredServiceNames() const override { return offered; }

    std::vector<std::u16string> offered;
    std::vector<Pair> pairs;
    std::vector<std::int32_t> bSides;   // not logged: tests send thousands
    std::function<void(std::int32_t)> onBSide;
    int drops = 0;

private:
    std::vector<std::string>& log_;
};
