// The relay pipe in process, between real loopback connections, where a test can make
// the Center's side of a connection slow enough that bytes wait in the pipe.
#include "center/RelayPipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "center/ListenSocket.h"
#include "platform/Window.h"
#include "support/FakeAgent.h"

namespace {

class RelayPipeTest : public testing::Test, public RelayPipeOwner {
protected:
    void SetUp() override {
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
// the consumer sent still waits in the pipe when the consumer's close arrives.
TEST_F(RelayPipeTest, OrderlyCloseDeliversEverythingHeldBeforeTheOtherSideIsShutDown) {
    TcpClient consumer(listener.port());
    auto consumerEnd = accept();
    TcpClient provider(listener.port(), nullptr, 4096);
    auto providerEnd = accept();
    int small = 4096;
    ASSERT_TRUE(providerEnd->SetSockOpt(0x1001, &small, sizeof small));   // send buffer
    RelayPipe pipe(1, "session 1", std::move(consumerEnd), std::move(providerEnd), *this);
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

// A reset on one side ends the other in order: it reads the end of the stream (no reset),
// what it still sends towards the reset side is dropped, and the pipe ends once it closes.
TEST_F(RelayPipeTest, ResetOnOneSideEndsTheOtherInOrder) {
    TcpClient consumer(listener.port());
    auto consumerEnd = accept();
    TcpClient provider(listener.port());
    auto providerEnd = accept();
    RelayPipe pipe(2, "session 2", std::move(consumerEnd), std::move(providerEnd), *this);
    pipe.start();

    ASSERT_TRUE(consumer.sendAll("abc", 3));
    Bytes got;
    ASSERT_TRUE(loop->runUntil([&] { return provider.readSome(got, Ms(1)) && got.size() >= 3; }, kWait));
    consumer.reset();
    ASSERT_TRUE(provider.sendAll("late", 4));

    std::optional<Bytes> rest;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        rest = provider.readToEnd();
        done = true;
    });
    bool finished = loop->runUntil([&] { return done.load(); }, kWait);
    reader.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(rest && rest->empty());
    EXPECT_FALSE(ended);
    provider.close();
    EXPECT_TRUE(loop->runUntil([&] { return ended; }, kWait));
}

}  // namespace
