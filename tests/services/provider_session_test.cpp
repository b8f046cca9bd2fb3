// Provider sessions end to end: the scripted Center asks for one of this node's
// services, the agent connects its A-side to the relay and its B-side to the local
// service, reports each side and joins them.
#include <gtest/gtest.h>

#include "ServiceTestKit.h"
#include "platform/Text.h"

namespace servicetest {
namespace {

// Each test starts with an agent that offers two services, "echo" backed by a live loopback
// listener and "dead" on a port from freePort() that the tests treat as one with no listener, and
// with the scripted Center's control link already connected.
class ProviderTest : public AgentTest {
protected:
    void SetUp() override {
        // The port is taken before the file is written, because the INI text embeds it.
        deadPort = freePort();
        // COUNT=2 makes the agent read ITEM0 and ITEM1, and the registration test expects the
        // services in this item order: "echo" and then "dead".
        writeFile("PublicService.ini", "[SYSTEM]\nCOUNT=2\n[ITEM0]\nSERVICENAME=echo\nSERVICEPORT=" +
                                           std::to_string(service.port()) +
                                           "\n[ITEM1]\nSERVICENAME=dead\nSERVICEPORT=" + std::to_string(deadPort) + "\n");
        // The agent reads PublicService.ini when it starts, so the file has to be written first.
        startAgent();
        link = &connectCenter();
    }

    // The message names the service and the relay's port; the last field is left empty in every
    // test here.
    void sendASideRequest(int sessionID, const std::u16string& name, const RelayPort& relay) {
        link->send(control::buildASideRequest,
                   control::ASideRequestMsg{sessionID, name, static_cast<int>(relay.port()), u""});
    }
    // Only the session ID is sent, so the agent has to find the pair that an earlier A-side
    // request made for that ID.
    void sendBSideRequest(int sessionID) { link->send(control::buildBSideRequest, control::BSideRequestMsg{sessionID}); }
    // Waits for the nth report of the type and returns it.
    control::ReportMsg waitReport(std::int32_t type, std::size_t nth = 0) {
        // nth counts reports of this type from zero, so a test that runs several sessions passes
        // the index of the one it expects.
        EXPECT_TRUE(link->waitForFrame(type, kWait, nth));
        return report(*link, type, nth);
    }
    // A pair joined for sessionID: returns the relay's and the service's ends.
    std::pair<LoopbackPeer*, LoopbackPeer*> joinedSession(RelayPort& relay, int sessionID, std::size_t nth) {
        sendASideRequest(sessionID, u"echo", relay);
        LoopbackPeer* relayEnd = relay.waitForPeer();
        EXPECT_EQ(waitReport(control::ASideConnectReport, nth).result, 1);
        sendBSideRequest(sessionID);
        // The echo listener accepts one connection per joined session, so nth picks the one that
        // belongs to this session.
        LoopbackPeer* serviceEnd = service.waitForPeer(nth);
        EXPECT_EQ(waitReport(control::BSideConnectReport, nth).result, 1);
        return {relayEnd, serviceEnd};
    }

    LoopbackListener<LoopbackPeer> service;
    int deadPort = 0;
    FramePeer* link = nullptr;
};

// The first NodeEntryRequest after connecting lists the offered names in the same order as the
// ITEM sections.
TEST_F(ProviderTest, RegistrationNamesTheOfferedServices) {
    control::NodeEntryRequestMsg entry =
        control::readNodeEntryRequest(link->find(control::NodeEntryRequest)->data(), link->find(control::NodeEntryRequest)->length);
    EXPECT_EQ(entry.services, (std::vector<std::u16string>{u"echo", u"dead"}));
}

TEST_F(ProviderTest, SessionJoinsRelayAndServiceBothWays) {
    RelayPort relay;
    // Session 7 names "echo" and the relay's real port, so both the connection and the report
    // succeed.
    sendASideRequest(7, u"echo", relay);
    LoopbackPeer* relayEnd = relay.waitForPeer();
    ASSERT_TRUE(relayEnd);
    control::ReportMsg aSide = waitReport(control::ASideConnectReport);
    EXPECT_EQ(aSide.sessionID, 7);
    EXPECT_EQ(aSide.result, 1);

    // What the relay sends before the B-side exists waits, and then passes.
    relayEnd->sendBytes("early|");
    // The B-side request comes after the relay has already sent "early|", and those bytes must not
    // be lost.
    sendBSideRequest(7);
    LoopbackPeer* serviceEnd = service.waitForPeer();
    ASSERT_TRUE(serviceEnd);
    control::ReportMsg bSide = waitReport(control::BSideConnectReport);
    EXPECT_EQ(bSide.sessionID, 7);
    EXPECT_EQ(bSide.result, 1);
    // After both reports, exactly one pair exists and it is already in the Transferring state.
    ASSERT_EQ(publicServices->connectPairs().size(), 1u);
    EXPECT_EQ(publicServices->connectPairs()[0]->pairState(), ConnectPairState::Transferring);

    // 4 MiB goes each way, with different patterns (3 up, 4 down), so data that crossed directions
    // would show up in the checksums.
    const std::size_t size = 4 * 1024 * 1024;
    std::string up = pattern(size, 3), down = pattern(size, 4);
    relayEnd->sendBytes(up);
    serviceEnd->sendBytes(down);
    // The service must receive the 6 bytes of "early|" plus the whole upload (6 + 4194304), while
    // the relay receives only the download.
    ASSERT_TRUE(waitFor([&] { return serviceEnd->received().size() == 6 + size && relayEnd->received().size() == size; },
                        120s));
    // "early|" comes first, ahead of the upload, so the bytes held before the join keep their
    // order.
    EXPECT_EQ(serviceEnd->received().substr(0, 6), "early|");
    EXPECT_EQ(checksum(serviceEnd->received().substr(6)), checksum(up));
    EXPECT_EQ(checksum(relayEnd->received()), checksum(down));

    // The service leaves: the relay reads the end of the stream; the pair is gone once
    // the relay has ended its direction too.
    serviceEnd->Close();
    EXPECT_TRUE(relayEnd->waitPeerClosed());
    EXPECT_EQ(relayEnd->closeCode(), 0);
    // Only the service's direction has ended; the pair stays while the relay's direction is still
    // open.
    EXPECT_EQ(publicServices->connectPairs().size(), 1u);
    // Ending the relay's sending direction closes the second half, and after that the agent drops
    // the pair.
    relayEnd->ShutDown(CAsyncSocket::SENDS);
    EXPECT_TRUE(waitFor([&] { return publicServices->connectPairs().empty(); }));
}

// Matching is exact: an unknown name, an empty name, a different case and a trailing space are all
// refused.
TEST_F(ProviderTest, RequestsForServicesNotOfferedAreRefusedAtOnce) {
    const std::u16string names[] = {u"unknown", u"", u"Echo", u"echo "};
    RelayPort relay;
    // Session 20+i is matched with report index i, so the refusals have to come back in the order
    // they were sent.
    for (std::size_t i = 0; i < std::size(names); ++i) {
        sendASideRequest(static_cast<int>(20 + i), names[i], relay);
        control::ReportMsg r = waitReport(control::ASideConnectReport, i);
        EXPECT_EQ(r.sessionID, static_cast<int>(20 + i)) << text::toUtf8(names[i]);
        EXPECT_EQ(r.result, 0) << text::toUtf8(names[i]);
    }
    // settle gives any late activity time to happen, so an empty pair list and no relay connection
    // mean that nothing was started.
    settle(*link);
    EXPECT_TRUE(publicServices->connectPairs().empty());
    EXPECT_EQ(relay.count(), 0u);
}

TEST_F(ProviderTest, RelayThatCannotBeReachedIsReportedAndEndsThePair) {
    // A refusing relay port fails later; one outside 1..65535 at once (cut to 16 bits it
    // would reach the relay).
    RelayPort relay;
    // Example: with the relay on port 40000, the second entry is 105536; cut to 16 bits it becomes
    // 40000 again, so a connection that arrived would show the port was truncated instead of
    // refused.
    const int ports[] = {freePort(), 65536 + static_cast<int>(relay.port()), 0};
    for (std::size_t i = 0; i < std::size(ports); ++i) {
        link->send(control::buildASideRequest, control::ASideRequestMsg{static_cast<int>(30 + i), u"echo", ports[i], u""});
        control::ReportMsg r = waitReport(control::ASideConnectReport, i);
        EXPECT_EQ(r.sessionID, static_cast<int>(30 + i)) << ports[i];
        EXPECT_EQ(r.result, 0) << ports[i];
        // The pair is already gone when each refusal is reported, even for the refusing port,
        // which only fails later.
        EXPECT_TRUE(publicServices->connectPairs().empty()) << ports[i];
    }
    settle(*link);
    EXPECT_EQ(relay.count(), 0u);
}

// The A-side to the relay succeeds, but the B-side to "dead" fails, so the agent reports 0, closes
// the relay connection and drops the pair.
TEST_F(ProviderTest, ServiceNotListeningIsReportedAndEndsThePair) {
    RelayPort relay;
    sendASideRequest(8, u"dead", relay);
    LoopbackPeer* relayEnd = relay.waitForPeer();
    ASSERT_TRUE(relayEnd);
    EXPECT_EQ(waitReport(control::ASideConnectReport).result, 1);
    sendBSideRequest(8);
    control::ReportMsg bSide = waitReport(control::BSideConnectReport);
    EXPECT_EQ(bSide.sessionID, 8);
    EXPECT_EQ(bSide.result, 0);
    EXPECT_TRUE(relayEnd->waitPeerClosed());
    EXPECT_TRUE(publicServices->connectPairs().empty());
}

TEST_F(ProviderTest, BSideRequestWhileTheASideStillConnects) {
    // Both requests in one write: the agent handles them in one dispatch, before the
    // A-side's connection has been reported.
    RelayPort relay;
    // The buffer holds two maximum-size frames; each builder returns the bytes it wrote, so n is
    // the offset for the second frame and then the total length.
    std::vector<std::uint8_t> frames(2 * frame::kMaxFrame);
    std::size_t n = control::buildASideRequest(frames.data(),
                                               control::ASideRequestMsg{9, u"echo", static_cast<int>(relay.port()), u""});
    n += control::buildBSideRequest(frames.data() + n, control::BSideRequestMsg{9});
    link->sendBytes(frames.data(), n);

    // Each wait looks only for its own report type, so these two lines check that both reports
    // succeed, not the order they arrive in.
    EXPECT_EQ(waitReport(control::BSideConnectReport).result, 1);
    EXPECT_EQ(waitReport(control::ASideConnectReport).result, 1);
    LoopbackPeer* relayEnd = relay.waitForPeer();
    LoopbackPeer* serviceEnd = service.waitForPeer();
    ASSERT_TRUE(relayEnd && serviceEnd);
    // Bytes moving both ways show that the pair joined even though the B-side request arrived
    // early.
    relayEnd->sendBytes("ping");
    serviceEnd->sendBytes("pong");
    EXPECT_TRUE(serviceEnd->waitReceived(4));
    EXPECT_TRUE(relayEnd->waitReceived(4));
    EXPECT_EQ(serviceEnd->received(), "ping");
    EXPECT_EQ(relayEnd->received(), "pong");
}

TEST_F(ProviderTest, RelayClosingBeforeTheBSideRequestEndsThePair) {
    RelayPort relay;
    sendASideRequest(10, u"echo", relay);
    LoopbackPeer* relayEnd = relay.waitForPeer();
    ASSERT_TRUE(relayEnd);
    EXPECT_EQ(waitReport(control::ASideConnectReport).result, 1);
    // Closing the relay before any B-side request ends the pair on the agent's side.
    relayEnd->Close();
    ASSERT_TRUE(waitFor([&] { return publicServices->connectPairs().empty(); }));

    // A late request finds no pair: no B-side connection, no report.
    sendBSideRequest(10);
    settle(*link);
    // No report and no connection to the echo listener means the late request was dropped without
    // effect.
    EXPECT_EQ(link->count(control::BSideConnectReport), 0u);
    EXPECT_EQ(service.count(), 0u);
}

// Session 11 is fully joined, while session 12 has only its A-side when the Center is lost.
TEST_F(ProviderTest, CenterLossDropsUnjoinedPairsAndKeepsJoinedOnes) {
    RelayPort relay;
    auto [relayEnd, serviceEnd] = joinedSession(relay, 11, 0);
    ASSERT_TRUE(relayEnd && serviceEnd);
    sendASideRequest(12, u"echo", relay);
    LoopbackPeer* waitingEnd = relay.waitForPeer(1);
    ASSERT_TRUE(waitingEnd);
    EXPECT_EQ(waitReport(control::ASideConnectReport, 1).result, 1);

    // Closing the Center's end of the link is how the agent loses the Center.
    link->Close();
    EXPECT_TRUE(waitingEnd->waitPeerClosed());
    // The control manager returns to Idle; the joined pair survives, but the unjoined relay
    // connection is closed.
    ASSERT_EQ(control->getState(), ControlState::Idle);
    ASSERT_EQ(publicServices->connectPairs().size(), 1u);
    EXPECT_EQ(publicServices->connectPairs()[0]->sessionID(), 11);
    serviceEnd->sendBytes("after the Center left");
    // 21 is the length of "after the Center left", so data still flows through the surviving pair.
    EXPECT_TRUE(relayEnd->waitReceived(21));
    EXPECT_FALSE(relayEnd->peerClosed());
}

}  // namespace
}  // namespace servicetest
