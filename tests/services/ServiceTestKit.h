#pragma once
// The agent's single instances, in a settings directory of their own, connected to a
// scripted Center: the base of the service tests. Local programs, relays and offered
// services are real loopback sockets on the same event loop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/ControlConManager.h"
#include "control/MsgLogManager.h"
#include "platform/EventLoop.h"
#include "platform/Window.h"
#include "services/ConnectServiceManager.h"
#include "services/PublicServiceManager.h"
#include "support/BytePattern.h"
#include "support/LoopbackPeer.h"
#include "support/Ports.h"
#include "support/ScriptedCenter.h"
#include "support/TempDir.h"

namespace servicetest {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;

// The port a listening socket is bound to.
int boundPort(const CAsyncSocket& socket);

// Keeps every status message.
class StatusRecorder : public CMsgLogManagerListener {
public:
    std::vector<std::u16string> messages;
    void notifyOnMessage(std::u16string text) override { messages.push_back(std::move(text)); }
};

// Counts the registry's notifications.
class ListRecorder : public CConnectServiceUIListener {
public:
    int serviceChanges = 0;
    int sessionChanges = 0;
    void notifyOnServiceListChange() override { ++serviceChanges; }
    void notifyOnSessionListChange() override { ++sessionChanges; }
};

class AgentTest : public ::testing::Test {
protected:
    AgentTest();
    ~AgentTest() override;

    // A settings file of the agent's directory, written before the agent starts.
    void writeFile(const std::string& name, const std::string& text) const;
    std::string readFile(const std::string& name) const;

    // Creates the hub (with the status recorder), the control connection manager aimed
    // at the scripted Center, the public service manager and the registry, in the
    // lifetime's order, and hands the service managers to the control manager.
    void startAgent();
    // Connects and registers; returns the Center's end of the control connection.
    FramePeer& connectCenter();
    // Takes the entry points back and destroys the instances in the lifetime's order.
    void stopAgent();

    // Returns once the agent has handled every frame the Center sent before (an echo
    // request sent after them has been answered).
    void settle(FramePeer& link);

    bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline = kWait) {
        return loop->runUntil(cond, deadline);
    }

    // Frames the Center sends.
    static void sendSessionAssign(FramePeer& link, int reqID, int sessionID, const std::u16string& node,
                                  const std::u16string& service, int relayPort);
    static void sendTransferStart(FramePeer& link, int reqID, const std::u16string& node,
                                  const std::u16string& service, int result);
    // The nth frame of the type as a report (sessionID, result).
    static control::ReportMsg report(FramePeer& link, std::int32_t type, std::size_t nth = 0);

    std::unique_ptr<EventLoop> loop = EventLoop::create();
    TempDir dir;
    ScriptedCenter center;
    StatusRecorder status;
    // Stands in for the Center connection panel's window: runs the dispatch on arrival.
    Window arrival{[](unsigned msg, std::uintptr_t, std::intptr_t) {
        if (msg != CTcpControlStream::kArrivalMessage) return;
        if (CControlConManager* m = CControlConManager::instanceIfAlive()) m->dispatchReceived();
    }};
    CControlConManager* control = nullptr;
    CPublicServiceManager* publicServices = nullptr;
    CConnectServiceManager* registry = nullptr;
    // The registry's options; a fixture changes them before startAgent().
    ConnectServiceOptions connectServiceOptions;

private:
    std::uint32_t echoes_ = 0;
};

}  // namespace servicetest
