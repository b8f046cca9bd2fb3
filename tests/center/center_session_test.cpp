// Relay sessions between a fake consumer and a fake provider, against the real Center.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "support/CenterProcess.h"
#include "support/FakeAgent.h"

namespace {

using control::MsgType;

struct Assigned {
    std::int32_t sessionID = 0;
    unsigned consumerPort = 0;
    unsigned providerPort = 0;
};

struct Relay {
    std::unique_ptr<TcpClient> consumer;
    std::unique_ptr<TcpClient> provider;
};

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 12));
    return b;
}

// A consumer "C" and a provider "P" offering "svc", registered with one Center.
class Parties {
public:
    Parties(unsigned centerPort, const std::u16string& suffix = u"")
        : consumer(centerPort), provider(centerPort), providerName(u"P" + suffix) {
        EXPECT_EQ(provider.registerAs(providerName, {u"svc"}), 1);
        EXPECT_EQ(consumer.registerAs(u"C" + suffix), 1);
    }

    // ConnectRequest, then SessionAssign at the consumer and ASideRequest at the provider.
    Assigned request(std::int32_t reqID) {
        Assigned a;
        EXPECT_TRUE(consumer.send(connectRequest(reqID, providerName, u"svc")));
        auto assign = consumer.waitFor(control::SessionAssign);
        auto aside = provider.waitFor(control::ASideRequest);
        if (!assign || !aside) {
            ADD_FAILURE() << "no SessionAssign or ASideRequest";
            return a;
        }
        auto sa = control::readSessionAssign(assign->data(), assign->size());
        auto ar = control::readASideRequest(aside->data(), aside->size());
        EXPECT_EQ(sa.reqID, reqID);
        EXPECT_EQ(sa.offerNode, providerName);
        EXPECT_EQ(sa.serviceName, u"svc");
        EXPECT_EQ(ar.serviceName, u"svc");
        EXPECT_EQ(ar.sessionID, sa.sessionID);
        EXPECT_NE(sa.relayPort, ar.relayPort);
        a.sessionID = sa.sessionID;
        a.consumerPort = static_cast<unsigned>(sa.relayPort);
        a.providerPort = static_cast<unsigned>(ar.relayPort);
        return a;
    }

    // The provider's A-side: connects its relay connection and reports it.
    std::unique_ptr<TcpClient> connectASide(const Assigned& a, int receiveBuffer = 0) {
        auto relay = std::make_unique<TcpClient>(a.providerPort, nullptr, receiveBuffer);
        EXPECT_TRUE(relay->connected());
        EXPECT_TRUE(provider.send(report(control::ASideConnectReport, a.sessionID, 1)));
        return relay;
    }

    // The rest of a well-behaved set-up, up to TransferStart 1.
    Relay establish(const Assigned& a, std::int32_t reqID, int providerReceiveBuffer = 0) {
        Relay r;
        r.provider = connectASide(a, providerReceiveBuffer);
        auto bside = provider.waitFor(control::BSideRequest);
        EXPECT_TRUE(bside);
        if (bside) {
            EXPECT_EQ(control::readBSideRequest(bside->data(), bside->size()).sessionID, a.sessionID);
        }
        EXPECT_TRUE(provider.send(report(control::BSideConnectReport, a.sessionID, 1)));
        r.consumer = std::make_unique<TcpClient>(a.consumerPort);
        EXPECT_TRUE(r.consumer->connected());
        EXPECT_TRUE(consumer.send(report(control::RelayConnectReport, a.sessionID, 1)));
        auto start = consumer.waitFor(control::TransferStart);
        EXPECT_TRUE(start);
        if (start) {
            auto ts = control::readTransferStart(start->data(), start->size());
            EXPECT_EQ(ts.result, 1);
            EXPECT_EQ(ts.reqID, reqID);
            EXPECT_EQ(ts.offerNode, providerName);
            EXPECT_EQ(ts.serviceName, u"svc");
        }
        return r;
    }

    // The result of the consumer's next TransferStart for reqID (-1 if none came).
    int transferResult(std::int32_t reqID) {
        auto start = consumer.waitFor(control::TransferStart);
        if (!start) return -1;
        auto ts = control::readTransferStart(start->data(), start->size());
        EXPECT_EQ(ts.reqID, reqID);
        return ts.result;
    }

    FakeAgent consumer;
    FakeAgent provider;
    std::u16string providerName;
};

TEST(CenterSessionTest, RelaysBothWaysWithFlowControlAndDeliversEverythingAtTheEnd) {
    CenterProcess center;
    Parties p(center.port());
    Assigned a = p.request(7);
    Relay r = p.establish(a, 7);
    ASSERT_TRUE(r.consumer && r.provider);
    ASSERT_FALSE(center.waitForLog("session " + std::to_string(a.sessionID) + " established").empty());

    // Established relays outlive their agents' control connections.
    p.provider.conn.close();
    ASSERT_FALSE(center.waitForLog("\"P\" (127.0.0.1) disconnected").empty());

    // Both sides send far more than the buffers on the way hold, then end their sending.
    // The consumer is read only after the provider has received everything, so the
    // provider-to-consumer direction fills up and must be held back without loss.
    const std::size_t size = 3 << 20;
    Bytes up = pattern(size, 1), down = pattern(size, 99);
    std::thread consumerWriter([&] {
        EXPECT_TRUE(r.consumer->sendAll(up));
        r.consumer->shutdownWrite();
    });
    std::thread providerWriter([&] {
        EXPECT_TRUE(r.provider->sendAll(down));
        r.provider->shutdownWrite();
    });
    auto atProvider = r.provider->readToEnd();
    auto atConsumer = r.consumer->readToEnd();
    consumerWriter.join();
    providerWriter.join();
    ASSERT_TRUE(atProvider && atConsumer);
    EXPECT_TRUE(*atProvider == up) << atProvider->size();
    EXPECT_TRUE(*atConsumer == down) << atConsumer->size();

    r.consumer->close();
    r.provider->close();
    std::string end = center.waitForLog("session " + std::to_string(a.sessionID) + " ended");
    EXPECT_NE(end.find("3145728 bytes consumer->provider, 3145728 bytes provider->consumer"), std::string::npos)
        << end;
}

TEST(CenterSessionTest, ConsumerCloseDeliversItsLastBytesBeforeTheProviderIsClosed) {
    CenterProcess center;
    Parties p(center.port());
    Assigned a = p.request(1);
    // The provider reads through a small receive buffer, so the Center still holds bytes
    // when the consumer's close reaches it.
    Relay r = p.establish(a, 1, 4096);
    ASSERT_TRUE(r.consumer && r.provider);
    Bytes last = pattern(8 << 20, 5);
    std::thread writer([&] {
        EXPECT_TRUE(r.consumer->sendAll(last));
        r.consumer->close();   // a full close right after the last bytes
    });
    auto atProvider = r.provider->readToEnd();
    writer.join();
    ASSERT_TRUE(atProvider);
    EXPECT_TRUE(*atProvider == last) << atProvider->size();
}

TEST(CenterSessionTest, RelayConnectionFromAnotherAddressIsClosedAndDoesNotCount) {
    CenterProcess center;
    Parties p(center.port());
    Assigned a = p.request(3);
    for (unsigned port : {a.consumerPort, a.providerPort}) {
        TcpClient intruder(port, "127.0.0.2");
        ASSERT_TRUE(intruder.connected());
        EXPECT_TRUE(intruder.closedWithin(kWait));
    }
    EXPECT_NE(center.waitForLog("from 127.0.0.2").find("closed: expected one from 127.0.0.1"), std::string::npos);

    Relay r = p.establish(a, 3);
    ASSERT_TRUE(r.consumer && r.provider);
    ASSERT_TRUE(r.consumer->sendAll("ping", 4));
    char got[4] = {};
    ASSERT_TRUE(r.provider->readExact(got, 4));
    EXPECT_EQ(std::string(got, 4), "ping");
}

TEST(CenterSessionTest, ClearRelayPortsAreTakenAtRandomSoTheNextOnesCannotBeTakenFirst) {
    // A relay listener in clear text takes the first connection from the agent's address. A
    // process there that connects to the ports after the last session's took every
    // session's relay connection while ports were taken in order; taken at random, its
    // guesses miss (a hit is as likely as guessing 2 ports of 25000).
    const unsigned low = 30000, high = 54999;
    CenterProcess center({"--relay-ports", std::to_string(low) + "-" + std::to_string(high)});
    Parties p(center.port());
    unsigned last = 0;
    for (std::int32_t reqID = 1; reqID <= 6; ++reqID) {
        SCOPED_TRACE("session " + std::to_string(reqID));
        Assigned a = p.request(reqID);
        for (unsigned port : {a.consumerPort, a.providerPort}) {
            EXPECT_GE(port, low);
            EXPECT_LE(port, high);
        }
        if (last != 0) {
            for (unsigned guess : {last + 1, last + 2}) TcpClient squatter(guess <= high ? guess : guess - (high - low + 1));
        }
        last = std::max(a.consumerPort, a.providerPort);
        Relay r = p.establish(a, reqID);
        ASSERT_TRUE(r.consumer && r.provider);
        ASSERT_TRUE(r.consumer->sendAll("ping", 4));
        char got[4] = {};
        ASSERT_TRUE(r.provider->readExact(got, 4));
        EXPECT_EQ(std::string(got, 4), "ping");
    }
}

TEST(CenterSessionTest, UnknownNodeOrServiceIsRefused) {
    CenterProcess center;
    Parties p(center.port());
    struct Case {
        std::u16string node, service;
    } cases[] = {{u"P", u"nosuch"}, {u"nobody", u"svc"}, {u"C", u"svc"}, {u"", u""}};
    std::int32_t reqID = 40;
    for (const Case& c : cases) {
        ASSERT_TRUE(p.consumer.send(connectRequest(++reqID, c.node, c.service)));
        auto start = p.consumer.waitFor(control::TransferStart);
        ASSERT_TRUE(start);
        auto ts = control::readTransferStart(start->data(), start->size());
        EXPECT_EQ(ts.result, 0);
        EXPECT_EQ(ts.reqID, reqID);
        EXPECT_EQ(ts.offerNode, c.node);
        EXPECT_EQ(ts.serviceName, c.service);
    }
}

// Every failure during set-up ends the session: TransferStart 0 to the consumer (while it
// is there), the provider's relay connection closed, both relay listeners closed. The log
// says in words who failed at what (the suffix of case i is 'a' + i).
TEST(CenterSessionTest, FailureDuringSetUpEndsTheSession) {
    CenterProcess center;
    struct Case {
        const char* name;
        bool consumerStays;
        std::function<void(Parties&, const Assigned&)> fail;
        const char* logged;
    } cases[] = {
        {"A-side report 0", true,
         [](Parties& p, const Assigned& a) { p.provider.send(report(control::ASideConnectReport, a.sessionID, 0)); },
         "failed: provider \"Pa\" could not make its relay connection"},
        {"B-side report 0", true,
         [](Parties& p, const Assigned& a) {
             p.provider.send(report(control::ASideConnectReport, a.sessionID, 1));
             EXPECT_TRUE(p.provider.waitFor(control::BSideRequest));
             p.provider.send(report(control::BSideConnectReport, a.sessionID, 0));
         },
         "failed: provider \"Pb\" could not connect to its service \"svc\""},
        {"relay report 0", true,
         [](Parties& p, const Assigned& a) { p.consumer.send(report(control::RelayConnectReport, a.sessionID, 0)); },
         "failed: consumer \"Cc\" could not make its relay connection"},
        {"consumer relay connection closed", true,
         [](Parties&, const Assigned& a) {
             TcpClient relay(a.consumerPort);
             EXPECT_TRUE(relay.connected());
         },
         "failed: consumer \"Cd\" relay connection closed before the start"},
        {"provider gone", true, [](Parties& p, const Assigned&) { p.provider.conn.close(); },
         "failed: provider \"Pe\" gone"},
        {"consumer gone", false, [](Parties& p, const Assigned&) { p.consumer.conn.close(); },
         "failed: consumer \"Cf\" gone"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parties p(center.port(), std::u16string(1, char16_t(u'a' + i++)));
        Assigned a = p.request(5);
        TcpClient providerRelay(a.providerPort);
        ASSERT_TRUE(providerRelay.connected());
        c.fail(p, a);
        if (c.consumerStays) {
            EXPECT_EQ(p.transferResult(5), 0);
        }
        EXPECT_TRUE(providerRelay.closedWithin(kWait));
        EXPECT_NE(center.waitForLog("session " + std::to_string(a.sessionID) + " failed").find(c.logged),
                  std::string::npos);
        EXPECT_FALSE(TcpClient(a.consumerPort).connected());
        EXPECT_FALSE(TcpClient(a.providerPort).connected());
    }
}

TEST(CenterSessionTest, SetUpTimesOut) {
    CenterProcess center({"--setup-timeout", "0.3"});
    Parties p(center.port());
    Assigned a = p.request(9);
    EXPECT_EQ(p.transferResult(9), 0);   // the provider never answered
    EXPECT_NE(center.waitForLog("session " + std::to_string(a.sessionID) + " failed").find("timed out"),
              std::string::npos);
}

// With two sessions in set-up per consumer and one waiting request, a fourth request is
// refused at once, and the waiting one starts when a session leaves set-up.
TEST(CenterSessionTest, RequestsBeyondTheSetUpLimitWaitOrAreRefused) {
    CenterProcess center({"--max-setup-per-agent", "2", "--setup-queue", "1"});
    Parties p(center.port());
    for (std::int32_t reqID = 1; reqID <= 4; ++reqID) ASSERT_TRUE(p.consumer.send(connectRequest(reqID, u"P", u"svc")));

    auto nextAtConsumer = [&]() -> std::pair<std::int32_t, std::int32_t> {   // (type, reqID)
        for (;;) {
            auto f = p.consumer.next();
            if (!f) return {0, 0};
            std::int32_t type = frame::messageType(f->data());
            if (type == control::SessionAssign) return {type, control::readSessionAssign(f->data(), f->size()).reqID};
            if (type == control::TransferStart) {
                auto ts = control::readTransferStart(f->data(), f->size());
                EXPECT_EQ(ts.result, 0);
                return {type, ts.reqID};
            }
        }
    };
    using P = std::pair<std::int32_t, std::int32_t>;
    EXPECT_EQ(nextAtConsumer(), P(control::SessionAssign, 1));
    EXPECT_EQ(nextAtConsumer(), P(control::SessionAssign, 2));
    EXPECT_EQ(nextAtConsumer(), P(control::TransferStart, 4));

    auto first = p.provider.waitFor(control::ASideRequest);
    ASSERT_TRUE(first);
    std::int32_t firstSession = control::readASideRequest(first->data(), first->size()).sessionID;
    ASSERT_TRUE(p.provider.send(report(control::ASideConnectReport, firstSession, 0)));
    EXPECT_EQ(nextAtConsumer(), P(control::TransferStart, 1));
    EXPECT_EQ(nextAtConsumer(), P(control::SessionAssign, 3));
}

}  // namespace
