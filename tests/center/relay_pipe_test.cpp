// The relay pipe in process, between real loopback connections, where a test can make
// the Center's side of a connection slow enough that bytes wait in the pipe. Every test
// runs with both channel kinds: spliced through a kernel pipe, and copied (the fallback).
#include "center/RelayPipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "center/ListenSocket.h"
#include "platform/Process.h"
#include "platform/Window.h"
#include "support/FakeAgent.h"

namespace {

class RelayPipeTest : public testing::TestWithParam<ChannelKind>, public RelayPipeOwner {
protected:
    void SetUp() override {
        // As in the Center: a splice towards a reset connection raises SIGPIPE.
        process::ignoreSignal(SIGPIPE);
        ASSERT_TRUE(loop);
        ASSERT_TRUE(listener.open("127.0.0.1", 0, 8));
    }

    // The Center's end of the connection a client has just made.
    std::unique_ptr<RelayEnd> accept() {
        EXPECT_TRUE(loop->runUntil([&] { return accepted != nullptr; }, kWait));
        return std::move(accepted);
    }

    void onPipeEnded(RelayPipe&) override { ended = true; }

    std::unique_ptr<EventLoop> loop = EventLoop::create();
    // The peers run in threads of their own; a short tick lets the loop look at
    // conditions they change between its rounds.
    ThreadTimer tick{5, [] {}};
    std::unique_ptr<RelayEnd> accepted;
    ListenSocket listener{[this] {
        auto end = std::make_unique<RelayEnd>();
        if (listener.Accept(*end)) accepted = std::move(end);
    }};
    bool ended = false;
};

// The provider's path is narrow (small buffers on both of its sides), so most of what
// the consumer sent still waits in the pipe when the consumer's close arrives. With a
// narrow receive window on the consumer's connection the bytes come in small segments,
// which fill a kernel pipe's slots long before its capacity in bytes.
TEST_P(RelayPipeTest, OrderlyCloseDeliversEverythingHeldBeforeTheOtherSideIsShutDown) {
    const int defaultWindow = 1 << 20;
    for (int consumerWindow : {defaultWindow, 2048}) {
        SCOPED_TRACE("consumer receive buffer " + std::to_string(consumerWindow));
        ended = false;
        // Accepted connections take the listener's receive buffer, and with it their window.
        ASSERT_TRUE(listener.SetSockOpt(sockopt::ReceiveBuffer, &consumerWindow, sizeof consumerWindow));
        TcpClient consumer(listener.port());
        auto consumerEnd = accept();
        ASSERT_TRUE(listener.SetSockOpt(sockopt::ReceiveBuffer, &defaultWindow, sizeof defaultWindow));
        TcpClient provider(listener.port(), nullptr, 4096);
        auto providerEnd = accept();
        int small = 4096;
        ASSERT_TRUE(providerEnd->SetSockOpt(sockopt::SendBuffer, &small, sizeof small));
        RelayPipe pipe(1, "session 1", std::move(consumerEnd), std::move(providerEnd), *this, GetParam());
        pipe.start();

        Bytes sent(1 << 20);
        for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 31 + (i >> 10));
        std::atomic<bool> done{false};
        std::optional<Bytes> received;
        std::thread writer([&] {
            EXPECT_TRUE(consumer.sendAll(sent));
            consumer.close();
        });
        std::thread reader([&] {
            received = provider.readToEnd();
            done = true;
        });
        bool finished = loop->runUntil([&] { return done.load(); }, kWait);
        writer.join();
        reader.join();
        ASSERT_TRUE(finished);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->size(), sent.size());
        EXPECT_TRUE(*received == sent);

        EXPECT_FALSE(ended);   // the provider may still send; the pipe ends when it closes too
        provider.close();
        EXPECT_TRUE(loop->runUntil([&] { return ended; }, kWait));
    }
}

// Both sides send a megabyte at once through narrow paths, then end their sending: each
// direction is held back and resumed many times, each half-close arrives after the last
// byte, and the pipe ends by itself once both directions are done.
TEST_P(RelayPipeTest, BothDirectionsAtOnceThroughNarrowPathsLoseNothing) {
    TcpClient consumer(listener.port(), nullptr, 4096);
    auto consumerEnd = accept();
    TcpClient provider(listener.port(), nullptr, 4096);
    auto providerEnd = accept();
    int small = 4096;
    ASSERT_TRUE(consumerEnd->SetSockOpt(sockopt::SendBuffer, &small, sizeof small));
    ASSERT_TRUE(providerEnd->SetSockOpt(sockopt::SendBuffer, &small, sizeof small));
    RelayPipe pipe(3, "session 3", std::move(consumerEnd), std::move(providerEnd), *this, GetParam());
    pipe.start();

    Bytes up(1 << 20);
    Bytes down(1 << 20);
    for (std::size_t i = 0; i < up.size(); ++i) {
        up[i] = static_cast<std::uint8_t>(i * 31 + (i >> 10));
        down[i] = static_cast<std::uint8_t>(i * 17 + (i >> 9) + 5);
    }
    std::optional<Bytes> atProvider;
    std::optional<Bytes> atConsumer;
    std::atomic<int> done{0};
    std::vector<std::thread> peers;
    peers.emplace_back([&] {
        EXPECT_TRUE(consumer.sendAll(up));
        consumer.shutdownWrite();
    });
    peers.emplace_back([&] {
        EXPECT_TRUE(provider.sendAll(down));
        provider.shutdownWrite();
    });
    peers.emplace_back([&] {
        atProvider = provider.readToEnd();
        ++done;
    });
    peers.emplace_back([&] {
        atConsumer = consumer.readToEnd();
        ++done;
    });
    bool finished = loop->runUntil([&] { return done.load() == 2 && ended; }, kWait);
    for (std::thread& t : peers) t.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(atProvider && atConsumer);
    EXPECT_EQ(atProvider->size(), up.size());
    EXPECT_TRUE(*atProvider == up);
    EXPECT_EQ(atConsumer->size(), down.size());
    EXPECT_TRUE(*atConsumer == down);
}

// A reset on one side is passed on as a reset: the other side sees its connection fail,
// never an orderly end that would make a cut stream look complete, and the pipe ends.
TEST_P(RelayPipeTest, ResetOnOneSideResetsTheOther) {
    TcpClient consumer(listener.port());
    auto consumerEnd = accept();
    TcpClient provider(listener.port());
    auto providerEnd = accept();
    RelayPipe pipe(2, "session 2", std::move(consumerEnd), std::move(providerEnd), *this, GetParam());
    pipe.start();

    ASSERT_TRUE(consumer.sendAll("abc", 3));
    Bytes got;
    ASSERT_TRUE(loop->runUntil([&] { return provider.readSome(got, Ms(1)) && got.size() >= 3; }, kWait));
    consumer.reset();
    EXPECT_TRUE(loop->runUntil([&] { return ended; }, kWait));

    std::optional<Bytes> rest = provider.readToEnd();
    EXPECT_FALSE(rest) << "an orderly end after " << rest->size() << " bytes";
    EXPECT_EQ(errno, ECONNRESET);
}

// A process that does not ignore SIGPIPE gets no pipe (a splice towards a reset
// connection would kill it): the session copies its bytes, says why once, and relays.
TEST_F(RelayPipeTest, ASessionThatCannotSpliceSaysWhyAndCopies) {
    std::signal(SIGPIPE, SIG_DFL);
    TcpClient consumer(listener.port());
    auto consumerEnd = accept();
    TcpClient provider(listener.port());
    auto providerEnd = accept();
    RelayPipe pipe(4, "session 4", std::move(consumerEnd), std::move(providerEnd), *this);
    testing::internal::CaptureStderr();
    pipe.start();
    const std::string log = testing::internal::GetCapturedStderr();
    process::ignoreSignal(SIGPIPE);
    const std::string line = " session 4 copies its bytes, not splicing: SIGPIPE is not ignored\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "one line per session: " << log;

    ASSERT_TRUE(consumer.sendAll("abc", 3));
    Bytes got;
    ASSERT_TRUE(loop->runUntil([&] { return provider.readSome(got, Ms(1)) && got.size() >= 3; }, kWait));
    EXPECT_EQ(std::string(got.begin(), got.end()), "abc");
}

INSTANTIATE_TEST_SUITE_P(Channels, RelayPipeTest, testing::Values(ChannelKind::Splice, ChannelKind::Copy),
                         [](const testing::TestParamInfo<ChannelKind>& info) {
                             return info.param == ChannelKind::Splice ? "Splice" : "Copy";
                         });

}  // namespace
