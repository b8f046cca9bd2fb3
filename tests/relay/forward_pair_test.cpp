// The consumer pair: the relay connection, the start, and Center messages that arrive
// in a state where they must change nothing.
#include "relay/ForwardPair.h"

#include <gtest/gtest.h>

#include "RelayOwners.h"
#include "RelayTestKit.h"

using namespace relaytest;

namespace {

class ForwardPairTest : public RelayTest {
protected:
    ConsumerOwner owner;
    TestServer relay;
    std::vector<std::unique_ptr<TestPeer>> locals;

    // A local program connects; the owner makes a request for it.
    TestPeer& connectLocal(int expectedReqID) {
        locals.push_back(std::make_unique<TestPeer>());
        TestPeer& local = *locals.back();
        EXPECT_TRUE(local.Create());
        local.Connect("127.0.0.1", owner.port());
        EXPECT_TRUE(waitFor([&] { return owner.pair(expectedReqID) != nullptr && local.connectCode == 0; }));
        return local;
    }
    // The relay connection of request reqID, made.
    void connectRelay(int reqID, int sessionID) {
        std::size_t relays = relay.peers.size();
        owner.pair(reqID)->connectRelay("127.0.0.1", relay.port(), sessionID);
        ASSERT_TRUE(waitFor([&] { return owner.pair(reqID)->pairState() == ForwardPairState::RelayConnected && relay.peers.size() > relays; }));
    }
};

TEST(ForwardPairStateTextTest, EveryStateHasItsSessionListText) {
    const std::pair<std::int32_t, std::u16string> cases[] = {
        {0, u"初期状態"}, {1, u"B-Side指示待ち"}, {2, u"B-Side接続待ち"}, {3, u"Start待ち"}, {4, u"接続"},
        {5, u"未定義"},   {-1, u"未定義"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(forwardPairStateText(static_cast<ForwardPairState>(value)), text) << value;
}

TEST_F(ForwardPairTest, ARelayConnectionThatFailsIsReportedAsForwardError) {
    struct Case {
        const char* name;
        int port;
        bool atOnce;
        const char* event;
    } cases[] = {
        {"refused", freePort(), false, "error B-SIDE req1 #11 in 2 10061"},
        // Beyond 16 bits: would reach the relay if it were cut.
        {"port out of range", 65536 + relay.port(), true, "error B-SIDE req2 #12 in 2 10049"},
    };
    int reqID = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectLocal(++reqID);
        owner.pair(reqID)->connectRelay("127.0.0.1", c.port, 10 + reqID);
        if (c.atOnce) {
            EXPECT_EQ(owner.events.back(), c.event);
        } else {
            EXPECT_EQ(owner.pair(reqID)->pairState(), ForwardPairState::RelayConnecting);
            ASSERT_TRUE(waitFor([&] { return owner.saw(c.event); }));
        }
        EXPECT_EQ(owner.pair(reqID), nullptr);
        // The waiting local connection is the controller's to clear (the next request
        // is only announced after an accept).
        ASSERT_TRUE(owner.acceptAndClose());
        ASSERT_TRUE(waitFor([&] { return locals.back()->eof; }));
    }
    EXPECT_TRUE(relay.peers.empty());
    EXPECT_FALSE(owner.acceptAndClose()) << "nothing waits any more";
}

TEST_F(ForwardPairTest, AStartWithResultZeroAcceptsAndClosesTheWaitingConnection) {
    TestPeer& local = connectLocal(1);
    connectRelay(1, 21);
    CForwardPair::startTrans(owner, 1, 0);
    EXPECT_TRUE(owner.list.empty());
    EXPECT_EQ(owner.changes, 1);
    ASSERT_TRUE(waitFor([&] { return local.eof && relay.peer().eof; }));
    EXPECT_TRUE(local.received.empty());

    CForwardPair::startTrans(owner, 1, 1);   // no pair with that request any more
    EXPECT_EQ(owner.changes, 1);
}

TEST_F(ForwardPairTest, AStartedSessionCarriesBytesAndRepeatedCenterMessagesChangeNothing) {
    TestPeer& first = connectLocal(1);
    connectRelay(1, 31);
    CForwardPair* pair = owner.pair(1);

    // A second relay instruction while the relay is connected.
    pair->connectRelay("127.0.0.1", freePort(), 99);
    ASSERT_EQ(owner.pair(1), pair);
    EXPECT_EQ(pair->pairState(), ForwardPairState::RelayConnected);
    EXPECT_EQ(pair->sessionID(), 31);

    relay.peer().send("sent before the start");
    CForwardPair::startTrans(owner, 1, 1);
    EXPECT_EQ(pair->pairState(), ForwardPairState::Transferring);
    EXPECT_EQ(owner.changes, 1);
    ASSERT_TRUE(waitFor([&] { return first.received == "sent before the start"; }));
    first.send("from the local program");
    ASSERT_TRUE(waitFor([&] { return relay.peer().received == "from the local program"; }));

    // A second local program waits behind the live session with its own request.
    TestPeer& second = connectLocal(2);
    CTcpSockStream* liveASide = pair->aSide();
    for (int result : {1, 0}) {
        CForwardPair::startTrans(owner, 1, result);
        ASSERT_EQ(owner.pair(1), pair) << result;
        EXPECT_EQ(pair->pairState(), ForwardPairState::Transferring);
        EXPECT_EQ(pair->aSide(), liveASide);
    }
    pair->connectRelay("127.0.0.1", freePort(), 98);
    ASSERT_EQ(owner.pair(1), pair);
    EXPECT_EQ(pair->pairState(), ForwardPairState::Transferring);
    EXPECT_EQ(pair->sessionID(), 31);
    EXPECT_EQ(owner.changes, 1);

    first.send(" again");
    relay.peer().send(" and back");
    ASSERT_TRUE(waitFor([&] {
        return relay.peer().received == "from the local program again" &&
               first.received == "sent before the start and back";
    }));
    EXPECT_EQ(relay.peers.size(), 1u);
    // The second program was never taken off the queue: its own refused start does it.
    CForwardPair::startTrans(owner, 2, 0);
    ASSERT_TRUE(waitFor([&] { return second.eof; }));
    EXPECT_FALSE(first.eof);
    EXPECT_EQ(owner.list.size(), 1u);

    // The local program half-closes: the relay sees its end and the session lives on
    // until the relay has ended its direction too.
    first.ShutDown(CAsyncSocket::SENDS);
    ASSERT_TRUE(waitFor([&] { return relay.peer().eof; }));
    EXPECT_EQ(owner.list.size(), 1u);
    relay.peer().send(" last words", true);
    ASSERT_TRUE(waitFor([&] { return owner.list.empty() && first.eof; }));
    EXPECT_EQ(first.received, "sent before the start and back last words");
    EXPECT_EQ(owner.events.back(), "close B-SIDE req1 #31 in 4");
}

// A start that overtakes the relay connection: the session stays transferring when the
// connection completes, and the controller still hears of it.
TEST_F(ForwardPairTest, ARelayConnectionCompletingAfterAnEarlyStartLeavesTheSessionTransferring) {
    TestPeer& local = connectLocal(1);
    owner.pair(1)->connectRelay("127.0.0.1", relay.port(), 41);
    ASSERT_EQ(owner.pair(1)->pairState(), ForwardPairState::RelayConnecting);
    CForwardPair::startTrans(owner, 1, 1);
    ASSERT_TRUE(waitFor([&] { return owner.saw("connect B-SIDE req1 #41 in 4"); }));
    EXPECT_EQ(owner.pair(1)->pairState(), ForwardPairState::Transferring);
    ASSERT_TRUE(waitFor([&] { return !relay.peers.empty(); }));
    relay.peer().send("late relay");
    ASSERT_TRUE(waitFor([&] { return local.received == "late relay"; }));
}

}  // namespace
