// Who gets in: connections that have not registered have their own limit, so idle ones
// never keep an agent out; against the real Center process.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/Process.h"
#include "support/CenterProcess.h"
#include "support/FakeAgent.h"
#include "support/WaitUntil.h"

namespace {

using Entries = std::vector<control::ServiceEntry>;

// Holds `count` connections to the Center that never send a byte and opens a new one for
// every one that the Center closes, as fast as it can, on a thread of its own.
class IdleFlood {
public:
    IdleFlood(unsigned port, int count) : port_(port), count_(count), thread_([this] { run(); }) {}
    ~IdleFlood() {
        stop_ = true;
        thread_.join();
    }
    std::size_t reopened() const { return reopened_; }

private:
    int open(int epoll) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(port_));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);   // completes in the background
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
        return fd;
    }

    void run() {
        int epoll = ::epoll_create1(EPOLL_CLOEXEC);
        std::vector<int> fds;
        for (int i = 0; i < count_; ++i) fds.push_back(open(epoll));
        std::vector<epoll_event> events(256);
        while (!stop_) {
            int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 50);
            for (int i = 0; i < n; ++i) {
                int fd = events[static_cast<std::size_t>(i)].data.fd;
                char byte;
                ssize_t got = ::recv(fd, &byte, 1, 0);
                if (got > 0 || (got < 0 && errno == EAGAIN)) continue;
                ::close(fd);   // closed by the Center, or refused: another one takes its place
                std::replace(fds.begin(), fds.end(), fd, open(epoll));
                ++reopened_;
            }
        }
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
        ::close(epoll);
    }

    unsigned port_;
    int count_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> reopened_{0};
    std::thread thread_;
};

// The descriptors this test process may use, after raising its limit as the programs do.
int openFileLimit() {
    process::raiseOpenFileLimit();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

TEST(CenterAdmissionTest, IdleConnectionsNeverKeepAnAgentOutNorPushOutARefusedOne) {
    const int idle = std::min(2000, openFileLimit() - 100);
    const std::size_t table = 100;
    CenterProcess center({"--max-unregistered", std::to_string(table), "--register-timeout", "30"});
    FakeAgent steady(center.port());
    ASSERT_EQ(steady.registerAs(u"steady", {u"s"}), 1);
    ASSERT_EQ(steady.serviceList(), Entries{});
    // Refused, and kept open to read the refusal.
    FakeAgent refused(center.port());
    ASSERT_EQ(refused.registerAs(u"steady"), 0);

    IdleFlood flood(center.port(), idle);
    // Every connection of the table has been pushed out many times over.
    ASSERT_TRUE(waitUntil([&] { return flood.reopened() >= 10 * table; }, kWait)) << flood.reopened();
    FakeAgent newcomer(center.port());
    EXPECT_EQ(newcomer.registerAs(u"newcomer", {u"n"}), 1);
    EXPECT_EQ(newcomer.serviceList(), (Entries{{u"steady", u"s"}}));
    EXPECT_EQ(steady.serviceList(), (Entries{{u"newcomer", u"n"}}));
    ASSERT_TRUE(steady.send(control::buildServiceListRequest));
    EXPECT_EQ(steady.serviceList(), (Entries{{u"newcomer", u"n"}}));
    EXPECT_FALSE(refused.conn.closedWithin(Ms(0)));
    EXPECT_FALSE(center.waitForLog("closed to make room for a newer connection (100 waiting to register)").empty());
    EXPECT_EQ(center.logText().find("\"steady\" (127.0.0.1) disconnected"), std::string::npos);
}

// A Center that runs out of descriptors says so once, keeps serving its agents, lets new
// connections wait, and takes them once load falls.
TEST(CenterAdmissionTest, RunningOutOfDescriptorsIsLoggedOnceAndTheCenterRecovers) {
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";
    CenterProcess center({"--max-agents", "1000", "--max-unregistered", "1000", "--register-timeout", "30"},
                         {"/usr/bin/prlimit", "--nofile=64:64", "--"});
    EXPECT_FALSE(center.waitForLog("open-file limit 64: room for").empty());
    EXPECT_FALSE(center.waitForLog("warning: these limits need up to").empty());
    FakeAgent steady(center.port());
    ASSERT_EQ(steady.registerAs(u"steady", {u"s"}), 1);
    ASSERT_EQ(steady.serviceList(), Entries{});

    std::vector<std::unique_ptr<TcpClient>> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<TcpClient>(center.port()));
    ASSERT_FALSE(center.waitForLog("out of descriptors").empty());
    ASSERT_TRUE(steady.send(control::buildServiceListRequest));
    EXPECT_EQ(steady.serviceList(), Entries{});

    idle.resize(20);   // load falls
    ASSERT_FALSE(center.waitForLog("accepting again: every waiting connection taken").empty());
    FakeAgent newcomer(center.port());
    EXPECT_EQ(newcomer.registerAs(u"newcomer", {u"n"}), 1);
    EXPECT_EQ(steady.serviceList(), (Entries{{u"newcomer", u"n"}}));
    std::string log = center.logText();
    EXPECT_EQ(log.find("accepting failed"), log.rfind("accepting failed")) << log;
}

}  // namespace
