// A TLS network through real processes: a Center with --tls-*, agents with certificates
// made by the Center's own commands. The relay serves files through TLS; an impostor with
// another node's name is refused; settings that cannot be used keep an agent off the
// network; clear and TLS ends do not mix.
#include <gtest/gtest.h>

#include "Parties.h"
#include "support/BytePattern.h"

namespace e2e {
namespace {

const std::string kCannotConnect = "接続できません接続先を確認してください";

class TlsNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(runCenterCommand({"init-ca", certs.path(), "--host", "127.0.0.1"}).exitCode, 0);
        for (const char* node : {"prov", "cons", "mallory"})
            ASSERT_EQ(runCenterCommand({"issue", certs.path(), node}).exitCode, 0);
        center = std::make_unique<Center>(0, std::vector<std::string>{"--tls-cert", certs.file("center.pem"), "--tls-key",
                                                                      certs.file("center.key"), "--tls-ca",
                                                                      certs.file("ca.pem")});
    }
    // The agent's settings with TLS keys for the certificate `as` (all three unless told).
    void withTls(Agent& agent, const std::string& node, const std::string& as, bool complete = true) {
        writeFile(agent.file("DuzizizEzezad.ore"),
                  "[SYSTEM]\nNODENAME=" + node + "\nHOSTNAME=127.0.0.1\nPORT=" + std::to_string(center->port()) +
                      "\nTLSCA=" + certs.file("ca.pem") + "\nTLSCERT=" + certs.file(as + ".pem") +
                      (complete ? "\nTLSKEY=" + certs.file(as + ".key") : std::string()) + "\n");
    }

    TempDir certs;
    std::unique_ptr<Center> center;
};

TEST_F(TlsNetworkTest, FilesPassThroughTlsWholeAndAnImpostorIsRefused) {
    HttpServer http;
    TempDir scratch;
    const std::string big = pattern(64u << 20, 14);
    writeFile(http.file("big.bin"), big);
    Agent provider("prov", center->port()), consumer("cons", center->port());
    provider.offer({{"web", http.port()}});
    const unsigned localPort = static_cast<unsigned>(freePort());
    consumer.assign({{"prov", "web", localPort}});
    withTls(provider, "prov", "prov");
    withTls(consumer, "cons", "cons");
    provider.start();
    consumer.start();
    ASSERT_TRUE(waitUntil([&] { return portListens(localPort); }, kWait));
    ASSERT_EQ(fetch(localPort, "/big.bin", scratch.file("big.bin"), seconds(180)), 0);
    std::string got = readFile(scratch.file("big.bin"));
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
    EXPECT_FALSE(center->process().waitForLine(ChildProcess::Err, " established", kWait).empty());

    // With the real provider gone, another agent claims its name with its own certificate.
    ASSERT_EQ(provider.stop(), 0);
    Agent impostor("prov", center->port());
    withTls(impostor, "prov", "mallory");
    impostor.start();
    EXPECT_FALSE(impostor.process().waitForLine(ChildProcess::Err, kDuplicateName, kWait).empty());
    EXPECT_FALSE(center->process()
                     .waitForLine(ChildProcess::Err, "node name \"prov\" does not match certificate CN \"mallory\"", kWait)
                     .empty());
    EXPECT_FALSE(portListens(localPort));
}

TEST_F(TlsNetworkTest, UnusableSettingsAndMixedEndsNeverConnect) {
    Agent partial("cons", center->port());
    withTls(partial, "cons", "cons", false);
    partial.start();
    EXPECT_FALSE(partial.process().waitForLine(ChildProcess::Err, "TLSKEY is not set", kWait).empty());
    EXPECT_FALSE(partial.process().waitForLine(ChildProcess::Err, kCannotConnect, kWait).empty());

    Agent plain("plain", center->port());
    plain.start();
    EXPECT_FALSE(center->process().waitForLine(ChildProcess::Err, "refused: this Center requires TLS", kWait).empty());

    Center clear;
    Agent tlsToClear("cons", clear.port());
    writeFile(tlsToClear.file("DuzizizEzezad.ore"),
              "[SYSTEM]\nNODENAME=cons\nHOSTNAME=127.0.0.1\nPORT=" + std::to_string(clear.port()) + "\nTLSCA=" +
                  certs.file("ca.pem") + "\nTLSCERT=" + certs.file("cons.pem") + "\nTLSKEY=" + certs.file("cons.key") + "\n");
    tlsToClear.start();
    EXPECT_FALSE(clear.process().waitForLine(ChildProcess::Err, "disconnected", kWait).empty());
    EXPECT_TRUE(tlsToClear.process().waitForLine(ChildProcess::Err, kConnected, std::chrono::seconds(2)).empty());
}

}  // namespace
}  // namespace e2e
