// Registration, refusals and service lists, against the real Center process.
#include <gtest/gtest.h>

#include "support/CenterProcess.h"
#include "support/FakeAgent.h"

namespace {

using control::ServiceEntry;
using Entries = std::vector<ServiceEntry>;

TEST(CenterRegistrationTest, NamesAcceptedRefusedAndFreedAgain) {
    CenterProcess center({"--register-timeout", "0.5"});
    FakeAgent first(center.port());
    ASSERT_EQ(first.registerAs(u"node"), 1);

    // The refused agent's request is followed at once by another frame: the Center must
    // still let it read the refusal (closing at once with unread bytes would reset).
    FakeAgent duplicate(center.port());
    Bytes two(2 * frame::kMaxFrame);
    std::size_t n = control::buildNodeEntryRequest(two.data(), {u"node", {}});
    n += control::buildServiceListRequest(two.data() + n);
    ASSERT_TRUE(duplicate.conn.sendAll(two.data(), n));
    auto result = duplicate.waitFor(control::NodeEntryResult);
    ASSERT_TRUE(result);
    EXPECT_EQ(control::readNodeEntryResult(result->data(), result->size()).result, 0);
    EXPECT_FALSE(center.waitForLog("in use").empty());
    // The connection stays open: what the refused agent still sends is read and ignored
    // (a closed socket would answer with a reset), and after the grace period the
    // Center ends it in order, having sent nothing more.
    ASSERT_TRUE(duplicate.send(control::buildServiceListRequest));
    auto rest = duplicate.conn.readToEnd();
    ASSERT_TRUE(rest) << "reset instead of an orderly close";
    EXPECT_TRUE(rest->empty());

    FakeAgent empty(center.port());
    EXPECT_EQ(empty.registerAs(u""), 0);

    // The name is free again once its holder has gone.
    first.conn.close();
    ASSERT_FALSE(center.waitForLog("\"node\" (127.0.0.1) disconnected").empty());
    FakeAgent again(center.port());
    EXPECT_EQ(again.registerAs(u"node"), 1);
}

TEST(CenterRegistrationTest, ServiceListsShowOtherNodesAndFollowChanges) {
    CenterProcess center;
    FakeAgent a(center.port());
    ASSERT_EQ(a.registerAs(u"A", {u"a1"}), 1);
    EXPECT_EQ(a.serviceList(), Entries{});

    FakeAgent b(center.port());
    ASSERT_EQ(b.registerAs(u"B", {u"b1", u"b2"}), 1);
    EXPECT_EQ(b.serviceList(), (Entries{{u"A", u"a1"}}));
    EXPECT_EQ(a.serviceList(), (Entries{{u"B", u"b1"}, {u"B", u"b2"}}));

    // A node without services changes nobody's list: A's next list is the answer to its request.
    FakeAgent c(center.port());
    ASSERT_EQ(c.registerAs(u"C"), 1);
    EXPECT_EQ(c.serviceList(), (Entries{{u"A", u"a1"}, {u"B", u"b1"}, {u"B", u"b2"}}));
    ASSERT_TRUE(a.send(control::buildServiceListRequest));
    EXPECT_EQ(a.serviceList(), (Entries{{u"B", u"b1"}, {u"B", u"b2"}}));

    b.conn.close();
    EXPECT_EQ(a.serviceList(), Entries{});
    EXPECT_EQ(c.serviceList(), (Entries{{u"A", u"a1"}}));
}

// A name that fills its 32-unit field leaves no room for the terminator: the Center would
// show it cut to 31 units, the same as another name. Such a node name is refused; such a
// service name is left out of the registration. 31 units are fine.
TEST(CenterRegistrationTest, NamesThatFillTheirFieldAreRefusedOrLeftOut) {
    CenterProcess center;
    FakeAgent watcher(center.port());
    ASSERT_EQ(watcher.registerAs(u"watcher"), 1);
    ASSERT_EQ(watcher.serviceList(), Entries{});

    const std::u16string full(31, u'n');
    // A registration whose node name (offset 20) and second service name (offset 122 + 64)
    // get a 32nd unit in place of their terminator when `fill` says so.
    auto entry = [&](bool fillNode, bool fillService) {
        Bytes f(frame::kMaxFrame);
        f.resize(control::buildNodeEntryRequest(f.data(), {full, {u"ok", std::u16string(31, u's')}}));
        if (fillNode) f[20 + 62] = 'N';
        if (fillService) f[122 + 64 + 62] = 'S';
        return f;
    };
    struct Case {
        const char* name;
        bool fillNode;
        bool fillService;
        int result;
        Entries listed;
        const char* logged;
    } cases[] = {
        {"31 units each", false, false, 1, {{full, u"ok"}, {full, std::u16string(31, u's')}}, "registered, offering 2 service(s)"},
        {"node name of 32 units", true, false, 0, {}, "fills its field with no terminator"},
        {"service name of 32 units", false, true, 1, {{full, u"ok"}}, "that fills its field with no terminator: left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAgent agent(center.port());
        ASSERT_TRUE(agent.conn.sendAll(entry(c.fillNode, c.fillService)));
        auto result = agent.waitFor(control::NodeEntryResult);
        ASSERT_TRUE(result);
        EXPECT_EQ(control::readNodeEntryResult(result->data(), result->size()).result, c.result);
        EXPECT_FALSE(center.waitForLog(c.logged).empty());
        if (c.result == 1) {
            EXPECT_EQ(watcher.serviceList(), c.listed);
            agent.conn.close();
            EXPECT_EQ(watcher.serviceList(), Entries{});
        }
    }
}

TEST(CenterRegistrationTest, AllowListRefusesOtherAddresses) {
    CenterProcess center({"--allow", "127.0.0.2/32"});
    FakeAgent outsider(center.port(), "127.0.0.1");
    EXPECT_TRUE(outsider.conn.closedWithin(kWait));
    EXPECT_NE(center.waitForLog("not allowed").find("127.0.0.1"), std::string::npos);

    FakeAgent insider(center.port(), "127.0.0.2");
    EXPECT_EQ(insider.registerAs(u"inside"), 1);
}

}  // namespace
