/*
 * Tests CControlConManager against a ScriptedCenter on loopback, covering registration, socket
 * options, dispatch of each message type, short frames, refusal, disconnects, failed attempts,
 * queue overflow both ways, settings kept per connection, teardown and the settings file. The
 * ManagerTest fixture writes the settings before the first getInstance, so each test's manager
 * reads a fresh file. Listener callbacks, entry-point recorders and status messages all append to
 * one ordered log, so tests check the order of calls as well as what was called. Received frames
 * are dispatched only when the fixture's window gets the arrival message. TearDown destroys both
 * singletons so the next test starts anew.
 */
#include "control/ControlConManager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "control/MsgLogManager.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "support/DiagCapture.h"
#include "support/EntryPointRecorders.h"
#include "support/ScriptedCenter.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

// Status texts the manager reports for a connection, a disconnection, a duplicate node name and a
// failed connect; tests compare them exactly through status().
constexpr char16_t kConnected[] = u"Centerに接続しました";
constexpr char16_t kDisconnected[] = u"Centerと切断しました";
constexpr char16_t kDuplicate[] = u"ノード名称が重複していますノード名称を確認してください.";
constexpr char16_t kCannotConnect[] = u"接続できません接続先を確認してください";

// Prefixes status texts so they cannot be mistaken for entry-point or state entries in the shared
// log.
std::string status(const std::u16string& text) { return "status:" + text::toUtf8(text); }

// Everything the manager tells the outside world, in one ordered log: entry points,
// state changes seen by the listener and status messages.
class ManagerTest : public ::testing::Test, public CControlConUIListener, public CMsgLogManagerListener {
protected:
    // Fresh program directory per test; SetUp points the settings there, so no test sees another's
    // settings file.
    TempDir dir;
    std::unique_ptr<EventLoop> loop = EventLoop::create();
    ScriptedCenter center;
    std::vector<std::string> log;
    // Both recorders append to the same log as the listener callbacks, which is what lets tests
    // check order across them.
    ConnectServicesRecorder registry{log};
    PublicServicesRecorder publicServices{log};
    // Stands in for the Center connection panel's window.
    Window window{[](unsigned msg, std::uintptr_t, std::intptr_t) {
        // Only the arrival message triggers dispatch; instanceIfAlive returns null during and
        // after teardown, as the destruction test checks, so a late message dispatches nothing.
        if (msg != CTcpControlStream::kArrivalMessage) return;
        if (CControlConManager* m = CControlConManager::instanceIfAlive()) m->dispatchReceived();
    }};
    // Owned by the singleton, not the fixture; the destruction test nulls it and gets a new one.
    CControlConManager* manager = nullptr;

    // The settings file must be written before getInstance, because the manager reads its node
    // name, host and port when it is created.
    void SetUp() override {
        settings::setProgramDirectory(dir.path());
        std::string ini = settings::pathOf(CControlConManager::kIniFileName);
        profile::writeString(ini, "SYSTEM", "NODENAME", "Tester");
        profile::writeString(ini, "SYSTEM", "HOSTNAME", "127.0.0.1");
        profile::writeString(ini, "SYSTEM", "PORT", std::to_string(center.port()));
        // Routes status messages into the log through notifyOnMessage.
        CMsgLogManager::getInstance()->setListener(this);
        manager = CControlConManager::getInstance();
        manager->setEntryPoints(&registry, &publicServices);
        manager->setUIListener(this);
    }

    // Destroying the singleton lets the next test's getInstance build a manager that reads that
    // test's settings.
    void TearDown() override {
        CControlConManager::destroyInstance();
        CMsgLogManager::destroy();
    }

    // States are logged as integers: 0 is Idle, 1 Connecting, 2 Connected, as the tests below pair
    // them.
    void notifyOnStateChange() override { log.push_back("state:" + std::to_string(static_cast<int>(manager->getState()))); }
    void notifyOnMessage(std::u16string text) override { log.push_back(status(text)); }

    // Runs the event loop until the condition holds; false after 10 s, so a stuck test fails
    // instead of hanging.
    bool until(const std::function<bool()>& cond) { return loop->runUntil(cond, 10s); }

    // Connects, waits for the registration and accepts it; returns the Center's end.
    FramePeer* connectAndRegister() {
        // The count before connecting makes acceptRegistration wait for this connection, not one
        // from an earlier attempt.
        std::size_t index = center.count();
        // Without the arrival window the fixture's callback never runs and received frames stay
        // undispatched.
        manager->setArrivalWindow(window.handle());
        manager->connectPeer();
        return center.acceptRegistration(index);
    }

    // Sends an echo request as a marker and waits for its reply: every frame the Center
    // sent before it has been dispatched, and every answer to them has arrived.
    void roundTrip(FramePeer* agent) {
        // Taking the count first makes the wait skip replies already received, so it waits for
        // this echo's reply.
        std::size_t replies = agent->count(control::EchoReply);
        agent->sendEchoRequest({});
        ASSERT_NE(agent->waitForFrame(control::EchoReply, 10s, replies), nullptr);
    }
};

TEST_F(ManagerTest, RegistersRightAfterConnectingWithTheOfferedServices) {
    // The offered services are read when the registration is built.
    publicServices.offered = {u"web", u"ssh"};
    manager->setArrivalWindow(window.handle());
    manager->connectPeer();
    EXPECT_EQ(manager->getState(), ControlState::Connecting);
    // connectPeer reports Connecting synchronously, before the loop has run.
    EXPECT_EQ(log, std::vector<std::string>{"state:1"});
    FramePeer* agent = center.waitForAgent();
    ASSERT_NE(agent, nullptr);
    const ReceivedFrame* entry = agent->waitForFrame(control::NodeEntryRequest);
    ASSERT_NE(entry, nullptr);
    // Registration is sent as soon as the connection opens, before the Center says anything.
    EXPECT_EQ(agent->frames().size(), 1u);   // the first frame on the connection
    EXPECT_EQ(entry->length, 762u);
    EXPECT_EQ(entry->sequenceNo, 0);
    control::NodeEntryRequestMsg msg = control::readNodeEntryRequest(entry->data(), entry->length);
    EXPECT_EQ(msg.nodeName, u"Tester");
    EXPECT_EQ(msg.services, (std::vector<std::u16string>{u"web", u"ssh"}));
    // Connected and its status come before the Center has answered the registration.
    EXPECT_EQ(log, (std::vector<std::string>{"state:1", "state:2", status(kConnected)}));

    // An accepted result changes nothing; the round trip proves it was dispatched before the
    // checks.
    agent->sendNodeEntryResult(1);   // accepted: nothing changes
    roundTrip(agent);
    EXPECT_EQ(manager->getState(), ControlState::Connected);
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(ManagerTest, TheControlSocketUsesKeepAlive) {
    manager->connectPeer();
    ASSERT_NE(manager->stream(), nullptr);
    // value starts at -1, so a failed getsockopt shows up as -1 rather than a stale value.
    int fd = manager->stream()->fd();
    auto option = [&](int level, int name) {
        int value = -1;
        socklen_t len = sizeof value;
        ::getsockopt(fd, level, name, &value, &len);
        return value;
    };
    // With these values an unanswering Center is given up after about 60 + 5 × 10 = 110 seconds of
    // silence.
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 5);
}

TEST_F(ManagerTest, DispatchesEachMessageTypeToItsHandler) {
    FramePeer* agent = connectAndRegister();
    ASSERT_NE(agent, nullptr);
    // Clears the registration entries so only dispatch results are compared.
    log.clear();

    agent->sendServiceList({{u"nodeA", u"web"}, {u"nodeB", u"ssh"}});
    agent->send(control::buildTransferStart, control::TransferStartMsg{5, u"nodeA", u"web", 1});
    agent->send(control::buildSessionAssign, control::SessionAssignMsg{6, 60, u"nodeB", u"ssh", 40001});
    agent->send(control::buildASideRequest, control::ASideRequestMsg{61, u"web", 40002, u"extra"});
    agent->send(control::buildBSideRequest, control::BSideRequestMsg{61});
    // Types 6, 19 and 99 have no handler: they produce neither a log entry nor an answer, as
    // checked below.
    for (std::int32_t ignored : {6, 19, 99}) {
        auto f = rawFrame(ignored, 20, 4, 4, 0x01);
        agent->sendBytes(f.data(), f.size());
    }
    // Answered with a ServiceListRequest, the second frame in the list checked below.
    agent->send(control::buildServiceListChanged);
    std::vector<std::uint8_t> body(100);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    // A patterned 100-byte body lets the reply be compared byte by byte; it is sent last, so its
    // reply marks the end of dispatch.
    agent->sendEchoRequest(body);

    const ReceivedFrame* reply = agent->waitForFrame(control::EchoReply);
    ASSERT_NE(reply, nullptr);
    // 120 is the 20-byte header plus the 100-byte body echoed back.
    EXPECT_EQ(reply->length, 120u);
    auto echoed = control::readEchoBody(reply->data(), reply->length);
    EXPECT_EQ(std::vector<std::uint8_t>(echoed.begin(), echoed.end()), body);

    // Answers in order: one ServiceListRequest, then the reply; nothing else.
    std::vector<std::int32_t> types;
    for (const auto& f : agent->frames()) types.push_back(f.type);
    EXPECT_EQ(types, (std::vector<std::int32_t>{control::NodeEntryRequest, control::ServiceListRequest,
                                                control::EchoReply}));

    // BSideRequest adds no log name and is seen only in bSides; the echo and ServiceListChanged
    // are answered on the wire without an entry point.
    EXPECT_EQ(log, (std::vector<std::string>{"mergeServiceList", "dispatchStartTrans", "dispatchConnectRelay",
                                             "openPair"}));
    ASSERT_EQ(registry.lists.size(), 1u);
    EXPECT_EQ(registry.lists[0], (std::vector<ServiceListEntry>{{u"nodeA", u"web"}, {u"nodeB", u"ssh"}}));
    ASSERT_EQ(registry.starts.size(), 1u);
    EXPECT_EQ(registry.starts[0].reqID, 5);
    EXPECT_EQ(registry.starts[0].result, 1);
    EXPECT_EQ(registry.starts[0].nodeName, u"nodeA");
    EXPECT_EQ(registry.starts[0].serviceName, u"web");
    ASSERT_EQ(registry.relays.size(), 1u);
    EXPECT_EQ(registry.relays[0].reqID, 6);
    EXPECT_EQ(registry.relays[0].sessionID, 60);
    EXPECT_EQ(registry.relays[0].relayPort, 40001);
    EXPECT_EQ(registry.relays[0].nodeName, u"nodeB");
    EXPECT_EQ(registry.relays[0].serviceName, u"ssh");
    ASSERT_EQ(publicServices.pairs.size(), 1u);
    EXPECT_EQ(publicServices.pairs[0].sessionID, 61);
    EXPECT_EQ(publicServices.pairs[0].serviceName, u"web");
    // The host is the manager's connection host from the settings, not a field of the frame.
    EXPECT_EQ(publicServices.pairs[0].host, "127.0.0.1");
    EXPECT_EQ(publicServices.pairs[0].relayPort, 40002);
    EXPECT_EQ(publicServices.bSides, std::vector<std::int32_t>{61});
}

// Frames that say less than their fields: only what a frame holds is read, even when
// the queue slot it lands in still holds an older, longer frame.
TEST_F(ManagerTest, ShortFramesYieldOnlyWhatTheyHold) {
    FramePeer* agent = connectAndRegister();
    ASSERT_NE(agent, nullptr);
    // Leave a non-zero frame in every queue slot first.
    for (int i = 0; i < CControlQueue::kSlotCount; ++i) {
        auto filler = rawFrame(99, 20, 280, 280, 0x41);
        agent->sendBytes(filler.data(), filler.size());
    }
    roundTrip(agent);

    std::vector<std::uint8_t> buf(frame::kMaxFrame);
    std::size_t written = 0;
    std::size_t n = control::buildServiceList(
        buf.data(), control::ServiceListMsg{{{u"n1", u"s1"}, {u"n2", u"s2"}}}, written);
    // Offset 20, just after the header, holds the entry count; 1000 is announced but two entries
    // are held, and only those two are read.
    frame::writeI32(buf.data() + 20, 1000);   // announces far more than the frame holds
    agent->sendBytes(buf.data(), n);
    // Counts of 0 and -1 must each give an empty list, not a read past the frame.
    for (std::int32_t count : {0, -1}) {
        n = control::buildServiceList(buf.data(), control::ServiceListMsg{{{u"n1", u"s1"}}}, written);
        frame::writeI32(buf.data() + 20, count);
        agent->sendBytes(buf.data(), n);
    }
    // SessionAssign cut after the session number: names and port lie beyond its end.
    n = control::buildSessionAssign(buf.data(), control::SessionAssignMsg{7, 70, u"node", u"svc", 40003});
    // A body size of 72 ends the frame at byte 92, after the session number, so the names read
    // empty and the port 0.
    frame::writeI32(buf.data() + frame::kOffBodySize, 92 - 20);
    agent->sendBytes(buf.data(), 92);
    roundTrip(agent);

    ASSERT_EQ(registry.lists.size(), 3u);
    EXPECT_EQ(registry.lists[0], (std::vector<ServiceListEntry>{{u"n1", u"s1"}, {u"n2", u"s2"}}));
    EXPECT_TRUE(registry.lists[1].empty());
    EXPECT_TRUE(registry.lists[2].empty());
    ASSERT_EQ(registry.relays.size(), 1u);
    EXPECT_EQ(registry.relays[0].reqID, 7);
    EXPECT_EQ(registry.relays[0].sessionID, 70);
    EXPECT_EQ(registry.relays[0].relayPort, 0);
    EXPECT_EQ(registry.relays[0].nodeName, u"");
    EXPECT_EQ(registry.relays[0].serviceName, u"");
    EXPECT_EQ(manager->getState(), ControlState::Connected);
}

TEST_F(ManagerTest, ARefusedNodeNameEndsTheConnectionWithoutTheDisconnectMessage) {
    // Both 0 and 2 are refusals of the node name.
    for (std::int32_t result : {0, 2}) {
        SCOPED_TRACE(result);
        std::size_t index = center.count();
        manager->setArrivalWindow(window.handle());
        manager->connectPeer();
        FramePeer* agent = center.waitForAgent(index);
        ASSERT_NE(agent, nullptr);
        ASSERT_NE(agent->waitForFrame(control::NodeEntryRequest), nullptr);
        log.clear();
        agent->sendNodeEntryResult(result);
        // Frames behind the refusal go with the connection.
        agent->send(control::buildBSideRequest, control::BSideRequestMsg{9});
        ASSERT_TRUE(agent->waitPeerClosed());
        // Duplicate-name status, then the registry, then Idle; the disconnected status that a
        // Center close brings never appears.
        EXPECT_EQ(log, (std::vector<std::string>{status(kDuplicate), "onCenterDisconnect", "state:0"}));
        EXPECT_EQ(manager->getState(), ControlState::Idle);
        EXPECT_EQ(manager->stream(), nullptr);
        EXPECT_TRUE(publicServices.bSides.empty());
    }
}

TEST_F(ManagerTest, TheCenterClosingTellsTheServiceSideThenTheListenerThenTheOperator) {
    FramePeer* agent = connectAndRegister();
    ASSERT_NE(agent, nullptr);
    roundTrip(agent);
    log.clear();
    agent->Close();
    ASSERT_TRUE(until([&] { return manager->getState() == ControlState::Idle; }));
    // Registry first, then unjoined pairs dropped, then the state change, then the operator's
    // status.
    EXPECT_EQ(log, (std::vector<std::string>{"onCenterDisconnect", "dropUnjoinedPairs", "state:0",
                                             status(kDisconnected)}));
    EXPECT_EQ(manager->stream(), nullptr);

    // The next connection counts its frames from 0 again.
    FramePeer* again = connectAndRegister();
    ASSERT_NE(again, nullptr);
    // Sequence numbers restart at 0 on each connection.
    EXPECT_EQ(again->frames()[0].sequenceNo, 0);
}

TEST_F(ManagerTest, EndConnectActsOnlyOnALiveConnectionAndTellsOnlyTheRegistry) {
    manager->connectPeer();
    // endConnect during Connecting is ignored; the attempt goes on to Connected.
    manager->endConnect();   // an attempt in progress carries on
    EXPECT_EQ(manager->getState(), ControlState::Connecting);
    FramePeer* agent = center.waitForAgent();
    ASSERT_NE(agent, nullptr);
    ASSERT_TRUE(until([&] { return manager->getState() == ControlState::Connected; }));

    log.clear();
    manager->endConnect();
    EXPECT_EQ(manager->getState(), ControlState::Idle);
    // Unlike a Center close, a local end tells only the registry and the listener: no
    // dropUnjoinedPairs and no status.
    EXPECT_EQ(log, (std::vector<std::string>{"onCenterDisconnect", "state:0"}));
    EXPECT_TRUE(agent->waitPeerClosed());

    // With no connection the request is dropped and no stream is created.
    manager->sendServiceListRequest();   // not connected: dropped
    EXPECT_EQ(manager->stream(), nullptr);
}

TEST_F(ManagerTest, FailedAttemptsLeaveTheManagerIdle) {
    DiagCapture diag;
    // A name that never resolves fails at once: no listener call.
    manager->setHostAndPort("nowhere.invalid", 55000);
    manager->connectPeer();
    EXPECT_EQ(manager->getState(), ControlState::Idle);
    EXPECT_EQ(log, std::vector<std::string>{status(kCannotConnect)});
    EXPECT_TRUE(diag.contains("CControlConManager::connectPeer() CONNECT FAILSE! err=11001\n"));

    // A refused connection fails after it started: the close path.
    LoopbackListener<LoopbackPeer> closed;
    unsigned port = closed.port();
    closed.Close();
    manager->setHostAndPort("127.0.0.1", static_cast<int>(port));
    log.clear();
    manager->connectPeer();
    ASSERT_TRUE(until([&] { return manager->getState() == ControlState::Idle; }));
    // A refused attempt takes the same close path as a Center disconnect, after Connecting was
    // reported.
    EXPECT_EQ(log, (std::vector<std::string>{"state:1", "onCenterDisconnect", "dropUnjoinedPairs", "state:0",
                                             status(kDisconnected)}));
    EXPECT_TRUE(diag.contains("Connect SocketError id=0, error=10061\n"));
}

// 1000 frames in one burst, more than the receive queue and the receive buffer hold:
// the stream stops reading while the queue is full, nothing is lost or reordered.
TEST_F(ManagerTest, ABurstLargerThanTheReceiveQueueIsDispatchedWholeAndInOrder) {
    FramePeer* agent = connectAndRegister();
    ASSERT_NE(agent, nullptr);
    std::vector<std::uint8_t> burst;
    constexpr int kFrames = 1000;
    // Each frame is 180 bytes, 180000 in all, sent in one write; offset 20 carries its index so
    // order can be checked.
    for (int i = 0; i < kFrames; ++i) {
        auto f = rawFrame(control::BSideRequest, 20, 180, 180, 0);
        frame::writeI32(f.data() + 20, i);
        burst.insert(burst.end(), f.begin(), f.end());
    }
    agent->sendBytes(burst.data(), burst.size());
    ASSERT_TRUE(until([&] { return publicServices.bSides.size() >= kFrames; }));
    std::vector<std::int32_t> expected(kFrames);
    for (int i = 0; i < kFrames; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(publicServices.bSides, expected);
    EXPECT_EQ(manager->getState(), ControlState::Connected);
}

TEST_F(ManagerTest, FramesQueuedBeyondTheSendQueueAllReachTheCenterInOrder) {
    FramePeer* agent = connectAndRegister();
    ASSERT_NE(agent, nullptr);
    roundTrip(agent);
    std::size_t before = agent->frames().size();
    constexpr int kFrames = 500;
    // All 500 reports are queued from one call site without running the loop between them.
    for (int i = 0; i < kFrames; ++i) manager->sendRelayConnectReport(i, 1);
    ASSERT_TRUE(agent->waitForFrames(before + kFrames));
    for (int i = 0; i < kFrames; ++i) {
        const ReceivedFrame& f = agent->frames()[before + static_cast<std::size_t>(i)];
        ASSERT_EQ(f.type, control::RelayConnectReport);
        ASSERT_EQ(control::readReport(f.data(), f.length).sessionID, i);
        // Consecutive sequence numbers after the last frame before the burst show that none was
        // lost, duplicated or reordered.
        ASSERT_EQ(f.sequenceNo, agent->frames()[before - 1].sequenceNo + 1 + i);
    }
}

// Settings changed during an attempt are for the next attempt: the live connection
// registers, requests and relays with what it was opened with.
TEST_F(ManagerTest, TheLiveConnectionKeepsTheHostAndNodeNameItWasOpenedWith) {
    manager->setArrivalWindow(window.handle());
    manager->connectPeer();
    // Changes made during an attempt apply to the next one: the getters show them while the live
    // stream keeps what it was opened with.
    manager->setHostAndPort("elsewhere.invalid", 1234);
    manager->setNodeName(u"Renamed");
    FramePeer* agent = center.waitForAgent();
    ASSERT_NE(agent, nullptr);
    const ReceivedFrame* entry = agent->waitForFrame(control::NodeEntryRequest);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(control::readNodeEntryRequest(entry->data(), entry->length).nodeName, u"Tester");
    EXPECT_EQ(manager->getHostName(), "elsewhere.invalid");
    EXPECT_EQ(manager->getNodeName(), u"Renamed");
    // The relay host follows the live connection, not the newly set host.
    EXPECT_EQ(manager->getRelayHost(), "127.0.0.1");

    // setNodeName cleared the manager's arrival window, not the live stream's.
    agent->sendNodeEntryResult(1);
    // Dispatch still works after setNodeName, and the pair's host is the live connection's.
    agent->send(control::buildASideRequest, control::ASideRequestMsg{3, u"web", 40004, u""});
    roundTrip(agent);
    ASSERT_EQ(publicServices.pairs.size(), 1u);
    EXPECT_EQ(publicServices.pairs[0].host, "127.0.0.1");

    manager->sendConnectRequest(11, u"nodeA", u"web");
    const ReceivedFrame* request = agent->waitForFrame(control::ConnectRequest);
    ASSERT_NE(request, nullptr);
    control::ConnectRequestMsg msg = control::readConnectRequest(request->data(), request->length);
    // The request carries the node name the connection registered with, not the renamed one.
    EXPECT_EQ(msg.nodeName, u"Tester");
    EXPECT_EQ(msg.reqID, 11);
    EXPECT_EQ(msg.offerNode, u"nodeA");
    EXPECT_EQ(msg.serviceName, u"web");
}

// Destroying the manager ends an attempt as silently as a live connection, writes the
// settings, and no lookup during the teardown creates a new manager.
TEST_F(ManagerTest, DestructionEndsTheConnectionSilentlyInEveryState) {
    // Once while Connecting and once Connected; the second pass recreates the manager destroyed by
    // the first.
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected);
        if (!manager) {
            manager = CControlConManager::getInstance();
            manager->setEntryPoints(&registry, &publicServices);
            manager->setUIListener(this);
        }
        std::size_t index = center.count();
        if (connected) {
            ASSERT_NE(connectAndRegister(), nullptr);
        } else {
            manager->connectPeer();
            ASSERT_EQ(manager->getState(), ControlState::Connecting);
        }
        FramePeer* agent = center.waitForAgent(index);
        ASSERT_NE(agent, nullptr);
        log.clear();
        std::vector<CControlConManager*> lookups;
        std::vector<std::string> lines;
        // Each diag line during teardown also looks up the manager; both lookups must return null,
        // so teardown cannot create a new manager.
        diag::setSink([&](const std::string& line) {
            lines.push_back(line);
            lookups.push_back(CControlConManager::getInstance());
            lookups.push_back(CControlConManager::instanceIfAlive());
        });
        CControlConManager::destroyInstance();
        diag::setSink({});
        manager = nullptr;
        // Silent: no listener or entry-point call, and exactly one diag line.
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(lines, std::vector<std::string>{"socket release\n"});
        EXPECT_EQ(lookups, (std::vector<CControlConManager*>{nullptr, nullptr}));
        EXPECT_TRUE(agent->waitPeerClosed());
        // Destruction writes the settings back, keeping the node name it read.
        EXPECT_EQ(profile::getString(settings::pathOf(CControlConManager::kIniFileName), "SYSTEM", "NODENAME", ""),
                  "Tester");
    }
}

// No fixture: each case has its own directory and its own manager created and destroyed within the
// loop.
TEST(ControlConManagerSettingsTest, ReadsDefaultsAndKeepsAPortOutsideTheRangeAsWritten) {
    auto loop = EventLoop::create();
    struct Case {
        const char* port;   // null: no settings file
        int expectedPort;
        std::string written;   // "PORT" in the file after the manager wrote its settings
    } cases[] = {
        {nullptr, 55000, "55000"},
        {"8080", 8080, "8080"},
        // Outside 1..65535: never cut to another port; no connection, and the file keeps it.
        {"70000", 70000, "70000"},
        {"-1", -1, "-1"},
        {"abc", 0, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port ? c.port : "no file");
        TempDir dir;
        settings::setProgramDirectory(dir.path());
        std::string ini = dir.file(CControlConManager::kIniFileName);
        // With no file the manager uses its defaults: the computer name, localhost and port 55000.
        if (c.port) profile::writeString(ini, "SYSTEM", "PORT", c.port);
        CControlConManager* manager = CControlConManager::getInstance();
        EXPECT_EQ(manager->getIniPath(), ini);
        EXPECT_EQ(text::toUtf8(manager->getNodeName()), process::computerName());
        EXPECT_EQ(manager->getHostName(), "localhost");
        // "abc" reads as port 0, while 70000 and -1 are kept as read.
        EXPECT_EQ(manager->getPort(), c.expectedPort);
        // A port outside 1..65535 fails inside connectPeer, so the manager stays Idle without
        // connecting.
        if (c.expectedPort < 1 || c.expectedPort > 65535) {
            DiagCapture diag;
            manager->connectPeer();
            EXPECT_EQ(manager->getState(), ControlState::Idle);
            EXPECT_TRUE(diag.contains("CControlConManager::connectPeer() CONNECT FAILSE! err=10049\n"));
        }
        CControlConManager::destroyInstance();
        EXPECT_EQ(profile::getString(ini, "SYSTEM", "NODENAME", "?"), process::computerName());
        EXPECT_EQ(profile::getString(ini, "SYSTEM", "HOSTNAME", "?"), "localhost");
        // PORT is written back as read, so "abc" stays "abc" though read as 0, and the defaults
        // are written when there was no file.
        EXPECT_EQ(profile::getString(ini, "SYSTEM", "PORT", "?"), c.written);
    }
}

}  // namespace
