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

TEST(CenterRegistrationTest, AllowListRefusesOtherAddresses) {
    CenterProcess center({"--allow", "127.0.0.2/32"});
    FakeAgent outsider(center.port(), "127.0.0.1");
    EXPECT_TRUE(outsider.conn.closedWithin(kWait));
    EXPECT_NE(center.waitForLog("not allowed").find("127.0.0.1"), std::string::npos);

    FakeAgent insider(center.port(), "127.0.0.2");
    EXPECT_EQ(insider.registerAs(u"inside"), 1);
}

}  // namespace
