// The provider pair: its states, its reports, and the ends of a session before the join.
#include "relay/ConnectPair.h"

#include <gtest/gtest.h>

#include "RelayOwners.h"
#include "RelayTestKit.h"

using namespace relaytest;

namespace {

class ConnectPairTest : public RelayTest {
protected:
    TestServer relay;
    TestServer service;

    // Connects the A-side of the owner's pair to the relay and waits for it.
    void connectA(ProviderOwner& owner, int sessionID) {
        owner.pair->setServicePort(service.port());
        owner.pair->connectASide(sessionID, "127.0.0.1", relay.port());
        ASSERT_TRUE(waitFor([&] { return owner.pair && owner.pair->pairState() == ConnectPairState::ASideConnected && !relay.peers.empty(); }));
    }
};

TEST_F(ConnectPairTest, WalksStatesOneToSixAndReportsAServiceThatDoesNotListenAsBSideErrorInStateFour) {
    ProviderOwner owner;
    EXPECT_EQ(owner.pair->pairState(), ConnectPairState::Created);
    owner.pair->setServicePort(service.port());
    owner.pair->connectASide(7, "127.0.0.1", relay.port());
    EXPECT_EQ(owner.pair->pairState(), ConnectPairState::ASideConnecting);
    ASSERT_TRUE(waitFor([&] { return owner.saw("connect A-SIDE #7 in 3"); }));

    owner.pair->connectBSide();
    EXPECT_EQ(owner.pair->pairState(), ConnectPairState::BSideConnecting);
    ASSERT_TRUE(waitFor([&] { return owner.saw("connect B-SIDE #7 in 5"); }));
    EXPECT_EQ(owner.pair->pairState(), ConnectPairState::Transferring);
    EXPECT_EQ(owner.pair->aSide().pairSocket(), &owner.pair->bSide());
    EXPECT_EQ(owner.pair->bSide().pairSocket(), &owner.pair->aSide());
    EXPECT_EQ(owner.pair->aSide().streamState(), StreamState::Transferring);
    EXPECT_EQ(owner.pair->bSide().streamState(), StreamState::Transferring);

    ProviderOwner refused;
    connectA(refused, 8);
    refused.pair->setServicePort(freePort());
    refused.pair->connectBSide();
    ASSERT_TRUE(waitFor([&] { return refused.ended(); }));
    EXPECT_EQ(refused.events.back(), "error B-SIDE #8 in 4 10061");
}

TEST_F(ConnectPairTest, AConnectReportInAnUnexpectedStateChangesNoStateButIsStillPassedOn) {
    ProviderOwner owner;
    owner.autoJoin = false;
    owner.pair->connectASide(3, "127.0.0.1", relay.port());
    owner.pair->notifyOnConnect(1, "B-SIDE");   // while the A-side connects
    EXPECT_EQ(owner.pair->pairState(), ConnectPairState::ASideConnecting);
    EXPECT_EQ(owner.events.back(), "connect B-SIDE #3 in 2");

    ASSERT_TRUE(waitFor([&] { return owner.pair->pairState() == ConnectPairState::ASideConnected; }));
    struct Case {
        const char* kind;
    } cases[] = {{"A-SIDE"}, {"B-SIDE"}, {"a-side"}};
    for (const Case& c : cases) {
        owner.pair->notifyOnConnect(0, c.kind);
        EXPECT_EQ(owner.pair->pairState(), ConnectPairState::ASideConnected) << c.kind;
        EXPECT_EQ(owner.events.back(), std::string("connect ") + c.kind + " #3 in 3");
    }
}

TEST_F(ConnectPairTest, APortOutsideTheTcpRangeFailsAtOnceAndIsNeverCutTo16Bits) {
    // 65536 + a listening port would reach that port if it were cut to 16 bits.
    const int wraps = 65536 + relay.port();
    for (int port : {0, -1, 65536, wraps}) {
        ProviderOwner a;
        a.pair->connectASide(4, "127.0.0.1", port);
        EXPECT_TRUE(a.ended()) << port;
        EXPECT_EQ(a.events, std::vector<std::string>{"error A-SIDE #4 in 2 10049"}) << port;
    }
    for (int port : {0, 65536 + service.port()}) {
        ProviderOwner b;
        connectA(b, 5);
        b.pair->setServicePort(port);
        b.pair->connectBSide();
        EXPECT_TRUE(b.ended()) << port;
        EXPECT_EQ(b.events.back(), "error B-SIDE #5 in 4 10049") << port;
    }
}

TEST_F(ConnectPairTest, ARepeatedBSideRequestLeavesTheLiveBSideAlone) {
    ProviderOwner owner;
    connectA(owner, 6);
    owner.pair->connectBSide();
    ASSERT_TRUE(waitFor([&] { return owner.pair->pairState() == ConnectPairState::Transferring && !service.peers.empty(); }));
    owner.pair->connectBSide();
    EXPECT_EQ(owner.pair->pairState(), ConnectPairState::Transferring);
    relay.peer().send("still joined");
    ASSERT_TRUE(waitFor([&] { return service.peer().received == "still joined"; }));
    EXPECT_EQ(owner.events.size(), 2u);
}

// A relay connection that ends before the join ends the session once nothing of it is
// left unread; bytes it sent before that wait for the join and are delivered.
TEST_F(ConnectPairTest, ARelayThatClosesBeforeTheJoinEndsTheSession) {
    ProviderOwner owner;
    connectA(owner, 9);
    relay.peer().ShutDown(CAsyncSocket::SENDS);
    ASSERT_TRUE(waitFor([&] { return owner.ended(); }));
    EXPECT_EQ(owner.events.back(), "close A-SIDE #9 in 3");
}

TEST_F(ConnectPairTest, BytesARelaySentBeforeClosingWaitForTheJoinAndArrive) {
    DiagCapture lines;
    ProviderOwner owner;
    connectA(owner, 10);
    relay.peer().send("early bytes", true);
    // Offered, held back and offered again while the close is already in: no report.
    ASSERT_TRUE(waitFor([&] { return lines.countPrefix("Error:CTcpSockStream::OnReceive() NOT PairSocket\n") >= 3; }));
    EXPECT_FALSE(owner.ended());

    owner.pair->connectBSide();
    // The relay's end reaches the service as a half-close; the session lives on until the
    // service has ended its direction too.
    ASSERT_TRUE(waitFor([&] { return !service.peers.empty() && service.peer().eof; }));
    EXPECT_EQ(service.peer().received, "early bytes");
    EXPECT_FALSE(owner.ended());
    service.peer().send("late answer", true);
    ASSERT_TRUE(waitFor([&] { return owner.ended(); }));
    EXPECT_EQ(owner.events.back(), "close B-SIDE #10 in 6");
    ASSERT_TRUE(waitFor([&] { return relay.peer().eof; }));
    EXPECT_EQ(relay.peer().received, "late answer");
}

}  // namespace
