// A TLS network through real processes: a Center with --tls-* and an access policy,
// agents with certificates made by the Center's own commands. The relay serves files
// through TLS to the consumer the policy allows (whose key comes as systemd hands a
// credential to a service); a consumer the policy leaves out sees an empty list and is
// refused; an impostor with another node's name is refused; settings that cannot be used
// keep an agent off the network; clear and TLS ends do not mix.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>

#include "Parties.h"
#include "platform/TlsContext.h"
#include "support/BytePattern.h"
#include "support/FakeAgent.h"

namespace e2e {
namespace {

const std::string kCannotConnect = "接続できません接続先を確認してください";

class TlsNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(runCenterCommand({"init-ca", certs.path(), "--host", "127.0.0.1"}).exitCode, 0);
        for (const char* node : {"prov", "cons", "mallory", "eve"})
            ASSERT_EQ(runCenterCommand({"issue", certs.path(), node}).exitCode, 0);
        writeFile(certs.file("access.policy"), "cons -> prov/*\n");
        center = std::make_unique<Center>(0, std::vector<std::string>{
                                                 "--tls-cert", certs.file("center.pem"), "--tls-key", certs.file("center.key"),
                                                 "--tls-ca", certs.file("ca.pem"), "--policy", certs.file("access.policy")});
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

// Puts a copy of `key` into `dir` as systemd hands a credential to a service (LoadCredential=):
// mode 0400 and a read entry for the service's user in the file's ACL, so that stat shows
// mode 0440. False where the file system has no ACLs.
bool placeAsCredential(const std::string& key, const std::string& dir, const std::string& name) {
    const std::string copy = dir + "/" + name;
    writeFile(copy, readFile(key));
    if (::chmod(copy.c_str(), 0400) != 0) return false;
    const std::uint32_t self = ::geteuid(), none = 0xFFFFFFFF;
    // user::r--, user:self:r--, group::---, mask::r--, other::---
    const std::uint32_t entries[][3] = {{0x01, 4, none}, {0x02, 4, self}, {0x04, 0, none}, {0x10, 4, none}, {0x20, 0, none}};
    std::string raw("\x02\0\0\0", 4);
    for (const auto& e : entries)
        for (auto [value, bytes] : {std::pair{e[0], 2}, {e[1], 2}, {e[2], 4}})
            for (int i = 0; i < bytes; ++i) raw.push_back(static_cast<char>(value >> (8 * i)));
    return ::setxattr(copy.c_str(), "system.posix_acl_access", raw.data(), raw.size(), 0) == 0;
}

TEST_F(TlsNetworkTest, FilesPassThroughTlsWholeToWhomThePolicyAllowsAndAnImpostorIsRefused) {
    HttpServer http;
    TempDir scratch, credentials;
    const std::string big = pattern(64u << 20, 14);
    writeFile(http.file("big.bin"), big);
    Agent provider("prov", center->port()), consumer("cons", center->port());
    provider.offer({{"web", http.port()}});
    const unsigned localPort = static_cast<unsigned>(freePort());
    consumer.assign({{"prov", "web", localPort}});
    withTls(provider, "prov", "prov");
    // The consumer runs as under its systemd unit: its key is a credential.
    if (!placeAsCredential(certs.file("cons.key"), credentials.path(), "cons.key")) GTEST_SKIP() << "no ACLs here";
    writeFile(consumer.file("DuzizizEzezad.ore"),
              "[SYSTEM]\nNODENAME=cons\nHOSTNAME=127.0.0.1\nPORT=" + std::to_string(center->port()) +
                  "\nTLSCA=" + certs.file("ca.pem") + "\nTLSCERT=" + certs.file("cons.pem") +
                  "\nTLSKEY=${CREDENTIALS_DIRECTORY}/cons.key\n");
    provider.start();
    ::setenv("CREDENTIALS_DIRECTORY", credentials.path().c_str(), 1);
    consumer.start();
    ::unsetenv("CREDENTIALS_DIRECTORY");
    ASSERT_TRUE(waitUntil([&] { return portListens(localPort); }, kWait));
    ASSERT_EQ(fetch(localPort, "/big.bin", scratch.file("big.bin"), seconds(180)), 0);
    std::string got = readFile(scratch.file("big.bin"));
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
    EXPECT_FALSE(center->process().waitForLine(ChildProcess::Err, " established", kWait).empty());

    // A node with a good certificate but no rule: its list is empty and its request refused.
    std::string error;
    auto eveId = TlsContext::create(TlsContext::Role::Client, certs.file("eve.pem"), certs.file("eve.key"),
                                    certs.file("ca.pem"), error);
    ASSERT_TRUE(eveId) << error;
    FakeAgent eve(center->port());
    ASSERT_TRUE(eve.conn.startTls(*eveId)) << eve.conn.tlsError;
    ASSERT_EQ(eve.registerAs(u"eve"), 1);
    EXPECT_EQ(eve.serviceList(), std::vector<control::ServiceEntry>{});
    ASSERT_TRUE(eve.send(connectRequest(1, u"prov", u"web")));
    auto start = eve.waitFor(control::TransferStart);
    ASSERT_TRUE(start);
    EXPECT_EQ(control::readTransferStart(start->data(), start->size()).result, 0);
    EXPECT_FALSE(center->process().waitForLine(ChildProcess::Err, "not allowed by the access policy", kWait).empty());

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
