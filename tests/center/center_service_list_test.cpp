// Service lists under load: coalesced bursts, unchanged lists not repeated, agents that
// fall behind, and lists longer than a frame, against the real Center process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/CenterProcess.h"
#include "support/FakeAgent.h"

namespace {

using control::ServiceEntry;
using Entries = std::vector<ServiceEntry>;

struct Node {
    std::u16string name;
    std::vector<std::u16string> services;
};

// What `self` is to see: every other node's services in order of connection, cut to 257.
Entries expectedList(const std::vector<Node>& nodes, const std::u16string& self) {
    Entries list;
    for (const Node& n : nodes) {
        if (n.name == self) continue;
        for (const std::u16string& s : n.services)
            if (list.size() < control::kMaxServiceListEntries) list.push_back({n.name, s});
    }
    return list;
}

std::vector<std::u16string> servicesNamed(const std::u16string& prefix, int count) {
    std::vector<std::u16string> names;
    for (int i = 0; i < count; ++i) names.push_back(prefix + u"-" + std::u16string(1, char16_t(u'a' + i)));
    return names;
}

struct Received {
    int lists = 0;
    std::optional<Entries> last;
};

// Reads the agent's frames up to the answer of a request for an unknown service. Frames
// on one connection keep their order, so this collects every list sent before it.
Received listsUpToAnswer(FakeAgent& agent) {
    Received r;
    EXPECT_TRUE(agent.send(connectRequest(99, u"nobody", u"nothing")));
    while (auto f = agent.next()) {
        std::int32_t type = frame::messageType(f->data());
        if (type == control::TransferStart) return r;
        if (type == control::ServiceList) {
            ++r.lists;
            r.last = control::readServiceList(f->data(), f->size()).entries;
        }
    }
    ADD_FAILURE() << "no answer to the request";
    return r;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Registrations close together, a departure and repeated requests each cost one list per
// agent; a list whose content has not changed goes out only in answer to a request.
TEST(CenterServiceListTest, BurstsCostOneListPerAgentAndUnchangedListsAreNotRepeated) {
    // A window far longer than the test takes between two registrations.
    CenterProcess center({"--list-delay", "0.5"});
    std::vector<Node> nodes;
    std::vector<std::unique_ptr<FakeAgent>> agents;
    for (int i = 0; i < 12; ++i) {
        std::u16string name = u"node" + std::u16string(1, char16_t(u'A' + i));
        // Every third node offers nothing: it changes nobody's list.
        nodes.push_back({name, i % 3 == 2 ? std::vector<std::u16string>{} : servicesNamed(name, 1 + i % 3)});
        agents.push_back(std::make_unique<FakeAgent>(center.port()));
        ASSERT_EQ(agents.back()->registerAs(name, nodes.back().services), 1);
    }
    for (std::size_t i = 0; i < agents.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(agents[i]->serviceList(), expectedList(nodes, nodes[i].name));
        EXPECT_EQ(listsUpToAnswer(*agents[i]).lists, 0);
    }

    // A node that offered nothing leaves: nobody's list changes, so nobody gets one.
    agents[2]->conn.close();
    ASSERT_FALSE(center.waitForLog("\"nodeC\" (127.0.0.1) disconnected").empty());
    // One that offered services leaves: each agent gets one list without it.
    agents[4]->conn.close();
    std::vector<Node> left = nodes;
    left.erase(left.begin() + 4);
    for (std::size_t i : {0u, 1u, 3u, 5u, 11u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(agents[i]->serviceList(), expectedList(left, nodes[i].name));
        EXPECT_EQ(listsUpToAnswer(*agents[i]).lists, 0);
    }

    // Requests are answered even when nothing changed, and requests close together are
    // answered with one list.
    Bytes requests(frame::kMaxFrame);
    std::size_t n = 0;
    for (int i = 0; i < 5; ++i) n += control::buildServiceListRequest(requests.data() + n);
    ASSERT_TRUE(agents[0]->conn.sendAll(requests.data(), n));
    EXPECT_EQ(agents[0]->serviceList(), expectedList(left, nodes[0].name));
    EXPECT_EQ(listsUpToAnswer(*agents[0]).lists, 0);
}

// An agent that stops reading while lists change and while it asks for more is neither
// dropped nor flooded: it gets the newest list once it reads again. Lists longer than a
// frame are cut, and that is logged when it starts and when it ends, not for every list.
TEST(CenterServiceListTest, AgentThatFallsBehindGetsTheNewestListAndIsNotDropped) {
    CenterProcess center({"--list-delay", "0.02"});
    FakeAgent slow(center.port(), nullptr, 4096);
    ASSERT_EQ(slow.registerAs(u"slow"), 1);
    ASSERT_EQ(slow.serviceList(), Entries{});

    // 31 nodes with 10 services each: 310 entries, lists cut to 257 (33 KB frames).
    std::vector<Node> nodes{{u"slow", {}}};
    std::vector<std::unique_ptr<FakeAgent>> providers;
    for (int i = 0; i < 31; ++i) {
        std::u16string name = u"provider" + std::u16string(1, char16_t(u'A' + i));
        nodes.push_back({name, servicesNamed(name, 10)});
        providers.push_back(std::make_unique<FakeAgent>(center.port()));
        ASSERT_EQ(providers.back()->registerAs(name, nodes.back().services), 1);
    }
    ASSERT_FALSE(center.waitForLog("service lists cut to 257 entries").empty());

    // 240 requests from the agent that does not read.
    Bytes requests(240 * control::kEmptyFrameLength);
    for (std::size_t i = 0; i < 240; ++i) control::buildServiceListRequest(requests.data() + i * control::kEmptyFrameLength);
    ASSERT_TRUE(slow.conn.sendAll(requests));

    // Six providers leave: 250 entries, lists complete again.
    for (int i = 0; i < 6; ++i) {
        providers[static_cast<std::size_t>(i)]->conn.close();
        nodes.erase(nodes.begin() + 1);
    }
    ASSERT_FALSE(center.waitForLog("service lists complete again: 250 services offered").empty());
    Entries newest = expectedList(nodes, u"slow");
    ASSERT_EQ(newest.size(), 250u);

    // The agent reads again: a few lists (those the sockets held) and then the newest.
    int lists = 0;
    std::optional<Entries> last;
    while (last != newest) {
        last = slow.serviceList();
        ASSERT_TRUE(last) << "no newest list after " << lists << " lists";
        ++lists;
    }
    EXPECT_LE(lists, 6);
    EXPECT_EQ(listsUpToAnswer(slow).lists, 0);
    std::string log = center.logText();
    EXPECT_EQ(occurrences(log, "service lists cut"), 1u) << log;
    EXPECT_EQ(occurrences(log, "\"slow\" (127.0.0.1) disconnected"), 0u) << log;
}

}  // namespace
