// The Center with TLS, against the real process: certificates made with its own init-ca
// and issue commands; who gets in (the node named by its certificate) and every refusal,
// each with its log line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/TlsContext.h"
#include "support/CenterProcess.h"
#include "support/FakeAgent.h"
#include "support/TempDir.h"

namespace {

class CenterTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string ca = dir.path(), other = otherDir.path();
        ASSERT_EQ(runCenterCommand({"init-ca", ca, "--host", "127.0.0.1"}).exitCode, 0);
        ASSERT_EQ(runCenterCommand({"init-ca", other, "--host", "127.0.0.1"}).exitCode, 0);
        for (const char* node : {"prov", "cons"}) ASSERT_EQ(runCenterCommand({"issue", ca, node}).exitCode, 0);
        ASSERT_EQ(runCenterCommand({"issue", other, "prov"}).exitCode, 0);
        ASSERT_EQ(runCenterCommand({"issue", ca, "prov", "--out", expiredDir.path(), "--backdate", "10", "--days", "1"}).exitCode, 0);
        center = std::make_unique<CenterProcess>(std::vector<std::string>{
            "--tls-cert", dir.file("center.pem"), "--tls-key", dir.file("center.key"), "--tls-ca", dir.file("ca.pem")});
        ASSERT_FALSE(center->waitForLog("TLS in force").empty());
    }
    // A client context with the certificate in `certDir` for node, trusting the network's CA.
    std::shared_ptr<TlsContext> identity(const std::string& certDir, const std::string& node) {
        std::string error;
        auto c = TlsContext::create(TlsContext::Role::Client, certDir + "/" + node + ".pem", certDir + "/" + node + ".key",
                                    dir.file("ca.pem"), error);
        EXPECT_TRUE(c) << error;
        return c;
    }
    // A fake agent that has made its TLS handshake with the identity.
    std::unique_ptr<FakeAgent> agent(const std::shared_ptr<TlsContext>& id) {
        auto a = std::make_unique<FakeAgent>(center->port());
        EXPECT_TRUE(a->conn.startTls(*id)) << a->conn.tlsError;
        return a;
    }

    TempDir dir, otherDir, expiredDir;
    std::unique_ptr<CenterProcess> center;
};

TEST_F(CenterTlsTest, OnlyTheNodeItsCertificateNamesGetsIn) {
    auto prov = agent(identity(dir.path(), "prov"));
    EXPECT_EQ(prov->registerAs(u"prov", {u"web"}), 1);

    struct Case {
        const char* name;
        std::string certDir;   // "" for a plain agent
        const char* log;
    } cases[] = {
        {"the name of another node", dir.path(), "node name \"cons\" does not match certificate CN \"prov\" from 127.0.0.1"},
        {"a plain agent", "", "plain connection from 127.0.0.1 refused: this Center requires TLS"},
        {"a certificate of another CA", otherDir.path(), "refused: certificate not accepted"},
        {"an expired certificate", expiredDir.path(), "refused: certificate not accepted: certificate has expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakeAgent> a;
        if (c.certDir.empty()) {
            a = std::make_unique<FakeAgent>(center->port());
        } else {
            a = std::make_unique<FakeAgent>(center->port());
            a->conn.startTls(*identity(c.certDir, "prov"));   // the Center may refuse after the client's side is done
        }
        EXPECT_NE(a->registerAs(u"cons"), 1);
        EXPECT_FALSE(center->waitForLog(c.log).empty());
    }
    // No certificate at all.
    const std::string command = "timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(center->port()) +
                                " -CAfile " + dir.file("ca.pem") + " </dev/null >/dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), -1);
    EXPECT_FALSE(center->waitForLog("refused: peer did not return a certificate").empty()) << center->logText();

    // The legitimate agent is still there and a session request is served.
    auto cons = agent(identity(dir.path(), "cons"));
    EXPECT_EQ(cons->registerAs(u"cons"), 1);
}

// A relay connection is taken by the certificate's name, not the address: one that
// presents another node's certificate is closed, and the session completes with the real one.
TEST_F(CenterTlsTest, ARelayConnectionWithAnotherNodesCertificateIsClosed) {
    auto provId = identity(dir.path(), "prov"), consId = identity(dir.path(), "cons");
    auto prov = agent(provId);
    ASSERT_EQ(prov->registerAs(u"prov", {u"web"}), 1);
    auto cons = agent(consId);
    ASSERT_EQ(cons->registerAs(u"cons"), 1);
    ASSERT_TRUE(cons->send(connectRequest(1, u"prov", u"web")));
    auto aside = prov->waitFor(control::ASideRequest);
    ASSERT_TRUE(aside);
    auto request = control::readASideRequest(aside->data(), aside->size());

    TcpClient intruder(static_cast<unsigned>(request.relayPort));
    ASSERT_TRUE(intruder.startTls(*consId)) << intruder.tlsError;
    EXPECT_TRUE(intruder.closedWithin());
    EXPECT_FALSE(center->waitForLog("provider relay connection from 127.0.0.1").empty());
    EXPECT_FALSE(center->waitForLog("its certificate names \"cons\", expected \"prov\"").empty());

    TcpClient relay(static_cast<unsigned>(request.relayPort));
    ASSERT_TRUE(relay.startTls(*provId)) << relay.tlsError;
    ASSERT_TRUE(prov->send(report(control::ASideConnectReport, request.sessionID, 1)));
    EXPECT_TRUE(prov->waitFor(control::BSideRequest));
}

}  // namespace
