// Relay connections follow the live control connection: they go to the address that
// connection reached, even when the Center's host name answers differently by the time
// the Center asks for a relay (a moved Center, round-robin DNS).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "ServiceTestKit.h"
#include "platform/Resolver.h"

namespace servicetest {
namespace {

const std::u16string kProvider = u"provider";
const std::u16string kEcho = u"echo";

// "center.test" answers 127.0.0.1 once, then 127.0.0.3, where nothing listens.
class RelayAddressTest : public AgentTest {
protected:
    void SetUp() override {
        previous_ = resolver::setNameLookup([this](const std::string& host, std::uint32_t& address) {
            lookups.push_back(host);
            address = inet_addr(lookups.size() == 1 ? "127.0.0.1" : "127.0.0.3");
            return 0;
        });
        writeFile("PublicService.ini", "[SYSTEM]\nCOUNT=1\n[ITEM0]\nSERVICENAME=echo\nSERVICEPORT=" +
                                           std::to_string(service.port()) + "\n");
        writeFile("ConnectService.ini", "[SYSTEM]\nCOUNT=1\n[ITEM0]\nNODENAME=provider\nSERVICENAME=echo\nLOCALPORT=0\n");
        startAgent();
        control->setHostAndPort("center.test", static_cast<int>(center.port()));
        link = &connectCenter();
    }
    void TearDown() override { resolver::setNameLookup(std::move(previous_)); }

    std::vector<std::string> lookups;
    LoopbackListener<LoopbackPeer> service;
    FramePeer* link = nullptr;

private:
    resolver::NameLookup previous_;
};

TEST_F(RelayAddressTest, ProviderAndConsumerRelaysGoWhereTheControlConnectionWent) {
    ASSERT_TRUE(link);
    EXPECT_EQ(control->getRelayHost(), "127.0.0.1");

    // Provider side: the A-side connection reaches the relay and is reported.
    RelayPort providerRelay;
    link->send(control::buildASideRequest,
               control::ASideRequestMsg{7, kEcho, static_cast<int>(providerRelay.port()), u""});
    EXPECT_TRUE(providerRelay.waitForPeer());
    ASSERT_TRUE(link->waitForFrame(control::ASideConnectReport, kWait));
    EXPECT_EQ(report(*link, control::ASideConnectReport).result, 1);

    // Consumer side: a local program's session gets its relay connection too.
    link->sendServiceList({{kProvider, kEcho}});
    ASSERT_TRUE(waitFor([&] { return registry->controllerCount() == 1 && registry->controller(0).listening() == 1; }));
    LoopbackPeer local;
    ASSERT_TRUE(local.connectTo("127.0.0.1", static_cast<unsigned>(boundPort(*registry->controller(0).listenStream()))));
    ASSERT_TRUE(link->waitForFrame(control::ConnectRequest, kWait));
    RelayPort consumerRelay;
    sendSessionAssign(*link, 1, 501, kProvider, kEcho, static_cast<int>(consumerRelay.port()));
    EXPECT_TRUE(consumerRelay.waitForPeer());
    ASSERT_TRUE(link->waitForFrame(control::RelayConnectReport, kWait));
    EXPECT_EQ(report(*link, control::RelayConnectReport).result, 1);

    // The name was asked once, for the control connection.
    EXPECT_EQ(lookups, std::vector<std::string>{"center.test"});
}

}  // namespace
}  // namespace servicetest
