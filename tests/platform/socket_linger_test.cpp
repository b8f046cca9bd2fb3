// Ending connections: in order (the peer reads everything that was queued, then the end
// of the stream, even while it is still sending itself), with a reset, and the bounds of
// the linger that an orderly close may need.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/AsyncSocket.h"
#include "platform/EventLoop.h"
#include "platform/SocketLinger.h"
#include "support/FakeAgent.h"

using namespace std::chrono_literals;

namespace {

class LingerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(listener.Create(0, CAsyncSocket::SOCK_STREAM_TYPE, CAsyncSocket::ALL_NOTIFICATIONS, "127.0.0.1"));
        ASSERT_TRUE(listener.Listen(5));
        std::string address;
        ASSERT_TRUE(listener.GetSockName(address, port));
    }
    // A blocking peer connected to a socket of the loop that reads nothing on its own.
    std::unique_ptr<TcpClient> connect(CAsyncSocket& server) {
        auto peer = std::make_unique<TcpClient>(port);
        EXPECT_TRUE(peer->connected());
        EXPECT_TRUE(loop->runUntil([&] { return listener.Accept(server); }, 5s));
        return peer;
    }
    // Queues bytes on server until its socket takes no more; how many it took.
    static std::size_t fill(CAsyncSocket& server) {
        std::string chunk(65536, 'x');
        std::size_t queued = 0;
        for (int n; (n = server.Send(chunk.data(), static_cast<int>(chunk.size()))) > 0;) queued += static_cast<std::size_t>(n);
        return queued;
    }
    std::unique_ptr<EventLoop> loop = EventLoop::create();
    CAsyncSocket listener;
    unsigned port = 0;
};

TEST_F(LingerTest, AnOrderlyCloseDeliversEverythingQueuedWhereAResetDropsIt) {
    struct Case {
        const char* name;
        bool orderly;
    } cases[] = {{"orderly", true}, {"reset", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAsyncSocket server;
        auto peer = connect(server);
        // The peer's bytes stay unread: closing such a socket makes the kernel reset it.
        ASSERT_TRUE(peer->sendAll(std::string(256 * 1024, 'p').data(), 256 * 1024));
        std::size_t queued = fill(server);
        ASSERT_GT(queued, 0u);
        if (c.orderly) server.CloseOrderly();
        else server.CloseWithReset();
        EXPECT_FALSE(server.hasSocket());
        EXPECT_EQ(loop->linger().size(), c.orderly ? 1u : 0u);

        std::optional<Bytes> got = peer->readToEnd(5s);
        int error = errno;
        if (c.orderly) {
            ASSERT_TRUE(got) << "error " << error;
            EXPECT_EQ(got->size(), queued);
            // The peer ends too: the lingering connection is closed.
            peer->close();
            EXPECT_TRUE(loop->runUntil([&] { return loop->linger().size() == 0; }, 5s));
        } else {
            EXPECT_FALSE(got);
            EXPECT_EQ(error, ECONNRESET);
        }
    }
}

TEST_F(LingerTest, ALingerIsBoundedInTimeAndInNumber) {
    // A peer that has ended with nothing unread: nothing can arrive, no linger.
    {
        CAsyncSocket server;
        auto peer = connect(server);
        peer->shutdownWrite();
        char none;
        EXPECT_TRUE(loop->runUntil([&] { return server.Receive(&none, 1) == 0; }, 5s));
        server.CloseOrderly();
        EXPECT_EQ(loop->linger().size(), 0u);
    }
    // A peer that never ends: the linger period closes the connection.
    loop->linger().setPeriodMs(100);
    CAsyncSocket lingering;
    auto silent = connect(lingering);
    lingering.CloseOrderly();
    EXPECT_EQ(loop->linger().size(), 1u);
    EXPECT_TRUE(loop->runUntil([&] { return loop->linger().size() == 0; }, 5s));
    // No room left: closed at once.
    loop->linger().setCapacity(0);
    CAsyncSocket crowded;
    auto other = connect(crowded);
    crowded.CloseOrderly();
    EXPECT_EQ(loop->linger().size(), 0u);
    EXPECT_TRUE(other->closedWithin(5s));
}

}  // namespace
