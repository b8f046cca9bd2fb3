// How relayed connections end through real processes: a Center, a provider agent offering
// the scenario service and a consumer agent with a local port for it. Every scenario of
// the table runs directly and through the relay, and the client and the service must see
// the same bytes and the same kind of end both times.
#include <gtest/gtest.h>

#include "Parties.h"
#include "support/EndScenarios.h"

namespace e2e {
namespace {

using namespace ends;

constexpr milliseconds kScenarioWait{60000};

TEST(ConnectionEndsTest, EveryScenarioEndsThroughTheRelayAsItDoesDirectly) {
    PartyListener service;
    Center center;
    Agent provider{"prov", center.port()};
    Agent consumer{"cons", center.port()};
    const unsigned localPort = static_cast<unsigned>(freePort());
    provider.offer({{"ends", service.port()}});
    consumer.assign({{"prov", "ends", localPort}});
    provider.start();
    consumer.start();
    ASSERT_TRUE(waitUntil([&] { return portListens(localPort); }, kWait));

    std::size_t sessions = 0;
    for (const EndScenario& s : endScenarios()) {
        SCOPED_TRACE(s.name);
        Outcomes direct = runDirect(s, kScenarioWait);
        auto served = service.expect([&](int fd) { return playService(s, fd, kScenarioWait); });
        Outcomes relayed;
        relayed.client = playClient(s, connectLoopback(localPort), kScenarioWait);
        relayed.service = outcomeOf(served, kScenarioWait);
        EXPECT_TRUE(sameEnds(s, direct, relayed));
        // The Center's session ends too, with one end line per session.
        EXPECT_FALSE(center.process().waitForLine(ChildProcess::Err, " ended: ", kWait, sessions++).empty());
    }
}

}  // namespace
}  // namespace e2e
