// A burst of local programs at a consumer's local port, through real processes: 200
// clients connect at the same moment; every connection is made at once (none refused,
// no connection attempt or byte sent again) and every client gets the whole answer of
// the HTTP server behind the provider.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "Parties.h"

namespace e2e {
namespace {

// One local program: a non-blocking connection to 127.0.0.1:port, started at once.
class BurstClient {
public:
    explicit BurstClient(unsigned port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)
            error_ = errno;
    }
    ~BurstClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    BurstClient(const BurstClient&) = delete;
    BurstClient& operator=(const BurstClient&) = delete;

    int fd() const { return fd_; }
    // The connection's outcome once it is writable: 0, or the error that ended it.
    int connectError() {
        if (fd_ < 0) return EBADF;
        socklen_t size = sizeof error_;
        if (error_ == 0) ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error_, &size);
        return error_;
    }
    bool send(const std::string& bytes) const {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads what is waiting; true once the server has ended the stream (or it failed).
    bool readAvailable() {
        char buffer[16384];
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            ended_ = true;
            return true;
        }
    }
    bool ended() const { return ended_; }
    const std::string& received() const { return received_; }
    // Segments this connection sent again, its SYN included: a dropped connection
    // attempt or a dropped handshake completion both show here.
    unsigned retransmissions() const {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return ~0u;
        return info.tcpi_total_retrans;
    }

private:
    int fd_;
    int error_ = 0;
    bool ended_ = false;
    std::string received_;
};

// Polls the clients that `pending` selects until each has `events` or the deadline passes;
// `ready` runs for each client as it becomes ready and says whether it is done.
template <class Pending, class Ready>
bool pollUntilDone(std::vector<std::unique_ptr<BurstClient>>& clients, short events, Pending pending, Ready ready,
                   milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::vector<bool> done(clients.size(), false);
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (done[i] || !pending(*clients[i])) continue;
            fds.push_back({clients[i]->fd(), events, 0});
            which.push_back(i);
        }
        if (fds.empty()) return true;
        auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        for (std::size_t k = 0; k < fds.size(); ++k)
            if (fds[k].revents != 0) done[which[k]] = ready(*clients[which[k]]);
    }
}

TEST(BurstTest, TwoHundredProgramsAtOnceAreAllConnectedAtOnceAndAllServed) {
    constexpr int kBurst = 200;
    HttpServer http;
    const std::string page(10 * 1024, 'w');
    writeFile(http.file("page.html"), page);
    Center center;
    Agent provider{"prov", center.port()};
    Agent consumer{"cons", center.port()};
    const unsigned localPort = static_cast<unsigned>(freePort());
    provider.offer({{"web", http.port()}});
    consumer.assign({{"prov", "web", localPort}});
    provider.start();
    consumer.start();
    ASSERT_TRUE(waitUntil([&] { return portListens(localPort); }, kWait));

    std::vector<std::unique_ptr<BurstClient>> clients;
    for (int i = 0; i < kBurst; ++i) clients.push_back(std::make_unique<BurstClient>(localPort));
    // Writable means the handshake is over; the agent accepts each only at its start.
    ASSERT_TRUE(pollUntilDone(clients, POLLOUT, [](BurstClient&) { return true; }, [](BurstClient&) { return true; },
                              kWait));
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_EQ(clients[i]->connectError(), 0) << "client " << i;
        ASSERT_TRUE(clients[i]->send("GET /page.html HTTP/1.0\r\n\r\n")) << "client " << i;
    }

    ASSERT_TRUE(pollUntilDone(
        clients, POLLIN, [](BurstClient& c) { return !c.ended(); }, [](BurstClient& c) { return c.readAvailable(); },
        seconds(120)));
    for (int i = 0; i < kBurst; ++i) {
        const std::string& reply = clients[i]->received();
        EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u) << "client " << i << ": " << reply.substr(0, 80);
        ASSERT_GE(reply.size(), page.size()) << "client " << i;
        EXPECT_EQ(reply.compare(reply.size() - page.size(), page.size(), page), 0) << "client " << i;
        EXPECT_EQ(clients[i]->retransmissions(), 0u) << "client " << i;
    }
}

}  // namespace
}  // namespace e2e
