// Bytes through a joined pair: both ways at once, flow control, and the end of a session
// while bytes are still on their way. The pair under test is a provider pair between a
// loopback "relay" and a loopback "service". Each test runs for both kinds of send
// buffer: a pipe the bytes are spliced through (used while SIGPIPE is ignored, as in the
// agent) and a ring they are copied through.
#include <gtest/gtest.h>

#include <csignal>

#include "RelayOwners.h"
#include "RelayTestKit.h"

using namespace relaytest;

namespace {

enum class BufferPath { Copy, Splice };

class RelayTransferTest : public RelayTest, public ::testing::WithParamInterface<BufferPath> {
protected:
    void SetUp() override { previous_ = std::signal(SIGPIPE, splice() ? SIG_IGN : SIG_DFL); }
    void TearDown() override { std::signal(SIGPIPE, previous_); }
    static bool splice() { return GetParam() == BufferPath::Splice; }
    void expectPath(ProviderOwner& owner) {
        EXPECT_EQ(owner.pair->aSide().splicing(), splice());
        EXPECT_EQ(owner.pair->bSide().splicing(), splice());
    }

    // Brings the owner's pair to both sides connected; joined unless the owner says not.
    void open(ProviderOwner& owner, TestServer& relay, TestServer& service, int sessionID) {
        std::size_t relays = relay.peers.size();
        std::size_t services = service.peers.size();
        owner.pair->setServicePort(service.port());
        owner.pair->connectASide(sessionID, "127.0.0.1", relay.port());
        ASSERT_TRUE(waitFor([&] { return owner.pair->pairState() == 3 && relay.peers.size() > relays; }));
        owner.pair->connectBSide();
        ASSERT_TRUE(waitFor([&] { return owner.pair->pairState() >= 5 && service.peers.size() > services; }));
    }

private:
    void (*previous_)(int) = SIG_DFL;
};

TEST_P(RelayTransferTest, CopiesEightMiBEachWayAtOnceIncludingBytesSentBeforeTheJoin) {
    DiagCapture lines;
    TestServer relay, service;
    ProviderOwner owner;
    owner.autoJoin = false;
    open(owner, relay, service, 1);
    const std::string up = pattern(8 * kMiB, 1), down = pattern(8 * kMiB, 2);
    relay.peer().send(down);
    service.peer().send(up);

    // Both streams are offered bytes and keep them in their sockets until the join.
    ASSERT_TRUE(waitFor([&] { return lines.countPrefix("Error:CTcpSockStream::OnReceive() NOT PairSocket\n") >= 4; }));
    EXPECT_TRUE(relay.peer().received.empty());
    EXPECT_TRUE(service.peer().received.empty());

    owner.pair->join();
    expectPath(owner);
    // A stream that copies says why, once.
    for (const char* kind : {"A-SIDE", "B-SIDE"}) {
        EXPECT_EQ(lines.countPrefix(std::string("CTcpSockStream::join() ") + kind +
                                    ": copying, not splicing: SIGPIPE is not ignored\n"),
                  splice() ? 0 : 1);
    }
    ASSERT_TRUE(waitFor([&] {
        return relay.peer().received.size() == up.size() && service.peer().received.size() == down.size();
    }, 60s));
    EXPECT_EQ(checksum(relay.peer().received), checksum(up));
    EXPECT_EQ(checksum(service.peer().received), checksum(down));
    EXPECT_EQ(owner.events.size(), 2u) << "no close or error during the transfer";
}

TEST_P(RelayTransferTest, AReaderThatStallsHoldsAtMostOneBufferAndStallsOnlyItsOwnPair) {
    TestServer relay1, service1;
    service1.startPaused = true;
    ProviderOwner stalled;
    open(stalled, relay1, service1, 1);
    expectPath(stalled);
    const std::string blocked = pattern(8 * kMiB, 3);
    relay1.peer().send(blocked);

    CTcpSockStream& held = stalled.pair->bSide();
    int most = 0;
    auto watch = [&] {
        most = std::max(most, held.sendLength());
        return true;
    };
    ASSERT_TRUE(waitFor([&] { return watch() && held.sendLength() == kBufferBytes; }));

    // Meanwhile a second pair moves 8 MiB each way.
    TestServer relay2, service2;
    ProviderOwner other;
    open(other, relay2, service2, 2);
    const std::string up = pattern(8 * kMiB, 4), down = pattern(8 * kMiB, 5);
    relay2.peer().send(down);
    service2.peer().send(up);
    ASSERT_TRUE(waitFor([&] {
        watch();
        return relay2.peer().received.size() == up.size() && service2.peer().received.size() == down.size();
    }, 60s));
    EXPECT_EQ(checksum(relay2.peer().received), checksum(up));
    EXPECT_EQ(checksum(service2.peer().received), checksum(down));
    EXPECT_EQ(most, kBufferBytes);
    EXPECT_EQ(held.sendLength(), kBufferBytes);
    EXPECT_TRUE(service1.peer().received.empty());

    service1.peer().resume();
    ASSERT_TRUE(waitFor([&] { return watch() && service1.peer().received.size() == blocked.size(); }, 60s));
    EXPECT_EQ(checksum(service1.peer().received), checksum(blocked));
    EXPECT_EQ(most, kBufferBytes);
    EXPECT_FALSE(stalled.ended());
}

// A peer ends while what it sent still waits in the partner's buffer: the end is passed
// on as a half-close once those bytes are out, and the other direction keeps flowing.
// The pair ends once both directions have ended, so with bytes waiting both ways it ends
// only when both buffers are empty.
TEST_P(RelayTransferTest, AnEndedPeersBytesAreAllDeliveredBeforeItsEndIsPassedOn) {
    struct Case {
        const char* name;
        bool serviceSendsToo;
    } cases[] = {{"the relay closes", false}, {"both close", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagCapture lines;
        // Small socket buffers on the way out, so the bytes wait in the pair's buffers.
        TestServer relay(4096), service(4096);
        ProviderOwner owner;
        open(owner, relay, service, 1);
        expectPath(owner);
        setSendBuffer(owner.pair->aSide(), 4096);
        setSendBuffer(owner.pair->bSide(), 4096);

        const std::size_t size = 256 * 1024, unreadTail = 100 * 1024;
        const std::string down = pattern(size, 6), up = pattern(size, 7);
        CTcpSockStream& a = owner.pair->aSide();
        CTcpSockStream& b = owner.pair->bSide();
        service.peer().pauseAt(size - unreadTail);
        relay.peer().pauseAt(size - unreadTail);
        relay.peer().send(down, true);
        if (c.serviceSendsToo) service.peer().send(up, true);

        ASSERT_TRUE(waitFor([&] {
            return owner.ended() || (a.closePending() == 1 && (!c.serviceSendsToo || b.closePending() == 1));
        }));
        ASSERT_FALSE(owner.ended()) << owner.events.back();
        EXPECT_GT(b.sendLength(), 0);
        if (c.serviceSendsToo) {
            EXPECT_GT(a.sendLength(), 0);
        }
        EXPECT_GE(lines.countPrefix("■■■■■CTcpSockStream::OnClose() SendRemain="), 1);

        service.peer().resume();
        relay.peer().resume();
        ASSERT_TRUE(waitFor([&] { return service.peer().eof; }));
        EXPECT_EQ(checksum(service.peer().received), checksum(down));
        if (!c.serviceSendsToo) {
            // Half-closed: the service still answers after the end of its input.
            EXPECT_FALSE(owner.ended());
            service.peer().send(up, true);
        }
        ASSERT_TRUE(waitFor([&] { return owner.ended() && relay.peer().eof; }));
        EXPECT_EQ(checksum(relay.peer().received), checksum(up));
        EXPECT_EQ(owner.events.back().rfind("close ", 0), 0u) << owner.events.back();
        EXPECT_GE(lines.countPrefix("☆☆☆☆CTcpSockStream::OnSend() Close Pendig End \n"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, RelayTransferTest, ::testing::Values(BufferPath::Copy, BufferPath::Splice),
                         [](const auto& info) { return info.param == BufferPath::Splice ? "Splice" : "Copy"; });

}  // namespace
