/*
 * TcpClient connects to a loopback port, optionally from a chosen local address, with a set
 * receive buffer size, and over TLS. Every read waits through waitReadable and then reads through
 * receiveSome, so the plain and TLS paths share the same deadline loops. FakeAgent reads through
 * its conn into a pending buffer and cuts whole control frames out of it by their header length.
 * It counts echo requests and may answer them, never returning them, and waitFor skips frames
 * until one of the wanted type arrives.
 */
#include "support/FakeAgent.h"

#include "platform/AsyncSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {
using Clock = std::chrono::steady_clock;
}

TcpClient::TcpClient(unsigned port, const char* from, int receiveBuffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // The buffer size is set before connect because it bears on the window offered during the TCP
    // handshake.
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // This binds only the source address, since the port is still 0 at this point. A failed bind
    // leaves fd_ at -1.
    if (from) {
        ::inet_pton(AF_INET, from, &sa.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd);
            return;
        }
    }
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return;
    }
    // fd_ is set only on success, so -1 marks any failure.
    fd_ = fd;
}

TcpClient::~TcpClient() { close(); }

unsigned TcpClient::localPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // The result is 0 when not connected or when the lookup fails.
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

void TcpClient::close() {
    // The TLS session goes before the descriptor it uses is closed.
    tls_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TcpClient::startTls(const TlsContext& context, const std::string& name) {
    if (fd_ < 0) return false;
    // The handshake runs to completion here; on failure the reason goes to tlsError and tls_ is
    // kept.
    tls_ = std::make_unique<TlsSession>(context, fd_, name);
    if (tls_->handshake() == TlsSession::Step::Done) return true;
    tlsError = tls_->failureReason();
    return false;
}

ssize_t TcpClient::receiveSome(void* buf, std::size_t length) {
    if (!tls_) return ::recv(fd_, buf, length, 0);
    int code = 0;
    int n = tls_->read(buf, static_cast<int>(length), code);
    // TLS failures are mapped onto errno so callers test it as they would for a plain socket:
    // would-block becomes EAGAIN, anything else ECONNRESET.
    if (n < 0) errno = code == sockerr::WouldBlock ? EAGAIN : ECONNRESET;
    return n;
}

ssize_t TcpClient::sendSome(const void* buf, std::size_t length) {
    if (!tls_) return ::send(fd_, buf, length, MSG_NOSIGNAL);
    int code = 0;
    int n = tls_->write(buf, static_cast<int>(length), code);
    // A failed TLS write that is not would-block becomes EPIPE.
    if (n < 0) errno = code == sockerr::WouldBlock ? EAGAIN : EPIPE;
    return n;
}

bool TcpClient::sendAll(const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        ssize_t n = sendSome(p, length);
        if (n < 0 && errno == EINTR) continue;
        // Zero or an error stops the loop, and bytes already sent stay sent.
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TcpClient::waitReadable(Clock::time_point until) {
    if (tls_ && tls_->pending()) return true;   // decrypted bytes wait inside TLS
    for (;;) {   // polls at least once, also when the deadline has passed
        auto left = std::max<long long>(0, std::chrono::duration_cast<Ms>(until - Clock::now()).count());
        pollfd p{fd_, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc > 0) return true;
        // An EINTR is retried with the time still left.
        if (rc == 0 || errno != EINTR) return false;
    }
}

// One deadline covers the whole read; 8 bytes arriving as 3 and then 5 share the same limit.
bool TcpClient::readExact(void* data, std::size_t length, Ms deadline) {
    auto until = Clock::now() + deadline;
    auto* p = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        if (fd_ < 0 || !waitReadable(until)) return false;
        ssize_t n = receiveSome(p, length);
        if (n < 0 && errno == EINTR) continue;
        // The end of input before length bytes is a failure, and the bytes read so far stay in
        // data.
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TcpClient::readSome(Bytes& into, Ms deadline) {
    std::uint8_t buf[65536];
    for (;;) {
        // The deadline counts from each call. One chunk of up to 64 KiB is appended; the end of
        // input, an error or a timeout gives false.
        if (fd_ < 0 || !waitReadable(Clock::now() + deadline)) return false;
        ssize_t n = receiveSome(buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into.insert(into.end(), buf, buf + n);
        return true;
    }
}

std::optional<Bytes> TcpClient::readToEnd(Ms deadline) {
    auto until = Clock::now() + deadline;
    Bytes all;
    std::uint8_t buf[65536];
    for (;;) {
        if (fd_ < 0 || !waitReadable(until)) return std::nullopt;
        ssize_t n = receiveSome(buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // An orderly end returns everything read, which may be nothing.
        if (n == 0) return all;
        all.insert(all.end(), buf, buf + n);
    }
}

bool TcpClient::closedWithin(Ms deadline) {
    auto until = Clock::now() + deadline;
    std::uint8_t buf[4096];
    for (;;) {
        if (fd_ < 0) return true;
        if (!waitReadable(until)) return false;
        ssize_t n = receiveSome(buf, sizeof buf);
        // Bytes read here are discarded. The end of input or an error counts as closed; a timeout
        // counts as not closed.
        if (n == 0 || (n < 0 && errno != EINTR)) return true;
    }
}

void TcpClient::reset() {
    if (fd_ < 0) return;
    // With a zero linger time, close sends a reset instead of an orderly end.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

void TcpClient::shutdownWrite() {
    // The TLS end is sent first, then the TCP shutdown.
    if (tls_) tls_->sendEnd();
    ::shutdown(fd_, SHUT_WR);
}

int FakeAgent::registerAs(const std::u16string& name, const std::vector<std::u16string>& services) {
    send([&](std::uint8_t* b) { return control::buildNodeEntryRequest(b, {name, services}); });
    auto result = waitFor(control::NodeEntryResult);
    // If no result frame comes, the result is -1.
    return result ? control::readNodeEntryResult(result->data(), result->size()).result : -1;
}

std::optional<Bytes> FakeAgent::next(Ms deadline) {
    auto until = Clock::now() + deadline;
    for (;;) {
        // length covers the whole frame, since it is compared with every buffered byte.
        if (pending_.size() >= static_cast<std::size_t>(frame::kHeaderSize)) {
            std::uint32_t length = frame::frameLength(pending_.data());
            // A frame of invalid length ends reading, as later frames can no longer be found.
            if (!control::isValidFrameLength(length)) return std::nullopt;
            if (pending_.size() >= length) {
                Bytes frame(pending_.begin(), pending_.begin() + length);
                pending_.erase(pending_.begin(), pending_.begin() + length);
                // Echo requests are counted and, if enabled, answered by rewriting the frame in
                // place; the size that call returns is the number of bytes sent.
                if (frame::messageType(frame.data()) != control::EchoRequest) return frame;
                ++echoesSeen;
                if (answerEchoes) conn.sendAll(frame.data(), control::turnIntoEchoReply(frame.data()));
                continue;
            }
        }
        // More bytes are read with the remaining time; once the deadline has passed, waitReadable
        // polls once.
        if (!conn.readSome(pending_, std::chrono::duration_cast<Ms>(until - Clock::now()))) return std::nullopt;
    }
}

std::optional<Bytes> FakeAgent::waitFor(std::int32_t type, Ms deadline) {
    auto until = Clock::now() + deadline;
    for (;;) {
        auto left = std::chrono::duration_cast<Ms>(until - Clock::now());
        auto frame = next(left);
        // Frames of other types are dropped, and a missing frame ends the wait.
        if (!frame || frame::messageType(frame->data()) == type) return frame;
    }
}

std::optional<std::vector<control::ServiceEntry>> FakeAgent::serviceList(Ms deadline) {
    auto frame = waitFor(control::ServiceList, deadline);
    if (!frame) return std::nullopt;
    return control::readServiceList(frame->data(), frame->size()).entries;
}
