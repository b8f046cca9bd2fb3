// tw-bench-server [--port N]: serves the load generators' workloads on 127.0.0.1 (port 0
// or none: the system chooses). Prints "PORT <n>" once listening; runs until killed.
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Net.h"
#include "Options.h"
#include "Poller.h"
#include "ServerConnection.h"

using namespace bench;

namespace {

// The read and write interest last registered for a connection. update() compares it with what the
// connection wants and calls the poller only on a change. The defaults match the add(fd, true,
// false) made on accept.
struct Interest {
    bool read = true;
    bool write = false;
};

class Server {
public:
    bool start(std::uint16_t port) {
        std::uint16_t bound = 0;
        // A backlog of 4096 lets many sessions connect at once. With port 0, `bound` receives the
        // port the system picked, and that is the one printed.
        listener_ = net::listenLoopback(port, 4096, &bound);
        if (!listener_.valid()) return false;
        net::setNonBlocking(listener_.get());
        // The listener's user data is null, which is how run() tells its events apart from a
        // connection's.
        poller_.add(listener_.get(), true, false, nullptr);
        std::printf("PORT %u\n", static_cast<unsigned>(bound));
        // Flushed at once because stdout is fully buffered when it is a pipe, and the reader needs
        // the port before any client can connect.
        std::fflush(stdout);
        return true;
    }

    void run() {
        std::vector<epoll_event> events(256);
        // One 1 MiB buffer is lent to every connection's onReadable call in turn.
        std::vector<unsigned char> scratch(1u << 20);
        for (;;) {
            // The wait has no timeout. A failing wait ends run(), and main then exits with 1.
            int n = poller_.wait(events, -1);
            if (n < 0) return;
            for (int i = 0; i < n; ++i) {
                auto* c = static_cast<ServerConnection*>(events[i].data.ptr);
                if (!c) {
                    acceptAll();
                    continue;
                }
                bool alive = true;
                // Hangups and errors go through onReadable as well, so the connection sees the end
                // of the stream or the error on its read and can report that it is over.
                if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                    alive = c->onReadable(scratch.data(), scratch.size());
                // Only a connection still alive after its read may write, since onReadable may
                // already have ended it.
                if (alive && (events[i].events & EPOLLOUT)) alive = c->onWritable();
                // The handlers change wantsRead and wantsWrite (for example, reading stops while
                // the echo backlog is at kEchoLimit), so the interest is brought up to date after
                // every event.
                if (alive) update(*c);
                else drop(c);
            }
        }
    }

private:
    void acceptAll() {
        for (;;) {
            // The listener is non-blocking and one readiness can stand for several queued
            // connections, so accepting continues until accept4 fails.
            int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;   // EAGAIN, or a transient failure the next readiness retries
            auto c = std::make_unique<ServerConnection>(Fd(fd));
            poller_.add(fd, true, false, c.get());
            interest_[c.get()] = Interest{};
            // The raw pointer is the key in both maps and the poller's user data. The unique_ptr
            // moves in last, after c.get() has been used.
            connections_[c.get()] = std::move(c);
        }
    }

    void update(ServerConnection& c) {
        Interest want{c.wantsRead(), c.wantsWrite()};
        Interest& have = interest_[&c];
        if (want.read == have.read && want.write == have.write) return;
        poller_.modify(c.fd(), want.read, want.write, &c);
        have = want;
    }

    void drop(ServerConnection* c) {
        // Removed from the poller first, while c is still alive to give its fd; erasing from
        // connections_ then destroys it.
        poller_.remove(c->fd());
        interest_.erase(c);
        connections_.erase(c);
    }

    Fd listener_;
    Poller poller_;
    std::unordered_map<ServerConnection*, std::unique_ptr<ServerConnection>> connections_;
    std::unordered_map<ServerConnection*, Interest> interest_;
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    net::raiseFileLimit();
    Options options;
    std::string error;
    if (!options.parse(std::vector<std::string>(argv + 1, argv + argc), error)) {
        std::fprintf(stderr, "tw-bench-server: %s\nusage: tw-bench-server [--port N]\n", error.c_str());
        return 2;
    }
    std::uint64_t port = options.number("port", 0);
    // Port 0 is accepted and means the system chooses.
    if (!options.conversionError().empty() || port > 65535) {
        std::fprintf(stderr, "tw-bench-server: bad port\n");
        return 2;
    }
    Server server;
    if (!server.start(static_cast<std::uint16_t>(port))) {
        std::perror("tw-bench-server: listen");
        return 1;
    }
    server.run();
    // run() returns only when the poller's wait fails, so reaching this line is a failure.
    return 1;
}
