// Sessions through the real Center between real agents: a provider offering a local
// HTTP server (python3) and a consumer whose local port a real client (curl) uses.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Parties.h"
#include "support/FakeAgent.h"

namespace e2e {
namespace {

// A Center, a provider "prov" offering "web" (the HTTP server) and a consumer "cons"
// with a local port for it.
class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(http.file("small.txt"), "a small file served through the relay\n");
        provider.offer({{"web", http.port()}});
        consumer.assign({{"prov", "web", localPort}});
        provider.start();
        consumer.start();
    }
    bool localPortUp() {
        return waitUntil([&] { return portListens(localPort); }, kWait);
    }
    bool servesSmallFile() { return servesFile(localPort, "/small.txt", http.file("small.txt"), scratch.file("got")); }

    HttpServer http;
    Center center;
    Agent provider{"prov", center.port()};
    Agent consumer{"cons", center.port()};
    unsigned localPort = freePort();
    TempDir scratch;
};

TEST_F(RelayTest, LargeFileArrivesWhole) {
    std::string big(64u << 20, '\0');
    std::mt19937_64 random(64);
    for (std::size_t i = 0; i < big.size(); i += 8) {
        std::uint64_t r = random();
        std::memcpy(&big[i], &r, 8);
    }
    writeFile(http.file("big.bin"), big);
    ASSERT_TRUE(localPortUp());

    ASSERT_EQ(fetch(localPort, "/big.bin", scratch.file("big.bin"), seconds(180)), 0);
    std::string got = readFile(scratch.file("big.bin"));
    ASSERT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big) << "the file arrived with other bytes";
    EXPECT_FALSE(center.process().waitForLine(ChildProcess::Err, " established", kWait).empty());
}

// The provider goes away: the consumer's record leaves the connectable state (its local
// port stops listening) while its assignment stays; the provider comes back under the
// same name: the record is connectable again and the port serves.
TEST_F(RelayTest, ProviderRestartTakesTheServiceAwayAndBack) {
    ASSERT_TRUE(localPortUp());
    ASSERT_TRUE(servesSmallFile());
    const std::string listening = "Listen() OK! Port=" + std::to_string(localPort);

    ASSERT_EQ(provider.stop(), 0);
    EXPECT_TRUE(waitUntil([&] { return !portListens(localPort); }, kWait));
    EXPECT_EQ(consumer.process().count(ChildProcess::Out, listening), 1u);

    provider.start(false);   // the switch stored at its end is on
    ASSERT_TRUE(provider.waitConnected());
    EXPECT_FALSE(consumer.process().waitForLine(ChildProcess::Out, listening, kWait, 1).empty());
    ASSERT_TRUE(localPortUp());
    EXPECT_TRUE(servesSmallFile());

    ASSERT_EQ(consumer.stop(), 0);
    EXPECT_EQ(iniValue(consumer.file("ConnectService.ini"), "ITEM0", "LOCALPORT"), std::to_string(localPort));
}

// A connection to the consumer's relay port from another loopback address is closed by
// the Center and does not take the session's place: the real provider completes it.
// The consumer here is a fake agent, so that the test holds the relay connection.
TEST_F(RelayTest, RelayConnectionFromAnotherAddressIsClosedAndTheSessionCompletes) {
    ASSERT_FALSE(center.process().waitForLine(ChildProcess::Err, "\"prov\" (127.0.0.1) registered", kWait).empty());
    FakeAgent fake(center.port());
    ASSERT_EQ(fake.registerAs(u"consumer"), 1);
    ASSERT_TRUE(fake.send(connectRequest(1, u"prov", u"web")));
    auto assign = fake.waitFor(control::SessionAssign);
    ASSERT_TRUE(assign);
    auto session = control::readSessionAssign(assign->data(), assign->size());
    const unsigned relayPort = static_cast<unsigned>(session.relayPort);

    TcpClient intruder(relayPort, "127.0.0.2");
    ASSERT_TRUE(intruder.connected());
    EXPECT_TRUE(intruder.closedWithin(kWait));
    EXPECT_FALSE(center.process().waitForLine(ChildProcess::Err, "from 127.0.0.2", kWait).empty());

    TcpClient relay(relayPort);
    ASSERT_TRUE(relay.connected());
    ASSERT_TRUE(fake.send(report(control::RelayConnectReport, session.sessionID, 1)));
    auto start = fake.waitFor(control::TransferStart);
    ASSERT_TRUE(start);
    EXPECT_EQ(control::readTransferStart(start->data(), start->size()).result, 1);

    const std::string request = "GET /small.txt HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(relay.sendAll(request.data(), request.size()));
    auto reply = relay.readToEnd(kWait);
    ASSERT_TRUE(reply);
    std::string text(reply->begin(), reply->end());
    EXPECT_EQ(text.rfind("HTTP/1.0 200", 0), 0u) << text;
    EXPECT_NE(text.find("a small file served through the relay\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace e2e
