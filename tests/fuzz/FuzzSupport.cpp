/*
 * Shared helpers for the fuzz targets. A failed check reports through the sanitizer channel when
 * one is linked, then aborts. splitInput turns an input's two plan bytes into chunk sizes. Every
 * socket helper works against the one lazily created EventLoop: sendAll and the targets call
 * pumpUntilQuiet between sends so the code under test can read, accept and answer before the peer
 * side looks at the result.
 */
#include "FuzzSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/EventLoop.h"

namespace fuzz {

// The sanitizers' report channel, where it exists: libFuzzer keeps it open when it closes
// the program's own standard error (-close_fd_mask).
extern "C" void __sanitizer_report_error_summary(const char* text) __attribute__((weak));

void checkFailed(const char* what, const char* file, int line) {
    char text[512];
    std::snprintf(text, sizeof text, "fuzz check failed: %s (%s:%d)", what, file, line);
    // The weak declaration leaves the symbol null when no sanitizer runtime is linked, so the call
    // is skipped and only standard error gets the text.
    if (__sanitizer_report_error_summary) __sanitizer_report_error_summary(text);
    std::fprintf(stderr, "%s\n", text);
    std::abort();
}

ChunkedInput splitInput(const std::uint8_t* data, std::size_t size) {
    ChunkedInput in;
    // Fewer than two bytes cannot hold the plan, so the result has an empty stream and no chunks.
    if (size < 2) return in;
    in.stream = {data + 2, size - 2};
    if (data[0] == 0) {
        if (!in.stream.empty()) in.chunks.push_back(in.stream);
        return in;
    }
    // The low four bits of byte 0 pick the largest chunk: 4 gives a cap of 16, so chunks of 1 to
    // 16 bytes; 16 gives 16 % 16 = 0 and a cap of 1, so one byte per chunk.
    const std::size_t cap = std::size_t{1} << (data[0] % 16);
    std::uint32_t state = 0x9E3779B9u ^ data[1];
    for (std::size_t at = 0; at < in.stream.size();) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        std::size_t left = in.stream.size() - at;
        // The 64th chunk takes everything left whatever the cap, so an input never becomes more
        // than kMaxChunks sends.
        std::size_t n = in.chunks.size() + 1 == kMaxChunks ? left : std::min<std::size_t>(1 + state % cap, left);
        in.chunks.push_back(in.stream.subspan(at, n));
        at += n;
    }
    return in;
}

EventLoop& loop() {
    // A function-local static is built once, on first call, so every target and helper shares this
    // loop.
    static std::unique_ptr<EventLoop> instance = [] {
        auto l = EventLoop::create();
        if (!l) checkFailed("EventLoop::create()", __FILE__, __LINE__);
        return l;
    }();
    return *instance;
}

void pumpUntilQuiet(int maxRounds) {
    EventLoop& l = loop();
    for (int i = 0; i < maxRounds; ++i) {
        pollfd p{l.pollFd(), POLLIN, 0};
        // A zero poll timeout only probes. Return once no descriptor is ready and no work is due
        // right now; otherwise run one round without blocking.
        if (::poll(&p, 1, 0) <= 0 && l.msUntilNextWork() != 0) return;
        l.runOnce(0);
    }
}

int listenLoopback(unsigned& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Binding port 0 lets the kernel pick a free port; getsockname reads it back into a for the
    // caller.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        checkFailed("listenLoopback", __FILE__, __LINE__);
    port = ntohs(a.sin_port);
    return fd;
}

int connectLoopback(unsigned port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // A loopback connect completes in the kernel's listen queue, before any accept.
    int on = 1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
        ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int acceptOne(int listenFd) { return ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }

bool sendAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    int idleRounds = 0;
    while (at < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            idleRounds = 0;
            continue;
        }
        // A return of 0, EAGAIN or EINTR counts as a round without progress; any other error means
        // the peer is gone.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // Full: the other side reads in the loop. One that never reads again is gone.
        if (++idleRounds > 1000) return false;
        pumpUntilQuiet();
    }
    return true;
}

// Loops until recv would block. A return of 0 (orderly close) or a hard error gives false; bytes
// read before that are still appended.
bool readAvailable(int fd, std::vector<std::uint8_t>* into) {
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            if (into) into->insert(into->end(), buf, buf + n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;
    }
}

void closeWithReset(int fd) {
    // Linger on with a zero timeout makes close send a reset instead of the normal shutdown.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        // Every entry counts except "." and "..".
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
        --n;   // the directory's own descriptor
    }
    return n;
}

}  // namespace fuzz
