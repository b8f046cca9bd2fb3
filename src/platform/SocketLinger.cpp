#include "platform/SocketLinger.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/ScopedTimer.h"

class SocketLinger::Entry : public IoHandler {
public:
    Entry(SocketLinger& owner, int fd) : owner_(owner), fd_(fd) {
        token_ = owner.loop_.addWatch(fd, EPOLLIN | EPOLLRDHUP, this);
        // The release destroys this entry, and the timer with it.
        timer_.start(owner.loop_, owner.periodMs_, false, [this] { owner_.release(fd_); });
    }
    ~Entry() override {
        owner_.loop_.removeWatch(token_);
        ::close(fd_);
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    void onIoReady(std::uint32_t) override {
        // The release destroys this entry; nothing touches it afterwards.
        if (!drain(fd_)) owner_.release(fd_);
    }

private:
    SocketLinger& owner_;
    int fd_;
    EventLoop::Token token_ = 0;
    ScopedTimer timer_;   // the linger period
};

SocketLinger::SocketLinger(EventLoop& loop) : loop_(loop) {}

SocketLinger::~SocketLinger() { entries_.clear(); }

void SocketLinger::adopt(int fd) {
    if (fd < 0) return;
    if (entries_.size() >= capacity_ || !drain(fd)) {
        ::close(fd);
        return;
    }
    entries_[fd] = std::make_unique<Entry>(*this, fd);
}

bool SocketLinger::drain(int fd) {
    // Bytes read only to be dropped need no storage of their own; one scratch area
    // serves every lingering connection. A bounded amount per round keeps one busy peer
    // from holding up the loop; the rest comes in the next round.
    static std::array<char, 64 * 1024> scratch;
    for (int reads = 0; reads < 16; ++reads) {
        ssize_t n = ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        return false;   // the peer ended, or the connection failed: nothing more can come
    }
    return true;
}

void SocketLinger::release(int fd) { entries_.erase(fd); }
