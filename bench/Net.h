#pragma once
// Loopback sockets for the load generators.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace bench {

// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

namespace net {

// A listening socket on 127.0.0.1 (port 0: the system chooses); *bound gets the port.
Fd listenLoopback(std::uint16_t port, int backlog, std::uint16_t* bound);
// A connection to 127.0.0.1:port. Blocking: connected or invalid. Non-blocking: the
// connect is under way (or done); completion shows as writability.
Fd connectLoopback(std::uint16_t port, bool nonBlocking);
// The connect's outcome once the socket is writable: 0 or an errno.
int connectResult(int fd);

void setNonBlocking(int fd);
void setNoDelay(int fd);
void setReceiveTimeout(int fd, int seconds);

// Blocking whole transfers; false on error or end of stream.
bool writeAll(int fd, const void* data, std::size_t length);
bool readAll(int fd, void* data, std::size_t length);

// As many descriptors as the hard limit allows (a thousand sessions need more than 1024).
void raiseFileLimit();

}  // namespace net
}  // namespace bench
