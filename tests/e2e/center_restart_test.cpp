// The Center restarts on the same port and the agents come back by themselves.
// SLOW: this test waits a real 30 s, the agents' reconnect period after a disconnection.
#include <gtest/gtest.h>

#include "Parties.h"

namespace e2e {
namespace {

TEST(CenterRestartTest, AgentsReconnectWithinTheirPeriodAndTheServiceWorksAgain_Waits30s) {
    HttpServer http;
    writeFile(http.file("small.txt"), "served before and after the restart\n");
    TempDir scratch;
    auto center = std::make_unique<Center>();
    const unsigned port = center->port();
    Agent provider("prov", port);
    Agent consumer("cons", port);
    const unsigned localPort = freePort();
    provider.offer({{"web", http.port()}});
    consumer.assign({{"prov", "web", localPort}});
    provider.start();
    consumer.start();
    ASSERT_TRUE(waitUntil([&] { return portListens(localPort); }, kWait));
    ASSERT_TRUE(servesFile(localPort, "/small.txt", http.file("small.txt"), scratch.file("before")));

    ASSERT_EQ(center->stop(), 0);
    center.reset();
    for (Agent* agent : {&provider, &consumer})
        EXPECT_FALSE(agent->process().waitForLine(ChildProcess::Err, kDisconnected, kWait).empty());
    EXPECT_TRUE(waitUntil([&] { return !portListens(localPort); }, kWait));

    center = std::make_unique<Center>(port);
    ASSERT_EQ(center->port(), port);
    // The next attempt comes 30 s after the disconnection.
    for (Agent* agent : {&provider, &consumer})
        EXPECT_TRUE(agent->waitConnected(1, seconds(50))) << agent->process().text(ChildProcess::Err);
    ASSERT_TRUE(waitUntil([&] { return portListens(localPort); }, kWait));
    EXPECT_TRUE(servesFile(localPort, "/small.txt", http.file("small.txt"), scratch.file("after")));
    EXPECT_EQ(provider.stop(), 0);
    EXPECT_EQ(consumer.stop(), 0);
}

}  // namespace
}  // namespace e2e
