// Malformed input, keep-alive and signals, against the real Center process.
#include <gtest/gtest.h>

#include <csignal>

#include "support/CenterProcess.h"
#include "support/FakeAgent.h"
#include "support/WaitUntil.h"

namespace {

Bytes header(std::int32_t headerSize, std::int32_t bodySize, std::int32_t type) {
    Bytes h(frame::kHeaderSize);
    frame::writeHeader(h.data(), bodySize, type);
    frame::writeI32(h.data() + frame::kOffHeaderSize, headerSize);
    return h;
}

// A malformed or missing first frame closes that connection only; a registered agent
// keeps being served after each.
TEST(CenterRobustnessTest, MalformedFramesCloseOnlyThatConnection) {
    CenterProcess center({"--register-timeout", "0.3"});
    FakeAgent healthy(center.port());
    ASSERT_EQ(healthy.registerAs(u"healthy", {u"h"}), 1);
    ASSERT_TRUE(healthy.serviceList());

    Bytes registered(frame::kMaxFrame);
    registered.resize(control::buildNodeEntryRequest(registered.data(), {u"bad", {}}));
    Bytes tooLong = header(20, 33005, control::ServiceListRequest);   // 33025 bytes
    tooLong.resize(33025);
    Bytes garbage(300, 0xA5);
    struct Case {
        const char* name;
        bool registerFirst;
        Bytes bytes;
        const char* logged;
    } cases[] = {
        {"length below 20", false, header(20, -4, control::NodeEntryRequest), "frame length 16 outside"},
        {"length below 20 after registering", true, header(8, 0, control::ServiceListRequest), "frame length 8 outside"},
        {"length above 33024", true, tooLong, "frame length 33025 outside"},
        {"unsigned sum wraps", false, header(20, -21, control::NodeEntryRequest), "frame length 4294967295 outside"},
        {"first frame not a node entry", false, header(20, 0, control::ServiceListRequest),
         "first frame is of type 3, not a node entry"},
        {"garbage", false, garbage, "frame length 1263225674 outside"},
        {"nothing at all", false, {}, "no node entry in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAgent bad(center.port());
        if (c.registerFirst) {
            ASSERT_EQ(bad.registerAs(u"bad"), 1);
        }
        std::string who = c.registerFirst ? "\"bad\" (127.0.0.1)" : "127.0.0.1:" + std::to_string(bad.conn.localPort());
        ASSERT_TRUE(bad.conn.sendAll(c.bytes));
        EXPECT_TRUE(bad.conn.closedWithin(kWait));
        EXPECT_FALSE(center.waitForLog(who + " disconnected: " + c.logged).empty()) << center.logText();
        ASSERT_TRUE(healthy.send(control::buildServiceListRequest));
        EXPECT_TRUE(healthy.serviceList());
    }
}

TEST(CenterRobustnessTest, AgentThatAnswersNoEchoIsDroppedAndOthersStay) {
    using Entries = std::vector<control::ServiceEntry>;
    // Lists go out soon enough for the live agent to see the silent one before it is dropped.
    CenterProcess center({"--echo-interval", "0.2", "--list-delay", "0.01"});
    FakeAgent live(center.port());
    ASSERT_EQ(live.registerAs(u"live", {u"l"}), 1);
    ASSERT_TRUE(live.serviceList());
    FakeAgent silent(center.port());
    silent.answerEchoes = false;
    ASSERT_EQ(silent.registerAs(u"silent", {u"s"}), 1);
    EXPECT_EQ(live.serviceList(), (Entries{{u"silent", u"s"}}));

    // Both agents are served in turn, so that the live one keeps answering echo requests
    // while the silent one is waited for.
    std::optional<Entries> liveList;
    bool silentGone = false;
    auto until = std::chrono::steady_clock::now() + kWait;
    while (!silentGone && std::chrono::steady_clock::now() < until) {
        if (auto f = live.next(Ms(20)); f && frame::messageType(f->data()) == control::ServiceList)
            liveList = control::readServiceList(f->data(), f->size()).entries;
        silentGone = silent.conn.closedWithin(Ms(20));
    }
    EXPECT_TRUE(silentGone);
    EXPECT_NE(center.waitForLog("\"silent\" (127.0.0.1) disconnected").find("answered no echo request for 3 intervals"),
              std::string::npos);
    // The live agent learns that the silent one has gone, and it is still served.
    if (!liveList) liveList = live.serviceList();
    EXPECT_EQ(liveList, Entries{});
    EXPECT_GE(live.echoesSeen, 3);
    ASSERT_TRUE(live.send(control::buildServiceListRequest));
    EXPECT_TRUE(live.serviceList());
}

// How many events of a kind the log accounts for: its lines in full plus the ones each
// summary line counts ("... and N more like it").
std::size_t eventsLogged(const std::string& log, const std::string& kind) {
    std::size_t events = 0;
    for (std::size_t at = log.find(kind); at != std::string::npos; at = log.find(kind, at + 1)) {
        std::size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        std::size_t more = line.find(" ... and ");
        events += 1 + (more == std::string::npos ? 0 : std::stoul(line.substr(more + 9)));
    }
    return events;
}

// Floods of junk from outside: of each kind, the first few are logged in full and the rest
// are counted in one summary line per interval, so the log stays small and nothing goes
// unaccounted.
TEST(CenterRobustnessTest, JunkFloodsAreSummarisedAndTheLogStaysSmall) {
    CenterProcess center({"--allow", "127.0.0.1/32", "--log-summary", "1"});
    FakeAgent junk(center.port());
    ASSERT_EQ(junk.registerAs(u"junk"), 1);
    ASSERT_TRUE(junk.serviceList());

    // 20000 frames of an unknown type and 20000 reports for sessions that do not exist.
    const std::size_t frames = 20000;
    Bytes flood;
    for (std::size_t i = 0; i < frames; ++i) {
        Bytes unknown = header(20, 0, 99);
        flood.insert(flood.end(), unknown.begin(), unknown.end());
        Bytes report(control::kReportLength);
        control::buildASideConnectReport(report.data(), {static_cast<std::int32_t>(1000 + i), 1});
        flood.insert(flood.end(), report.begin(), report.end());
    }
    ASSERT_TRUE(junk.conn.sendAll(flood));
    // Connections from an address not allowed, and connections whose first frame is junk.
    for (int i = 0; i < 300; ++i) EXPECT_TRUE(TcpClient(center.port(), "127.0.0.2").closedWithin(kWait));
    for (int i = 0; i < 50; ++i) {
        TcpClient bad(center.port());
        ASSERT_TRUE(bad.sendAll(Bytes(20, 0xA5)));
        EXPECT_TRUE(bad.closedWithin(kWait));
    }
    // Everything has been read once the answer to a later request has come.
    ASSERT_TRUE(junk.send(control::buildServiceListRequest));
    ASSERT_TRUE(junk.serviceList());
    ASSERT_FALSE(center.waitForLog("more like it in the last 1 s").empty());
    // The summaries of the interval in which the floods ended.
    ASSERT_TRUE(waitUntil([&] { return eventsLogged(center.logText(), "from 127.0.0.2:") == 300; }, kWait));

    std::string log = center.logText();
    EXPECT_LT(log.size(), 64u << 10);
    EXPECT_NE(log.find("message of type 99 from agent \"junk\" (127.0.0.1) ignored\n"), std::string::npos) << log;
    EXPECT_NE(log.find("report of type 16 for session 1000 from agent \"junk\" (127.0.0.1) ignored: no such session "
                       "in set-up\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" refused: address not allowed\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" disconnected: frame length 1263225674 outside 20..33024\n"), std::string::npos) << log;
    EXPECT_EQ(eventsLogged(log, "message of type 99 from"), frames) << log;
    EXPECT_EQ(eventsLogged(log, " for session "), frames) << log;
    EXPECT_TRUE(waitUntil([&] { return eventsLogged(center.logText(), " disconnected: frame length") == 50; }, kWait))
        << center.logText();
}

// What an agent does not read may queue only up to its budget: one that keeps asking and
// never reads the answers is dropped, and the others are served on.
TEST(CenterRobustnessTest, AgentThatNeverReadsItsAnswersIsDroppedAtItsBudget) {
    CenterProcess center;
    FakeAgent other(center.port());
    ASSERT_EQ(other.registerAs(u"other"), 1);
    ASSERT_TRUE(other.serviceList());
    FakeAgent greedy(center.port(), nullptr, 4096);
    ASSERT_EQ(greedy.registerAs(u"greedy"), 1);
    // 4000 requests for a service nobody offers: 900 KB of refusals, far beyond the budget.
    Bytes requests(4000 * control::kConnectRequestLength);
    for (std::size_t i = 0; i < 4000; ++i)
        control::buildConnectRequest(requests.data() + i * control::kConnectRequestLength,
                                     {u"greedy", static_cast<std::int32_t>(i), u"nobody", u"nothing"});
    greedy.conn.sendAll(requests);   // fails once the Center has dropped it
    EXPECT_NE(center.waitForLog("\"greedy\" (127.0.0.1) disconnected").find("cannot take more frames"),
              std::string::npos);
    ASSERT_TRUE(other.send(control::buildServiceListRequest));
    EXPECT_TRUE(other.serviceList());
}

// A terminal that closes under the Center sends it SIGHUP: it goes on serving.
TEST(CenterRobustnessTest, HangUpSignalLeavesTheCenterRunning) {
    CenterProcess center;
    FakeAgent agent(center.port());
    ASSERT_EQ(agent.registerAs(u"n"), 1);
    ASSERT_TRUE(agent.serviceList());
    center.process().signal(SIGHUP);
    ASSERT_FALSE(center.waitForLog("signal 1 received").empty());
    ASSERT_TRUE(agent.send(control::buildServiceListRequest));
    EXPECT_TRUE(agent.serviceList());
    FakeAgent another(center.port());
    EXPECT_EQ(another.registerAs(u"m"), 1);
}

TEST(CenterRobustnessTest, TermAndIntSignalsCloseEverythingAndExitZero) {
    for (int signo : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signo);
        CenterProcess center;
        FakeAgent agent(center.port());
        ASSERT_EQ(agent.registerAs(u"n"), 1);
        EXPECT_EQ(center.stop(signo), 0) << center.logText();
        EXPECT_TRUE(agent.conn.closedWithin(kWait));
    }
}

}  // namespace
