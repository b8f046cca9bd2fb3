/*
 * Wraps one epoll instance. add and modify register a descriptor's read and write interest
 * together with a user pointer that comes back in its events, and wait copies ready events into
 * the caller's vector.
 */
#include "Poller.h"

#include <cerrno>

namespace bench {
namespace {

epoll_event interest(bool read, bool write, void* data) {
    epoll_event ev{};
    // Read interest also asks for EPOLLRDHUP, so a peer's half-close wakes the reader.
    ev.events = (read ? EPOLLIN | EPOLLRDHUP : 0u) | (write ? EPOLLOUT : 0u);
    ev.data.ptr = data;
    return ev;
}

}  // namespace

Poller::Poller() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

bool Poller::add(int fd, bool read, bool write, void* data) {
    epoll_event ev = interest(read, write, data);
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool Poller::modify(int fd, bool read, bool write, void* data) {
    epoll_event ev = interest(read, write, data);
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &ev) == 0;
}

void Poller::remove(int fd) { ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr); }

int Poller::wait(std::vector<epoll_event>& events, int timeoutMs) {
    int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), timeoutMs);
    // An interrupted wait reports 0, like a time-out, so callers simply wait again.
    return n < 0 ? (errno == EINTR ? 0 : -1) : n;
}

}  // namespace bench
