// How relayed connections end, agent by agent, with the scripted Center: every scenario
// of the table runs once directly and once through the agent, and the client and the
// service must see the same bytes and the same kind of end both times. For the consumer,
// the relay connection itself plays the service (the scripted Center stands in for the
// Center, the provider and the service); for the provider, it plays the client.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "ServiceTestKit.h"
#include "support/EndScenarios.h"

namespace servicetest {
namespace {

using namespace ends;

constexpr auto kScenarioWait = 60s;

// Runs every scenario directly and through the agent; `relay` runs one through the agent
// as its session number n, `sessionGone` tells when the agent has let the session go.
class EndsTest : public AgentTest {
protected:
    template <class Relay>
    void expectEveryScenario(Relay relay, const std::function<bool()>& sessionGone) {
        int n = 0;
        for (const EndScenario& s : endScenarios()) {
            SCOPED_TRACE(s.name);
            Outcomes direct = runDirect(s, kScenarioWait);
            Outcomes relayed = relay(s, n++);
            EXPECT_TRUE(sameEnds(s, direct, relayed));
            // Both directions have ended: the session is gone.
            EXPECT_TRUE(waitFor(sessionGone));
        }
    }
    // Runs the loop until both parties are done.
    void waitForParties(std::future<PartyOutcome>& a, std::future<PartyOutcome>& b) {
        auto ready = [](std::future<PartyOutcome>& f) { return f.wait_for(0s) == std::future_status::ready; };
        waitFor([&] { return ready(a) && ready(b); }, kScenarioWait);
    }
};

class ConsumerEndsTest : public EndsTest {
protected:
    void SetUp() override {
        writeFile("ConnectService.ini", "[SYSTEM]\nCOUNT=1\n[ITEM0]\nNODENAME=provider\nSERVICENAME=ends\nLOCALPORT=0\n");
        startAgent();
        link = &connectCenter();
        link->sendServiceList({{u"provider", u"ends"}});
        ASSERT_TRUE(waitFor([&] { return registry->controllerCount() == 1 && controller().listening() == 1; }));
        localPort = static_cast<unsigned>(boundPort(*controller().listenStream()));
    }
    const CConnectServiceController& controller() const { return registry->controller(0); }

    // Runs the scenario through the agent as session number n (0, 1, ...).
    Outcomes relay(const EndScenario& s, int n) {
        PartyListener relayPort;
        auto service = relayPort.expect([&](int fd) { return playService(s, fd, kScenarioWait); });
        auto client = std::async(std::launch::async, [&] { return playClient(s, connectLoopback(localPort), kScenarioWait); });
        const int reqID = n + 1, sessionID = 100 + n;
        EXPECT_TRUE(link->waitForFrame(control::ConnectRequest, kWait, static_cast<std::size_t>(n)));
        sendSessionAssign(*link, reqID, sessionID, u"provider", u"ends", static_cast<int>(relayPort.port()));
        EXPECT_TRUE(link->waitForFrame(control::RelayConnectReport, kWait, static_cast<std::size_t>(n)));
        sendTransferStart(*link, reqID, u"provider", u"ends", 1);
        waitForParties(client, service);
        return {outcomeOf(client, kWait), outcomeOf(service, kWait)};
    }

    FramePeer* link = nullptr;
    unsigned localPort = 0;
};

TEST_F(ConsumerEndsTest, EveryScenarioEndsAsItDoesDirectly) {
    expectEveryScenario([&](const EndScenario& s, int n) { return relay(s, n); },
                        [&] { return controller().pairCount() == 0; });
}

// A session whose local program has half-closed is still live and listed; it leaves
// once the other direction has ended too.
TEST_F(ConsumerEndsTest, AHalfClosedSessionStaysListedUntilTheOtherDirectionEnds) {
    LoopbackPeer local;
    ASSERT_TRUE(local.connectTo("127.0.0.1", localPort));
    ASSERT_TRUE(local.waitConnected());
    ASSERT_TRUE(link->waitForFrame(control::ConnectRequest));
    RelayPort relayPort;
    sendSessionAssign(*link, 1, 7, u"provider", u"ends", static_cast<int>(relayPort.port()));
    LoopbackPeer* relayEnd = relayPort.waitForPeer();
    ASSERT_TRUE(relayEnd);
    sendTransferStart(*link, 1, u"provider", u"ends", 1);

    local.sendBytes("question");
    local.ShutDown(CAsyncSocket::SENDS);
    ASSERT_TRUE(relayEnd->waitReceived(8));
    ASSERT_TRUE(relayEnd->waitPeerClosed());
    EXPECT_EQ(relayEnd->closeCode(), 0);
    settle(*link);
    ASSERT_EQ(controller().pairCount(), 1u);
    EXPECT_EQ(controller().pairAt(0).pairState(), ForwardPairState::Transferring);

    relayEnd->sendBytes("answer after the end");
    relayEnd->ShutDown(CAsyncSocket::SENDS);
    ASSERT_TRUE(local.waitPeerClosed());
    EXPECT_EQ(local.received(), "answer after the end");
    EXPECT_EQ(local.closeCode(), 0);
    EXPECT_TRUE(waitFor([&] { return controller().pairCount() == 0; }));
}

class ProviderEndsTest : public EndsTest {
protected:
    void SetUp() override {
        writeFile("PublicService.ini",
                  "[SYSTEM]\nCOUNT=1\n[ITEM0]\nSERVICENAME=ends\nSERVICEPORT=" + std::to_string(service.port()) + "\n");
        startAgent();
        link = &connectCenter();
    }

    Outcomes relay(const EndScenario& s, int n) {
        PartyListener relayPort;
        auto client = relayPort.expect([&](int fd) { return playClient(s, fd, kScenarioWait); });
        auto served = service.expect([&](int fd) { return playService(s, fd, kScenarioWait); });
        const int sessionID = 200 + n;
        link->send(control::buildASideRequest,
                   control::ASideRequestMsg{sessionID, u"ends", static_cast<int>(relayPort.port()), u""});
        EXPECT_TRUE(link->waitForFrame(control::ASideConnectReport, kWait, static_cast<std::size_t>(n)));
        link->send(control::buildBSideRequest, control::BSideRequestMsg{sessionID});
        waitForParties(client, served);
        return {outcomeOf(client, kWait), outcomeOf(served, kWait)};
    }

    PartyListener service;
    FramePeer* link = nullptr;
};

TEST_F(ProviderEndsTest, EveryScenarioEndsAsItDoesDirectly) {
    expectEveryScenario([&](const EndScenario& s, int n) { return relay(s, n); },
                        [&] { return publicServices->connectPairs().empty(); });
}

}  // namespace
}  // namespace servicetest
