/*
 * Tests CAsyncSocket over real loopback TCP connections driven by one EventLoop. Probe logs each
 * notification as "event:code" and lets a per-test hook react, up to destroying the socket; the
 * fixture keeps a listening Probe on a kernel-chosen port whose hook does nothing, so connections
 * wait until a test calls Accept. Tests run loop rounds with until() for wanted events and
 * settle() to show that unwanted ones stay away. Together they fix when notifications come:
 * connects and their failures always through the loop, readiness re-armed only by a call that uses
 * it, close after every unread byte, resets, held receives and destruction inside handlers. The
 * last test checks the error texts of sockerr::describe.
 */
#include "platform/AsyncSocket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "support/Ports.h"

using namespace std::chrono_literals;

namespace {

// A socket that records its notifications as "receive:0", "close:10054", ...; the hook
// runs after the record and may do anything, destroying the socket included. Without a
// hook, a receive notification reads what is there.
class Probe : public CAsyncSocket {
public:
    // Kept in arrival order, so tests compare whole sequences or count entries; the code is the
    // socket's error number, 0 for success.
    std::vector<std::string> log;
    // Everything read() has received, concatenated; tests wait on it to know that bytes arrived.
    std::string data;
    // When set, it replaces the default read on receive, so a no-op hook leaves data unread and
    // stalls reading on purpose.
    std::function<void(Probe&, const std::string& event)> hook;

    int count(const std::string& entry) const { return static_cast<int>(std::count(log.begin(), log.end(), entry)); }
    // Receives at most max bytes into a temporary buffer and appends only what arrived; Receive's
    // result comes back unchanged, so callers can loop until it is not positive.
    int read(int max) {
        std::string buf(static_cast<std::size_t>(max), '\0');
        int n = Receive(buf.data(), max);
        if (n > 0) data.append(buf, 0, static_cast<std::size_t>(n));
        return n;
    }

protected:
    void OnReceive(int e) override { notify("receive", e); }
    void OnSend(int e) override { notify("send", e); }
    void OnAccept(int e) override { notify("accept", e); }
    void OnConnect(int e) override { notify("connect", e); }
    void OnClose(int e) override { notify("close", e); }

private:
    void notify(const std::string& event, int code) {
        log.push_back(event + ":" + std::to_string(code));
        // Without a hook each receive reads up to 64 KiB, which keeps reading armed; other events
        // are only logged.
        if (!hook) {
            if (event == "receive") read(65536);
            return;
        }
        auto run = hook;   // the hook may destroy this object, and itself with it
        // Nothing of this object is touched after the hook returns, because log, data and hook may
        // already be freed.
        run(*this, event);
    }
};

// Polls with a zero timeout: reports whether data waits right now, without running the loop or
// consuming anything.
bool readableNow(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

class AsyncSocketTest : public ::testing::Test {
protected:
    // Declared before listener, so the listener is destroyed while the loop still exists.
    std::unique_ptr<EventLoop> loop = EventLoop::create();
    Probe listener;
    unsigned port = 0;

    // Port 0 lets the kernel pick a free port, read back with GetSockName for the clients to
    // connect to.
    void SetUp() override {
        ASSERT_TRUE(listener.Create(0, CAsyncSocket::SOCK_STREAM_TYPE, CAsyncSocket::ALL_NOTIFICATIONS, "127.0.0.1"));
        ASSERT_TRUE(listener.Listen(5));
        std::string address;
        ASSERT_TRUE(listener.GetSockName(address, port));
        listener.hook = [](Probe&, const std::string&) {};   // accepts only when a test says so
    }

    // Runs loop rounds until cond holds, giving up after five seconds; tests wrap it in ASSERT so
    // a missing notification ends the test.
    bool until(const std::function<bool()>& cond) { return loop->runUntil(cond, 5s); }

    // Runs rounds until a timer of `ms` fires: long enough for a notification that
    // should not come to show.
    void settle(int ms = 100) {
        bool done = false;
        loop->addTimer(ms, false, [&] { done = true; });
        ASSERT_TRUE(until([&] { return done; }));
    }

    // Connects client to the listener and accepts the connection into server.
    void connect(Probe& client, Probe& server) {
        // Earlier accepts are counted so the wait below needs a new one, letting a test call
        // connect more than once.
        int accepts = listener.count("accept:0");
        ASSERT_TRUE(client.Create());
        ASSERT_FALSE(client.Connect("127.0.0.1", static_cast<int>(port)));
        ASSERT_EQ(CAsyncSocket::GetLastError(), sockerr::WouldBlock);
        // send:0 after the connect marks the client connected; waiting for the accept as well
        // guarantees that Accept below finds a pending connection.
        ASSERT_TRUE(until([&] { return client.count("send:0") == 1 && listener.count("accept:0") > accepts; }));
        ASSERT_TRUE(listener.Accept(server));
    }
};

TEST_F(AsyncSocketTest, ConnectNeverSucceedsAtOnceAndReportsConnectThenSendOnce) {
    Probe client, server;
    ASSERT_TRUE(client.Create());
    EXPECT_FALSE(client.Connect("localhost", static_cast<int>(port)));
    EXPECT_EQ(CAsyncSocket::GetLastError(), sockerr::WouldBlock);
    // Even a loopback connect that the kernel could finish at once reports nothing inside Connect;
    // both notifications come from later loop rounds.
    EXPECT_TRUE(client.log.empty());
    ASSERT_TRUE(until([&] { return client.log.size() == 2 && listener.log.size() == 1; }));
    EXPECT_EQ(client.log, (std::vector<std::string>{"connect:0", "send:0"}));
    EXPECT_EQ(listener.log, std::vector<std::string>{"accept:0"});
    ASSERT_TRUE(listener.Accept(server));

    std::string address;
    unsigned peerPort = 0;
    ASSERT_TRUE(server.GetPeerName(address, peerPort));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(client.Send("hello", 5), 5);
    ASSERT_TRUE(until([&] { return server.data == "hello"; }));

    // The three keep-alive arguments must land as TCP_KEEPIDLE, TCP_KEEPINTVL and TCP_KEEPCNT,
    // which the table below reads back from the kernel with getsockopt.
    ASSERT_TRUE(client.SetKeepAlive(60, 10, 5));
    ASSERT_TRUE(client.SetNoDelay());
    const int on = 1;
    ASSERT_TRUE(client.SetSockOpt(sockopt::ReuseAddr, &on, sizeof on));
    using Option = std::tuple<int, int, int>;   // level, option, value
    for (auto [level, option, expected] : {Option{SOL_SOCKET, SO_KEEPALIVE, 1}, Option{IPPROTO_TCP, TCP_KEEPIDLE, 60},
                                           Option{IPPROTO_TCP, TCP_KEEPINTVL, 10}, Option{IPPROTO_TCP, TCP_KEEPCNT, 5},
                                           Option{IPPROTO_TCP, TCP_NODELAY, 1}, Option{SOL_SOCKET, SO_REUSEADDR, 1}}) {
        int value = 0;
        socklen_t len = sizeof value;
        ASSERT_EQ(::getsockopt(client.fd(), level, option, &value, &len), 0);
        EXPECT_EQ(value, expected) << "option " << option;
    }
    settle();
    EXPECT_EQ(client.log.size(), 2u);   // no further OnSend without a would-block send
}

TEST_F(AsyncSocketTest, ConnectFailsAtOnceOnlyForBadNamesAndPorts) {
    // Used as a port nobody listens on, so the connect is refused only later, reported as 10061,
    // the ConnRefused code.
    const unsigned closedPort = freePort();
    struct Case {
        std::string host;
        int port;
        int atOnce;      // last error when Connect returns
        std::string later;   // the notification that follows, if any
    };
    // Name and port-range errors fail inside Connect with no later notification; 70000 is above
    // the largest TCP port, 65535. Only the refused connection goes through WouldBlock and a
    // connect report.
    const Case cases[] = {
        {"no-such-host.invalid", 80, sockerr::HostNotFound, ""},
        {"127.0.0.1", 0, sockerr::AddrNotAvail, ""},
        {"127.0.0.1", 70000, sockerr::AddrNotAvail, ""},
        {"127.0.0.1", static_cast<int>(closedPort), sockerr::WouldBlock, "connect:10061"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
        Probe s;
        ASSERT_TRUE(s.Create());
        EXPECT_FALSE(s.Connect(c.host, c.port));
        EXPECT_EQ(CAsyncSocket::GetLastError(), c.atOnce);
        EXPECT_TRUE(s.log.empty());
        if (c.later.empty()) {
            // Twenty milliseconds give a wrongly queued notification time to show up in the log.
            settle(20);
            EXPECT_TRUE(s.log.empty());
        } else {
            ASSERT_TRUE(until([&] { return !s.log.empty(); }));
            EXPECT_EQ(s.log, std::vector<std::string>{c.later});
        }
    }
}

// A connect that the kernel fails at once (here: to the listener from the address and port
// of a connection that is already there) is reported by a timer after Connect has
// returned; the report may start the next attempt on a new socket in the same object,
// which is reported the same way, or destroy the object.
TEST_F(AsyncSocketTest, AConnectFailedAtOnceMayBeRetriedOrTheSocketDestroyedFromItsReport) {
    // Both connects bind this same local address and port, so the second would duplicate the
    // existing connection to the listener; that failure is reported as 10049, the AddrNotAvail
    // code.
    const unsigned fixed = freePort();
    auto connectFrom = [&](Probe& p) {
        ASSERT_TRUE(p.Create(fixed, CAsyncSocket::SOCK_STREAM_TYPE, CAsyncSocket::ALL_NOTIFICATIONS, "127.0.0.1"));
        EXPECT_FALSE(p.Connect("127.0.0.1", static_cast<int>(port)));
        EXPECT_EQ(CAsyncSocket::GetLastError(), sockerr::WouldBlock);
    };
    Probe first, firstServer;
    ASSERT_NO_FATAL_FAILURE(connectFrom(first));
    ASSERT_TRUE(until([&] { return first.count("send:0") == 1 && listener.count("accept:0") == 1; }));
    ASSERT_TRUE(listener.Accept(firstServer));

    auto s = std::make_unique<Probe>();
    int reports = 0;
    // The first two reports close and reconnect the same Probe, each attempt failing and reporting
    // again; the third destroys the Probe inside its own report, which until() waits for.
    s->hook = [&](Probe& p, const std::string&) {
        EXPECT_EQ(p.log.back(), "connect:10049");
        if (++reports < 3) {
            p.Close();
            connectFrom(p);
        } else {
            s.reset();
        }
    };
    ASSERT_NO_FATAL_FAILURE(connectFrom(*s));
    EXPECT_TRUE(s->log.empty());
    ASSERT_TRUE(until([&] { return s == nullptr; }));
    EXPECT_EQ(reports, 3);
    // Gives a report that outlived the destroyed Probe a chance to run here.
    settle(20);
}

TEST_F(AsyncSocketTest, ASocketWithoutConnectOrListenIsSilentAndOccupiedObjectsRefuseCreateAndAccept) {
    Probe idle, none;
    char buf[4];
    // A Probe that was never created has no socket, so Receive and Send fail with NotSocket.
    EXPECT_EQ(none.Receive(buf, 4), -1);
    EXPECT_EQ(CAsyncSocket::GetLastError(), sockerr::NotSocket);
    EXPECT_EQ(none.Send("x", 1), -1);
    EXPECT_EQ(CAsyncSocket::GetLastError(), sockerr::NotSocket);

    ASSERT_TRUE(idle.Create());
    const int fd = idle.fd();
    // A second Create on an open socket fails and leaves the descriptor as it was.
    EXPECT_FALSE(idle.Create());
    EXPECT_EQ(idle.fd(), fd);

    Probe client;
    ASSERT_TRUE(client.Create());
    client.Connect("127.0.0.1", static_cast<int>(port));
    ASSERT_TRUE(until([&] { return listener.count("accept:0") == 1; }));
    EXPECT_FALSE(listener.Accept(idle));   // occupied: refused, untouched
    EXPECT_EQ(idle.fd(), fd);
    Probe server;
    EXPECT_TRUE(listener.Accept(server));   // the connection still waited
    settle();
    // idle neither listened nor connected, so no notification of any kind reaches it.
    EXPECT_TRUE(idle.log.empty());
}

TEST_F(AsyncSocketTest, AcceptReadinessComesAgainOnlyAfterAnAcceptCall) {
    Probe c1, c2, s1, s2;
    for (Probe* c : {&c1, &c2}) {
        ASSERT_TRUE(c->Create());
        c->Connect("127.0.0.1", static_cast<int>(port));
    }
    ASSERT_TRUE(until([&] { return c1.count("connect:0") && c2.count("connect:0"); }));
    // Two connections are pending, yet only one accept notification may come until Accept is
    // called.
    settle();
    EXPECT_EQ(listener.count("accept:0"), 1);
    ASSERT_TRUE(listener.Accept(s1));
    ASSERT_TRUE(until([&] { return listener.count("accept:0") == 2; }));
    ASSERT_TRUE(listener.Accept(s2));
    settle();
    EXPECT_EQ(listener.count("accept:0"), 2);
}

TEST_F(AsyncSocketTest, ReadingIsReArmedByEachReceiveAndAPostFromAHandlerRunsBeforeItsNextOne) {
    Probe client, server;
    ASSERT_NO_FATAL_FAILURE(connect(client, server));
    std::vector<std::string> order;
    bool stall = true;
    // While stall holds, the hook reads nothing, so the waiting bytes must not be offered again;
    // once released, each receive reads one byte and posts a task.
    server.hook = [&](Probe& s, const std::string& event) {
        if (event != "receive" || stall) return;
        order.push_back("receive");
        s.read(1);
        loop->post([&] { order.push_back("posted"); });
    };
    ASSERT_EQ(client.Send("abc", 3), 3);
    ASSERT_TRUE(until([&] { return server.count("receive:0") == 1; }));
    settle();
    EXPECT_EQ(server.count("receive:0"), 1);   // nothing read: not offered again

    stall = false;
    // Reading "a" directly re-arms reading; the hook then takes "b" and "c", one per notification,
    // so order gets exactly two receive entries, each followed by its posted task.
    ASSERT_EQ(server.read(1), 1);
    ASSERT_TRUE(until([&] { return server.data == "abc"; }));
    EXPECT_EQ(order, (std::vector<std::string>{"receive", "posted", "receive", "posted"}));
}

TEST_F(AsyncSocketTest, AnOrderlyCloseComesOnceAndOnlyAfterEveryUnreadByteWasOffered) {
    Probe client, server;
    ASSERT_NO_FATAL_FAILURE(connect(client, server));
    // Three bytes per notification: ten bytes take four receives (3, 3, 3, 1), and close:0 must
    // come only after the last.
    server.hook = [](Probe& s, const std::string& event) {
        if (event == "receive") s.read(3);
    };
    ASSERT_EQ(client.Send("0123456789", 10), 10);
    client.Close();
    ASSERT_TRUE(until([&] { return server.count("close:0") == 1; }));
    EXPECT_EQ(server.data, "0123456789");
    EXPECT_EQ(server.log, (std::vector<std::string>{"receive:0", "receive:0", "receive:0", "receive:0", "close:0"}));
    char buf[4];
    // After the close, Receive returns 0, the orderly end of the stream.
    EXPECT_EQ(server.Receive(buf, 4), 0);
    settle();
    EXPECT_EQ(server.count("close:0"), 1);
}

TEST_F(AsyncSocketTest, AResetIsReportedAsClose10054) {
    Probe client, server;
    ASSERT_NO_FATAL_FAILURE(connect(client, server));
    // Linger on with a zero timeout makes close send a reset instead of a normal shutdown.
    linger abort{1, 0};
    ASSERT_EQ(::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    client.Close();
    ASSERT_TRUE(until([&] { return !server.log.empty(); }));
    // The reset arrives only as a close with 10054, with no receive before it.
    EXPECT_EQ(server.log, std::vector<std::string>{"close:10054"});
    settle();
    EXPECT_EQ(server.log.size(), 1u);
}

TEST_F(AsyncSocketTest, SendIsOfferedAgainOnlyAfterASendThatWouldBlock) {
    Probe client, server;
    ASSERT_NO_FATAL_FAILURE(connect(client, server));
    // The server reads nothing, so the client's send buffers fill and a send finally would block.
    server.hook = [](Probe&, const std::string&) {};   // reads nothing until told
    const std::string chunk(65536, 'x');
    std::size_t sent = 0;
    int n;
    while ((n = client.Send(chunk.data(), static_cast<int>(chunk.size()))) > 0) sent += static_cast<std::size_t>(n);
    EXPECT_EQ(CAsyncSocket::GetLastError(), sockerr::WouldBlock);
    settle(20);
    // The one send:0 is still the connect's; the would-block send arms exactly one more, and the
    // settle shows it has not come yet.
    EXPECT_EQ(client.count("send:0"), 1);

    auto drain = [](Probe& s, const std::string&) {
        while (s.read(65536) > 0) {
        }
    };
    server.hook = drain;
    drain(server, "receive");
    // Draining frees buffer space, which yields exactly one further send notification and no more.
    ASSERT_TRUE(until([&] { return client.count("send:0") == 2; }));
    ASSERT_TRUE(until([&] { return server.data.size() == sent; }));
    settle(20);
    EXPECT_EQ(client.count("send:0"), 2);
}

// A hold of a zero-length receive that only a wake can end within a test.
constexpr int kLongHoldMs = 60000;

TEST_F(AsyncSocketTest, AZeroLengthReceiveHoldsReadingBackUntilWokenWhileOthersAreServed) {
    Probe client, held, otherClient, other;
    // Set before data arrives, so the zero-length receive holds reading for a minute, far beyond
    // until's five seconds.
    held.setReceiveHoldMs(kLongHoldMs);
    ASSERT_NO_FATAL_FAILURE(connect(client, held));
    ASSERT_NO_FATAL_FAILURE(connect(otherClient, other));
    held.hook = [](Probe& s, const std::string& event) {
        if (event == "receive") {
            // A zero-length receive reads nothing and returns 0; here it starts the hold instead
            // of consuming bytes.
            EXPECT_EQ(s.Receive(nullptr, 0), 0);
        }
    };
    ASSERT_EQ(client.Send("waiting", 7), 7);
    ASSERT_TRUE(until([&] { return held.count("receive:0") == 1; }));

    // The other socket is served byte by byte while held stays on hold.
    for (const char* text : {"a", "b", "c"}) {
        ASSERT_EQ(otherClient.Send(text, 1), 1);
        ASSERT_TRUE(until([&] { return other.data.back() == *text; }));
    }
    EXPECT_EQ(held.count("receive:0"), 1);

    bool woken = false;
    loop->post([&] {
        held.wakeReceive();
        woken = true;
        EXPECT_EQ(held.count("receive:0"), 1);   // never inside the caller
    });
    // With the hook cleared, the receive that the wake brings back reads the waiting bytes.
    held.hook = nullptr;
    ASSERT_TRUE(until([&] { return held.data == "waiting"; }));
    EXPECT_TRUE(woken);
}

TEST_F(AsyncSocketTest, AHeldBackReceiveComesBackByItselfAndAWakeIsCancelledByCloseOrDestruction) {
    Probe fallbackClient, fallback;
    ASSERT_NO_FATAL_FAILURE(connect(fallbackClient, fallback));
    fallback.hook = [](Probe& s, const std::string& event) {
        // The first receive starts a hold with the default period and reads nothing; the second
        // receive must come without any wake.
        if (event == "receive" && s.count("receive:0") == 1) s.Receive(nullptr, 0);
        else if (event == "receive") s.read(64);
    };
    ASSERT_EQ(fallbackClient.Send("later", 5), 5);
    ASSERT_TRUE(until([&] { return fallback.data == "later"; }));   // within the hold period

    Probe closedClient, closed, goneClient;
    auto gone = std::make_unique<Probe>();
    closed.setReceiveHoldMs(kLongHoldMs);
    gone->setReceiveHoldMs(kLongHoldMs);
    ASSERT_NO_FATAL_FAILURE(connect(closedClient, closed));
    ASSERT_NO_FATAL_FAILURE(connect(goneClient, *gone));
    for (Probe* s : {&closed, gone.get()}) {
        s->hook = [](Probe& p, const std::string&) { p.Receive(nullptr, 0); };
    }
    ASSERT_EQ(closedClient.Send("x", 1), 1);
    ASSERT_EQ(goneClient.Send("x", 1), 1);
    ASSERT_TRUE(until([&] { return closed.log.size() == 1 && gone->log.size() == 1; }));
    // A wake followed at once by Close or by destruction must deliver nothing; only closed can
    // still be inspected, and its log stays at its one receive.
    closed.wakeReceive();
    closed.Close();
    gone->wakeReceive();
    gone.reset();
    settle();
    EXPECT_EQ(closed.log.size(), 1u);
}

TEST_F(AsyncSocketTest, ASocketMayBeDestroyedInsideItsOwnHandler) {
    for (const std::string stage : {"connect", "send", "receive", "close"}) {
        SCOPED_TRACE(stage);
        Probe peer;
        auto self = std::make_unique<Probe>();
        bool destroyed = false;
        // The socket destroys itself at the named stage; other receives read, so reading stays
        // armed until that stage comes.
        self->hook = [&](Probe& s, const std::string& event) {
            if (event == stage) {
                self.reset();
                destroyed = true;
            } else if (event == "receive") {
                s.read(64);
            }
        };
        ASSERT_TRUE(self->Create());
        self->Connect("127.0.0.1", static_cast<int>(port));
        ASSERT_TRUE(until([&] { return listener.count("accept:0") == 1; }));
        ASSERT_TRUE(listener.Accept(peer));
        // Cleared so the next stage's wait for accept:0 needs a fresh accept.
        listener.log.clear();
        ASSERT_EQ(peer.Send("data", 4), 4);
        // For the close stage the peer shuts down after sending, so the close report follows the
        // data.
        if (stage == "close") peer.Close();
        ASSERT_TRUE(until([&] { return destroyed; }));
        // Gives any notification still queued for the freed socket a chance to run.
        settle(20);
    }
}

TEST_F(AsyncSocketTest, ASocketDestroyedByAnotherHandlerInTheSameRoundGetsNothingNorDoesItsDescriptorsNextOwner) {
    Probe c1, c2;
    auto s1 = std::make_unique<Probe>();
    auto s2 = std::make_unique<Probe>();
    ASSERT_NO_FATAL_FAILURE(connect(c1, *s1));
    ASSERT_NO_FATAL_FAILURE(connect(c2, *s2));
    Probe successor;
    int oldFd = -1;
    int served = 0;
    // Whichever is served first destroys the other and at once opens a listener, which
    // gets the other's descriptor; the other's event of this round must reach neither.
    auto replaceOther = [&](std::unique_ptr<Probe>* other) {
        return [&, other](Probe&, const std::string&) {
            ++served;
            oldFd = (*other)->fd();
            other->reset();
            ASSERT_TRUE(successor.Create(0, CAsyncSocket::SOCK_STREAM_TYPE, CAsyncSocket::ALL_NOTIFICATIONS, "127.0.0.1"));
            ASSERT_TRUE(successor.Listen());
        };
    };
    s1->hook = replaceOther(&s2);
    s2->hook = replaceOther(&s1);
    ASSERT_EQ(c1.Send("1", 1), 1);
    ASSERT_EQ(c2.Send("2", 1), 1);
    // Waits with poll, not the loop, so both sockets are ready when the single round below starts.
    ASSERT_TRUE(until([&] { return readableNow(s1->fd()) && readableNow(s2->fd()); }));
    // One round with a zero timeout: the first socket served destroys the other, so served must
    // stay at 1.
    loop->runOnce(0);
    ASSERT_EQ(served, 1);
    // A new socket gets the lowest free descriptor, here the one just freed by the destroyed
    // Probe.
    ASSERT_EQ(successor.fd(), oldFd);
    settle(20);
    // The destroyed socket's event from that round must not reach the listener that now holds its
    // descriptor.
    EXPECT_TRUE(successor.log.empty());
}

TEST_F(AsyncSocketTest, AnExplicitPortCanBeListenedOnAgainAtOnceAfterItsConnectionsClosed) {
    const unsigned fixed = freePort();
    auto first = std::make_unique<Probe>();
    ASSERT_TRUE(first->Create(fixed, CAsyncSocket::SOCK_STREAM_TYPE, CAsyncSocket::ALL_NOTIFICATIONS, "127.0.0.1"));
    ASSERT_TRUE(first->Listen());
    first->hook = [](Probe&, const std::string&) {};
    Probe client, server;
    ASSERT_TRUE(client.Create());
    client.Connect("127.0.0.1", static_cast<int>(fixed));
    ASSERT_TRUE(until([&] { return first->log.size() == 1 && client.count("connect:0"); }));
    ASSERT_TRUE(first->Accept(server));
    // The listening side closes first, so its port is left in TIME_WAIT.
    server.Close();
    first.reset();
    ASSERT_TRUE(until([&] { return client.count("close:0") == 1; }));
    client.Close();

    Probe again;
    // Listening on the same port must succeed at once, although TIME_WAIT entries for that port
    // remain.
    ASSERT_TRUE(again.Create(fixed, CAsyncSocket::SOCK_STREAM_TYPE, CAsyncSocket::ALL_NOTIFICATIONS, "127.0.0.1"));
    EXPECT_TRUE(again.Listen());
}

// Operator lines name an error in the system's words with the agent's code; codes of no
// errno (the resolver's, TLS failures) have words of their own, and an errno outside the
// table keeps its own reason.
TEST(SocketErrorTextTest, EveryKindOfCodeGetsTheSystemsReasonAndItsCode) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {sockerr::ConnRefused, "Connection refused (10061)"},
        {sockerr::AddrInUse, "Address already in use (10048)"},
        {sockerr::AddrNotAvail, "Cannot assign requested address (10049)"},
        {sockerr::Access, "Permission denied (10013)"},
        {sockerr::TooManyFiles, "Too many open files (10024)"},
        {sockerr::HostNotFound, "Name or service not known (11001)"},
        {sockerr::ErrnoBase + EPROTO, "Protocol error (20071)"},
        {sockerr::TlsCertificate, "certificate not accepted (30003)"},
        {12345, "unknown error (12345)"},
    };
    // ErrnoBase + EPROTO gives 20071 where EPROTO is 71, as on Linux; 12345 lies outside every
    // table and gets "unknown error".
    for (const Case& c : cases) EXPECT_EQ(sockerr::describe(c.code), c.text);
}

}  // namespace
