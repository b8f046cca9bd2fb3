// TLS under the socket contract, on loopback with certificates made for the test: the
// handshake before the first notification, plaintext both ways, the orderly end through
// close_notify, and the refusals (another CA, an expired certificate, the wrong name, no
// TLS at all).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/AsyncSocket.h"
#include "platform/Certificates.h"
#include "platform/EventLoop.h"
#include "platform/TlsContext.h"
#include "support/BytePattern.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

// Records notifications; reads everything that arrives and sends what it is given.
class Peer : public CAsyncSocket {
public:
    std::vector<std::string> log;
    std::string data;
    std::string out;
    std::size_t sent = 0;
    bool shutAfterSending = false;
    int receiveError = 0;

    void push() {
        while (sent < out.size()) {
            int n = Send(out.data() + sent, static_cast<int>(std::min<std::size_t>(out.size() - sent, 65536)));
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
        if (shutAfterSending && sent == out.size()) {
            shutAfterSending = false;
            ShutDown(1);
        }
    }
    bool saw(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
    bool closed() const {
        for (const std::string& e : log)
            if (e.rfind("close:", 0) == 0) return true;
        return receiveError != 0;
    }

protected:
    void OnConnect(int e) override { log.push_back("connect:" + std::to_string(e)); }
    void OnSend(int e) override {
        log.push_back("send:" + std::to_string(e));
        push();
    }
    void OnClose(int e) override { log.push_back("close:" + std::to_string(e)); }
    void OnReceive(int) override {
        char buf[65536];
        int n = Receive(buf, sizeof buf);
        if (n > 0) data.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && GetLastError() != sockerr::WouldBlock) receiveError = GetLastError();
    }
};

class Listener : public CAsyncSocket {
public:
    std::vector<std::unique_ptr<Peer>> accepted;

protected:
    void OnAccept(int) override {
        auto p = std::make_unique<Peer>();
        if (Accept(*p)) accepted.push_back(std::move(p));
    }
};

class TlsSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(certs::createCa("Test network", {}, file("ca.pem"), file("ca.key"), error)) << error;
        ASSERT_TRUE(certs::createCa("Other network", {}, file("other-ca.pem"), file("other-ca.key"), error)) << error;
        ASSERT_TRUE(issue("ca", "center", {"127.0.0.1", "localhost"}, {}, "center")) << error;
        ASSERT_TRUE(issue("ca", "node-a", {}, {}, "node-a"));
        ASSERT_TRUE(issue("other-ca", "node-a", {}, {}, "stranger"));
        ASSERT_TRUE(issue("ca", "node-a", {}, {1, 10}, "expired"));
        server = context(TlsContext::Role::Server, "center");
        ASSERT_TRUE(server);
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    bool issue(const std::string& ca, const std::string& cn, std::vector<std::string> alt, certs::Validity v,
               const std::string& as) {
        std::string error;
        bool ok = certs::issue(file(ca + ".pem"), file(ca + ".key"), cn, alt, v, file(as + ".pem"), file(as + ".key"), error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    std::shared_ptr<TlsContext> context(TlsContext::Role role, const std::string& as, const std::string& ca = "ca") {
        std::string error;
        auto c = TlsContext::create(role, file(as + ".pem"), file(as + ".key"), file(ca + ".pem"), error);
        EXPECT_TRUE(c) << error;
        return c;
    }
    // Listens (with TLS unless plain); the port, 0 on failure.
    unsigned listen(Listener& listener, bool plainServer = false) {
        std::string address;
        unsigned port = 0;
        bool ok = listener.Create(0, CAsyncSocket::SOCK_STREAM_TYPE, CAsyncSocket::ALL_NOTIFICATIONS, "127.0.0.1") &&
                  (plainServer || listener.UseTls(server)) && listener.Listen(5) && listener.GetSockName(address, port);
        EXPECT_TRUE(ok);
        return ok ? port : 0;
    }
    // Connects client to port (with TLS if given).
    void connect(Peer& client, unsigned port, std::shared_ptr<TlsContext> clientContext,
                 const std::string& name = "127.0.0.1") {
        ASSERT_TRUE(client.Create());
        if (clientContext) {
            ASSERT_TRUE(client.UseTls(clientContext, name));
        }
        client.Connect("127.0.0.1", static_cast<int>(port));
    }
    // Listens and connects client to it.
    void open(Listener& listener, Peer& client, std::shared_ptr<TlsContext> clientContext, bool plainServer = false,
              const std::string& name = "127.0.0.1") {
        unsigned port = listen(listener, plainServer);
        ASSERT_NE(port, 0u);
        connect(client, port, std::move(clientContext), name);
    }
    bool until(const std::function<bool()>& cond) { return loop->runUntil(cond, 10s); }

    std::unique_ptr<EventLoop> loop = EventLoop::create();
    TempDir dir;
    std::shared_ptr<TlsContext> server;
};

TEST_F(TlsSocketTest, BytesPassBothWaysAndEachSideEndsInOrder) {
    Listener listener;
    Peer client;
    open(listener, client, context(TlsContext::Role::Client, "node-a"));
    ASSERT_TRUE(until([&] { return client.saw("send:0") && !listener.accepted.empty() && listener.accepted[0]->saw("connect:0"); }));
    EXPECT_EQ(client.log.front(), "connect:0");
    Peer& served = *listener.accepted[0];
    EXPECT_TRUE(client.isTls() && served.isTls());
    EXPECT_EQ(served.PeerCommonName(), "node-a");
    EXPECT_EQ(client.PeerCommonName(), "center");

    // 8 MiB each way at once; the client ends its direction first and still receives.
    const std::string up = pattern(8u << 20, 1), down = pattern(8u << 20, 2);
    client.out = up;
    client.shutAfterSending = true;
    served.out = down;
    client.push();
    served.push();
    ASSERT_TRUE(until([&] { return served.saw("close:0"); }));
    EXPECT_TRUE(served.data == up);
    EXPECT_FALSE(client.closed());
    served.shutAfterSending = true;
    served.push();
    ASSERT_TRUE(until([&] { return client.saw("close:0"); }));
    EXPECT_TRUE(client.data == down);
}

TEST_F(TlsSocketTest, LaterConnectionsResumeTheSessionAndTheServerStillKnowsTheClient) {
    Listener listener;
    const unsigned port = listen(listener);
    ASSERT_NE(port, 0u);
    auto client = context(TlsContext::Role::Client, "node-a");
    std::vector<std::unique_ptr<Peer>> clients;
    // Connects one more client with the same context; true once the server has said hello
    // (its session tickets come before that).
    auto connectOne = [&] {
        clients.push_back(std::make_unique<Peer>());
        Peer& c = *clients.back();
        connect(c, port, client);
        const std::size_t n = clients.size();
        if (!until([&] { return listener.accepted.size() == n && listener.accepted.back()->saw("connect:0"); })) return false;
        listener.accepted.back()->out = "hello";
        listener.accepted.back()->push();
        return until([&] { return c.data == "hello"; });
    };
    ASSERT_TRUE(connectOne());
    EXPECT_FALSE(clients[0]->TlsResumed());
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(connectOne());
        EXPECT_TRUE(clients[i]->TlsResumed() && listener.accepted[i]->TlsResumed()) << "connection " << i;
        // The certificates are not sent again, yet both sides still know whom they talk to.
        EXPECT_EQ(listener.accepted[i]->PeerCommonName(), "node-a");
        EXPECT_EQ(clients[i]->PeerCommonName(), "center");
    }
    clients[2]->out = "through a resumed session";
    clients[2]->push();
    ASSERT_TRUE(until([&] { return listener.accepted[2]->data == "through a resumed session"; }));

    // New server files (as a reload reads them): the old tickets are worthless, the next
    // connection makes a full handshake and works.
    server = context(TlsContext::Role::Server, "center");
    ASSERT_TRUE(listener.UseTls(server));
    ASSERT_TRUE(connectOne());
    EXPECT_FALSE(clients[3]->TlsResumed());
    EXPECT_EQ(listener.accepted[3]->PeerCommonName(), "node-a");
}

TEST_F(TlsSocketTest, RefusalsAreReportedWithTheirReason) {
    struct Case {
        const char* name;
        const char* clientAs;      // "" for a plain client
        const char* checkedName;   // what the client expects the server to be
        bool plainServer;
        int clientCode;            // the client's OnConnect code (0: it connects, then fails)
        int serverCode;            // the accepted socket's OnClose code (0: not checked)
    } cases[] = {
        {"certificate of another CA", "stranger", "127.0.0.1", false, 0, sockerr::TlsCertificate},
        {"expired certificate", "expired", "127.0.0.1", false, 0, sockerr::TlsCertificate},
        {"server name not in its certificate", "node-a", "center.example", false, sockerr::TlsCertificate, 0},
        {"plain client to a TLS server", "", "127.0.0.1", false, 0, sockerr::TlsNotTls},
        {"TLS client to a plain server", "node-a", "127.0.0.1", true, sockerr::TlsClosed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        Peer client;
        std::shared_ptr<TlsContext> clientContext;
        if (*c.clientAs) clientContext = context(TlsContext::Role::Client, c.clientAs);
        else client.out = "a plain first frame";
        open(listener, client, clientContext, c.plainServer, c.checkedName);
        if (c.plainServer) {
            // A plain server that takes the hello for junk and closes.
            ASSERT_TRUE(until([&] { return !listener.accepted.empty() && !listener.accepted[0]->data.empty(); }));
            listener.accepted[0]->Close();
        }
        if (c.serverCode != 0) {
            ASSERT_TRUE(until([&] { return !listener.accepted.empty() && listener.accepted[0]->closed(); }));
            EXPECT_EQ(listener.accepted[0]->log.back(), "close:" + std::to_string(c.serverCode));
            EXPECT_FALSE(listener.accepted[0]->TlsFailure().empty());
            if (!clientContext) continue;
            // The client learns of the refusal when it reads.
            ASSERT_TRUE(until([&] { return client.closed(); }));
        } else {
            ASSERT_TRUE(until([&] { return !client.log.empty(); }));
            EXPECT_EQ(client.log.front(), "connect:" + std::to_string(c.clientCode)) << client.TlsFailure();
        }
    }
}

TEST_F(TlsSocketTest, AnEndWithoutCloseNotifyIsAReset) {
    Listener listener;
    Peer client;
    open(listener, client, context(TlsContext::Role::Client, "node-a"));
    ASSERT_TRUE(until([&] { return client.saw("send:0") && !listener.accepted.empty() && listener.accepted[0]->saw("connect:0"); }));
    // The TCP connection ends under TLS's feet.
    ::shutdown(listener.accepted[0]->fd(), SHUT_WR);
    ASSERT_TRUE(until([&] { return client.closed(); }));
    EXPECT_TRUE(client.saw("close:" + std::to_string(sockerr::ConnReset)) || client.receiveError == sockerr::ConnReset);
}

}  // namespace
