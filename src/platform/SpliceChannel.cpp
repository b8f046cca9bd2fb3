#include "platform/SpliceChannel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool sigpipeIgnored() {
    struct sigaction current {};
    return ::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Pipes are left to the first three quarters of the open-file limit: the rest stays for
// connections. Descriptors are handed out lowest first, so the number of the new one
// tells how many are in use.
bool descriptorsToSpare(int newest) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    return static_cast<rlim_t>(newest) < limit.rlim_cur / 4 * 3;
}

int closed() {
    CAsyncSocket::SetLastError(sockerr::NotSocket);
    return -1;
}

}  // namespace

std::unique_ptr<SpliceChannel> SpliceChannel::open(std::size_t capacity, const char*& whyNot) {
    whyNot = nullptr;
    if (capacity == 0) {
        whyNot = "no buffer";
        return nullptr;
    }
    if (!sigpipeIgnored()) {
        whyNot = "SIGPIPE is not ignored";
        return nullptr;
    }
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        whyNot = "no pipe";
        return nullptr;
    }
    auto channel = std::make_unique<SpliceChannel>(fds[0], fds[1], capacity);
    // The pipe holds its whole capacity or is not used: a smaller one (the system's
    // per-user pipe limit reached) would throttle the relay.
    if (::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(capacity)) < static_cast<int>(capacity)) {
        whyNot = "no pipe of that size";
        return nullptr;
    }
    if (!descriptorsToSpare(fds[1])) {
        whyNot = "descriptors near the open-file limit";
        return nullptr;
    }
    return channel;
}

SpliceChannel::SpliceChannel(int readFd, int writeFd, std::size_t capacity)
    : ByteChannel(capacity), read_(readFd), write_(writeFd) {}

SpliceChannel::~SpliceChannel() { closePipe(); }

void SpliceChannel::closePipe() {
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
    read_ = write_ = -1;
}

void SpliceChannel::clear() {
    closePipe();
    held_ = 0;
    slotsFull_ = false;
}

int SpliceChannel::fill(CAsyncSocket& from, bool& more) {
    more = false;
    if (write_ < 0) return closed();
    std::size_t room = capacity() - held_;
    if (room == 0) {
        CAsyncSocket::SetLastError(sockerr::WouldBlock);
        return -1;
    }
    int n = from.ReceiveToPipe(write_, static_cast<int>(room));
    if (n > 0) {
        held_ += static_cast<std::size_t>(n);
        more = static_cast<std::size_t>(n) == room;
    } else if (n < 0 && held_ > 0 && CAsyncSocket::GetLastError() == sockerr::WouldBlock) {
        // Would-block with bytes waiting on the socket means the pipe has no slot left.
        int unread = 0;
        slotsFull_ = ::ioctl(from.fd(), FIONREAD, &unread) == 0 && unread > 0;
        CAsyncSocket::SetLastError(sockerr::WouldBlock);
    }
    return n;
}

int SpliceChannel::drain(CAsyncSocket& to) {
    if (read_ < 0) return closed();
    int n = to.SendFromPipe(read_, static_cast<int>(held_));
    if (n > 0) {
        held_ -= static_cast<std::size_t>(n);
        slotsFull_ = false;
    }
    return n;
}
