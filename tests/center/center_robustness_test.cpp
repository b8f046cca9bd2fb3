// Malformed input, keep-alive and signals, against the real Center process.
#include <gtest/gtest.h>

#include <csignal>

#include "support/CenterProcess.h"
#include "support/FakeAgent.h"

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
    CenterProcess center({"--echo-interval", "0.2"});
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
