// The access policy in the real Center: lists show only what an agent may use, requests
// outside the policy are refused, SIGHUP reads it again (a revoked agent's list shrinks and
// its new requests are refused), and a malformed file is named by its line.
#include <gtest/gtest.h>

#include <csignal>

#include "support/CenterProcess.h"
#include "support/FakeAgent.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {

using control::ServiceEntry;
using Entries = std::vector<ServiceEntry>;

// The answer to a ConnectRequest: TransferStart's result if it came first, 2 when the
// provider was asked for its relay connection instead (the request was allowed).
int answer(FakeAgent& consumer, FakeAgent& provider, std::int32_t reqID, const std::u16string& node,
           const std::u16string& service) {
    consumer.send(connectRequest(reqID, node, service));
    if (provider.waitFor(control::ASideRequest, Ms(1000))) return 2;
    auto start = consumer.waitFor(control::TransferStart);
    return start ? control::readTransferStart(start->data(), start->size()).result : -1;
}

TEST(CenterPolicyTest, ListsAndRequestsFollowThePolicyAndItsReload) {
    TempDir dir;
    const std::string policy = dir.file("access.policy");
    writeFile(policy, "# test network\nlaptop-* -> osaka-srv/WebAdmin\nops -> */*\n");
    CenterProcess center({"--policy", policy});
    ASSERT_FALSE(center.waitForLog("access policy " + policy + " in force: 2 rule(s)").empty());
    EXPECT_FALSE(center.waitForLog("warning: the access policy trusts node names").empty());

    FakeAgent osaka(center.port()), db(center.port()), laptop(center.port()), ops(center.port()), guest(center.port());
    ASSERT_EQ(osaka.registerAs(u"osaka-srv", {u"WebAdmin", u"ssh"}), 1);
    ASSERT_EQ(db.registerAs(u"db", {u"pg"}), 1);
    ASSERT_EQ(laptop.registerAs(u"laptop-1"), 1);
    ASSERT_EQ(ops.registerAs(u"ops"), 1);
    ASSERT_EQ(guest.registerAs(u"guest"), 1);
    EXPECT_EQ(laptop.serviceList(), (Entries{{u"osaka-srv", u"WebAdmin"}}));
    EXPECT_EQ(ops.serviceList(), (Entries{{u"osaka-srv", u"WebAdmin"}, {u"osaka-srv", u"ssh"}, {u"db", u"pg"}}));
    EXPECT_EQ(guest.serviceList(), Entries{});

    struct Case {
        const char* name;
        FakeAgent& consumer;
        FakeAgent& provider;
        std::u16string node, service;
        int expected;
    } cases[] = {
        {"allowed", laptop, osaka, u"osaka-srv", u"WebAdmin", 2},
        {"denied by service", laptop, osaka, u"osaka-srv", u"ssh", 0},
        {"denied by node", laptop, db, u"db", u"pg", 0},
        {"wildcard", ops, db, u"db", u"pg", 2},
        {"denied: no rule for the consumer", guest, osaka, u"osaka-srv", u"WebAdmin", 0},
    };
    std::int32_t reqID = 0;
    for (Case& c : cases) EXPECT_EQ(answer(c.consumer, c.provider, ++reqID, c.node, c.service), c.expected) << c.name;
    EXPECT_FALSE(center.waitForLog("refused: not allowed by the access policy").empty());

    // A malformed file on reload changes nothing; a good one revokes the laptops.
    writeFile(policy, "ops -> */*\nlaptop-* osaka-srv/WebAdmin\n");
    center.process().signal(SIGHUP);
    EXPECT_FALSE(center.waitForLog("the previous one stays in force: " + policy + ": line 2").empty());
    EXPECT_EQ(answer(laptop, osaka, ++reqID, u"osaka-srv", u"WebAdmin"), 2);
    writeFile(policy, "ops -> */*\n");
    center.process().signal(SIGHUP);
    EXPECT_FALSE(center.waitForLog("access policy reloaded: 1 rule(s)").empty());
    EXPECT_EQ(laptop.serviceList(), Entries{});
    EXPECT_EQ(answer(laptop, osaka, ++reqID, u"osaka-srv", u"WebAdmin"), 0);
    EXPECT_EQ(answer(ops, osaka, ++reqID, u"osaka-srv", u"ssh"), 2);
}

TEST(CenterPolicyTest, AMalformedPolicyKeepsTheCenterFromStarting) {
    TempDir dir;
    writeFile(dir.file("bad.policy"), "ops -> */*\n\n\"unclosed -> a/b\n");
    CommandResult result = runCenterCommand({"--listen", "127.0.0.1:0", "--policy", dir.file("bad.policy")});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.err.find("bad.policy: line 3: a quoted name is not closed"), std::string::npos) << result.err;
}

}  // namespace
