// Consumer sessions end to end: a local program connects to a connectable service's
// local port, the scripted Center assigns a relay and starts the session, and bytes
// flow between the local program and the relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "ServiceTestKit.h"
#include "platform/Process.h"

namespace servicetest {
namespace {

const std::u16string kProvider = u"provider";
const std::u16string kEcho = u"echo";
// A start period that the tests of its end wait out.
constexpr int kShortStartPeriodMs = 300;

class ConsumerTest : public AgentTest {
protected:
    // One stored service with LOCALPORT 0, listed by the Center: the controller listens
    // on a port the system chose.
    void SetUp() override {
        writeFile("ConnectService.ini", "[SYSTEM]\nCOUNT=2\n" + setupsPerPort +
                                            "[ITEM0]\nNODENAME=provider\nSERVICENAME=echo\nLOCALPORT=0\n"
                                            "[ITEM1]\nNODENAME=provider\nSERVICENAME=other\nLOCALPORT=0\n");
        startAgent();
        registry->addUIListener(&lists);
        link = &connectCenter();
        link->sendServiceList({{kProvider, kEcho}, {kProvider, u"other"}});
        ASSERT_TRUE(waitFor([&] { return registry->controllerCount() == 2; }));
        ASSERT_EQ(controller().listening(), 1);
        localPort = boundPort(*controller().listenStream());
    }
    void TearDown() override { registry->removeUIListener(&lists); }

    const CConnectServiceController& controller(std::size_t i = 0) const { return registry->controller(i); }
    LoopbackPeer& localProgram(int port = 0) {
        programs.push_back(std::make_unique<LoopbackPeer>());
        EXPECT_TRUE(programs.back()->connectTo("127.0.0.1", static_cast<unsigned>(port ? port : localPort)));
        EXPECT_TRUE(programs.back()->waitConnected());
        return *programs.back();
    }
    control::ConnectRequestMsg connectRequest(std::size_t nth) {
        const ReceivedFrame* f = link->waitForFrame(control::ConnectRequest, kWait, nth);
        return f ? control::readConnectRequest(f->data(), f->length) : control::ConnectRequestMsg{};
    }
    // SessionAssign for reqID to the relay; returns the relay's end once the agent has
    // reported the connection.
    LoopbackPeer* assignRelay(RelayPort& relay, int reqID, int sessionID, std::size_t nthReport = 0) {
        sendSessionAssign(*link, reqID, sessionID, kProvider, kEcho, static_cast<int>(relay.port()));
        LoopbackPeer* end = relay.waitForPeer();
        EXPECT_TRUE(link->waitForFrame(control::RelayConnectReport, kWait, nthReport));
        return end;
    }
    std::optional<ForwardPairState> pairState(std::size_t i) {
        if (controller().pairCount() <= i) return std::nullopt;
        return controller().pairAt(i).pairState();
    }

    // A SETUPSPERPORT line for the file, if the test wants one.
    std::string setupsPerPort;
    FramePeer* link = nullptr;
    ListRecorder lists;
    int localPort = 0;
    std::vector<std::unique_ptr<LoopbackPeer>> programs;
};

TEST_F(ConsumerTest, SessionCarriesEightMebibytesEachWayAtOnce) {
    // Relays follow the live control connection, not settings changed since.
    control->setHostAndPort("no-such-host.invalid", 1);
    int sessionChangesBefore = lists.sessionChanges;

    LoopbackPeer& local = localProgram();
    control::ConnectRequestMsg request = connectRequest(0);
    EXPECT_EQ(request.reqID, 1);
    EXPECT_EQ(request.nodeName, u"consumer");
    EXPECT_EQ(request.offerNode, kProvider);
    EXPECT_EQ(request.serviceName, kEcho);
    EXPECT_EQ(pairState(0), ForwardPairState::Requested);

    RelayPort relay;
    LoopbackPeer* relayEnd = assignRelay(relay, 1, 501);
    ASSERT_TRUE(relayEnd);
    EXPECT_EQ(report(*link, control::RelayConnectReport).sessionID, 501);
    EXPECT_EQ(report(*link, control::RelayConnectReport).result, 1);
    EXPECT_EQ(pairState(0), ForwardPairState::RelayConnected);

    // Bytes the relay sends before the start wait; none reach the local program early.
    relayEnd->sendBytes("early bytes|");
    settle(*link);
    EXPECT_EQ(local.received(), "");

    sendTransferStart(*link, 1, kProvider, kEcho, 1);
    ASSERT_TRUE(local.waitReceived(12));
    EXPECT_EQ(local.received(), "early bytes|");
    EXPECT_EQ(pairState(0), ForwardPairState::Transferring);

    const std::size_t size = 8 * 1024 * 1024;
    std::string up = pattern(size, 1), down = pattern(size, 2);
    local.sendBytes(up);
    relayEnd->sendBytes(down);
    ASSERT_TRUE(waitFor([&] { return relayEnd->received().size() == size && local.received().size() == 12 + size; }, 120s));
    EXPECT_EQ(checksum(relayEnd->received()), checksum(up));
    EXPECT_EQ(checksum(local.received().substr(12)), checksum(down));
    // Request, relay instruction, relay connected, start: each shown in the session list.
    EXPECT_GE(lists.sessionChanges - sessionChangesBefore, 4);

    // The local program leaves: the relay reads the end of the stream; the session ends
    // once the relay has ended its direction too.
    local.Close();
    EXPECT_TRUE(relayEnd->waitPeerClosed());
    EXPECT_EQ(relayEnd->closeCode(), 0);
    EXPECT_EQ(controller().pairCount(), 1u);
    relayEnd->ShutDown(CAsyncSocket::SENDS);
    EXPECT_TRUE(waitFor([&] { return controller().pairCount() == 0; }));
}

// Every way a session can end before its start frees its place at the local port (one
// set-up in flight here): the local program sees its connection closed, and the next
// program gets a request.
enum class EarlyEnd { RefusedStart, RelayRefuses, RelayPortOutOfRange, RelayClosesBeforeStart, NoStartInTime };
struct EarlyEndCase {
    const char* name;
    EarlyEnd how;
    std::size_t relayReports;   // RelayConnectReport frames the agent sends
};

void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }

class EarlyEndTest : public ConsumerTest, public ::testing::WithParamInterface<EarlyEndCase> {
protected:
    EarlyEndTest() {
        setupsPerPort = "SETUPSPERPORT=1\n";
        if (GetParam().how == EarlyEnd::NoStartInTime) connectServiceOptions.startPeriodMs = kShortStartPeriodMs;
    }
};

TEST_P(EarlyEndTest, FreesTheLocalPortForTheNextProgram) {
    LoopbackPeer& first = localProgram();
    ASSERT_EQ(connectRequest(0).reqID, 1);
    RelayPort relay;
    switch (GetParam().how) {
        case EarlyEnd::RefusedStart: {
            ASSERT_TRUE(assignRelay(relay, 1, 601));
            sendTransferStart(*link, 1, kProvider, kEcho, 0);
            break;
        }
        case EarlyEnd::RelayRefuses:
        case EarlyEnd::RelayPortOutOfRange: {
            // A port outside 1..65535 fails at once: cut to 16 bits it would reach the relay.
            int port = GetParam().how == EarlyEnd::RelayRefuses ? freePort() : 65536 + static_cast<int>(relay.port());
            sendSessionAssign(*link, 1, 602, kProvider, kEcho, port);
            ASSERT_TRUE(link->waitForFrame(control::RelayConnectReport));
            EXPECT_EQ(report(*link, control::RelayConnectReport).sessionID, 602);
            EXPECT_EQ(report(*link, control::RelayConnectReport).result, 0);
            break;
        }
        case EarlyEnd::RelayClosesBeforeStart: {
            LoopbackPeer* relayEnd = assignRelay(relay, 1, 603);
            ASSERT_TRUE(relayEnd);
            EXPECT_EQ(report(*link, control::RelayConnectReport).result, 1);
            relayEnd->Close();
            break;
        }
        case EarlyEnd::NoStartInTime:
            break;   // the Center never answers
    }
    EXPECT_TRUE(first.waitPeerClosed());
    EXPECT_TRUE(waitFor([&] { return controller().pairCount() == 0; }));

    localProgram();
    EXPECT_EQ(connectRequest(1).reqID, 2);
    EXPECT_EQ(link->count(control::RelayConnectReport), GetParam().relayReports);
}

INSTANTIATE_TEST_SUITE_P(Consumer, EarlyEndTest,
                         ::testing::Values(EarlyEndCase{"RefusedStart", EarlyEnd::RefusedStart, 1},
                                           EarlyEndCase{"RelayRefuses", EarlyEnd::RelayRefuses, 1},
                                           EarlyEndCase{"RelayPortOutOfRange", EarlyEnd::RelayPortOutOfRange, 1},
                                           EarlyEndCase{"RelayClosesBeforeStart", EarlyEnd::RelayClosesBeforeStart, 1},
                                           EarlyEndCase{"NoStartInTime", EarlyEnd::NoStartInTime, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Set-ups in flight per port are bounded; each local program is accepted at once into
// its own session and left unread until its start, so an end before the start closes
// exactly that program's connection and lets the next waiting program in.
class TwoSetupsTest : public ConsumerTest {
protected:
    TwoSetupsTest() { setupsPerPort = "SETUPSPERPORT=2\n"; }
};

TEST_F(TwoSetupsTest, SetUpsInFlightAreBoundedAndEachEndsOnlyItsOwnProgram) {
    LoopbackPeer& first = localProgram();
    LoopbackPeer& second = localProgram();
    ASSERT_EQ(connectRequest(0).reqID, 1);
    ASSERT_EQ(connectRequest(1).reqID, 2);
    // The third waits in the queue, connected, without a request.
    LoopbackPeer& third = localProgram();
    third.sendBytes("third's early bytes|");
    settle(*link);
    EXPECT_EQ(link->count(control::ConnectRequest), 2u);
    ASSERT_EQ(controller().pairCount(), 2u);   // the session list shows both requests
    EXPECT_EQ(pairState(0), ForwardPairState::Requested);
    EXPECT_EQ(pairState(1), ForwardPairState::Requested);

    // The first program leaves before its relay instruction: its session ends at that
    // instruction, answered as a failed relay connection so that the Center lets go of it
    // at once, and the third takes its place.
    first.Close();
    settle(*link);
    EXPECT_EQ(link->count(control::ConnectRequest), 2u);
    sendSessionAssign(*link, 1, 701, kProvider, kEcho, freePort());
    ASSERT_TRUE(link->waitForFrame(control::RelayConnectReport));
    EXPECT_EQ(report(*link, control::RelayConnectReport).sessionID, 701);
    EXPECT_EQ(report(*link, control::RelayConnectReport).result, 0);
    ASSERT_EQ(connectRequest(2).reqID, 3);
    ASSERT_TRUE(waitFor([&] { return controller().pairCount() == 2; }));
    EXPECT_EQ(controller().pairAt(0).reqID(), 2);

    // A refused start closes the second program's connection and no other.
    sendTransferStart(*link, 2, kProvider, kEcho, 0);
    EXPECT_TRUE(second.waitPeerClosed());
    ASSERT_TRUE(waitFor([&] { return controller().pairCount() == 1; }));
    EXPECT_FALSE(third.peerClosed());

    // The third's bytes sent before its start arrive whole once it starts; a repeated start
    // for the transferring session neither accepts into it nor ends it.
    RelayPort relay;
    LoopbackPeer* relayEnd = assignRelay(relay, 3, 703, 1);
    ASSERT_TRUE(relayEnd);
    sendTransferStart(*link, 3, kProvider, kEcho, 1);
    ASSERT_TRUE(relayEnd->waitReceived(20));
    EXPECT_EQ(relayEnd->received(), "third's early bytes|");
    sendTransferStart(*link, 3, kProvider, kEcho, 1);
    relayEnd->sendBytes("to third");
    ASSERT_TRUE(third.waitReceived(8));
    EXPECT_EQ(third.received(), "to third");
    ASSERT_EQ(controller().pairCount(), 1u);
    EXPECT_EQ(pairState(0), ForwardPairState::Transferring);
    EXPECT_EQ(link->count(control::ConnectRequest), 3u);
}

// A burst of local programs: every one completes its connection at once and waits in the
// port's queue while the first requests wait for their starts (a short queue would drop
// the later ones' connection attempts, to be retried seconds later); then each is served
// in turn, its own bytes echoed back through its own session.
TEST_F(ConsumerTest, BurstOfProgramsAllConnectAtOnceAndAreAllServed) {
    process::raiseOpenFileLimit();   // four sockets and up to four pipe ends per session
    constexpr int kBurst = 200;
    for (int i = 0; i < kBurst; ++i) {
        programs.push_back(std::make_unique<LoopbackPeer>());
        ASSERT_TRUE(programs.back()->connectTo("127.0.0.1", static_cast<unsigned>(localPort)));
    }
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(programs.begin(), programs.end(), [](const auto& p) { return p->connected(); });
    })) << "not every program got its connection while nothing was accepted";
    for (int i = 0; i < kBurst; ++i) programs[i]->sendBytes("program " + std::to_string(i) + "|");

    RelayPort relay;
    relay.configure = [](LoopbackPeer& end) { end.setEcho(true); };
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_EQ(connectRequest(i).reqID, i + 1);
        sendSessionAssign(*link, i + 1, 1000 + i, kProvider, kEcho, static_cast<int>(relay.port()));
        ASSERT_TRUE(link->waitForFrame(control::RelayConnectReport, kWait, i));
        sendTransferStart(*link, i + 1, kProvider, kEcho, 1);
    }
    for (int i = 0; i < kBurst; ++i) {
        std::string tag = "program " + std::to_string(i) + "|";
        ASSERT_TRUE(programs[i]->waitReceived(tag.size())) << tag;
        EXPECT_EQ(programs[i]->received(), tag);
        EXPECT_FALSE(programs[i]->peerClosed()) << tag;
    }
    EXPECT_EQ(controller().pairCount(), static_cast<std::size_t>(kBurst));
    for (int i = 0; i < kBurst; ++i) EXPECT_EQ(report(*link, control::RelayConnectReport, i).result, 1);
}

class ShortStartPeriodTest : public ConsumerTest {
protected:
    ShortStartPeriodTest() { connectServiceOptions.startPeriodMs = kShortStartPeriodMs; }
};

TEST_F(ShortStartPeriodTest, EndsOnlySessionsStillWaiting) {
    LoopbackPeer& first = localProgram();
    ASSERT_EQ(connectRequest(0).reqID, 1);
    RelayPort relay;
    LoopbackPeer* relayEnd = assignRelay(relay, 1, 801);
    ASSERT_TRUE(relayEnd);
    sendTransferStart(*link, 1, kProvider, kEcho, 1);

    // The second request is never answered; by the time it has expired, the first
    // session's period has long passed too.
    LoopbackPeer& second = localProgram();
    ASSERT_EQ(connectRequest(1).reqID, 2);
    EXPECT_TRUE(second.waitPeerClosed());
    ASSERT_TRUE(waitFor([&] { return controller().pairCount() == 1; }));
    EXPECT_EQ(pairState(0), ForwardPairState::Transferring);
    first.sendBytes("still here");
    EXPECT_TRUE(relayEnd->waitReceived(10));
}

class CounterNearItsWrapTest : public ConsumerTest {
protected:
    CounterNearItsWrapTest() { connectServiceOptions.firstRequestCounter = 0xFFFFFFFEu; }
};

TEST_F(CounterNearItsWrapTest, RequestNumbersComeFromOneCounterThatSkipsZero) {
    localProgram();
    EXPECT_EQ(connectRequest(0).reqID, -1);   // 4294967295
    localProgram(boundPort(*controller(1).listenStream()));
    control::ConnectRequestMsg other = connectRequest(1);
    EXPECT_EQ(other.reqID, 1);
    EXPECT_EQ(other.serviceName, u"other");
}

TEST_F(ConsumerTest, StoppedControllerClosesEverySessionWithoutAMessage) {
    LoopbackPeer& first = localProgram();
    ASSERT_EQ(connectRequest(0).reqID, 1);
    RelayPort relay;
    LoopbackPeer* relayEnd = assignRelay(relay, 1, 901);
    ASSERT_TRUE(relayEnd);
    sendTransferStart(*link, 1, kProvider, kEcho, 1);
    LoopbackPeer& second = localProgram();
    ASSERT_EQ(connectRequest(1).reqID, 2);
    settle(*link);
    std::size_t framesBefore = link->frames().size();

    // The Center no longer lists the service: its controller stops.
    link->sendServiceList({});
    EXPECT_TRUE(first.waitPeerClosed());
    EXPECT_TRUE(second.waitPeerClosed());
    EXPECT_TRUE(relayEnd->waitPeerClosed());
    EXPECT_EQ(registry->controllerCount(), 0u);
    settle(*link);
    EXPECT_EQ(link->frames().size(), framesBefore + 1);   // only the echo reply
    // Nothing listens on the port any more.
    LoopbackPeer late;
    late.connectTo("127.0.0.1", static_cast<unsigned>(localPort));
    EXPECT_FALSE(late.waitConnected());
}

}  // namespace
}  // namespace servicetest
