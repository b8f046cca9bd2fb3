#include "platform/SplicePipe.h"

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

}  // namespace

std::unique_ptr<SplicePipe> SplicePipe::open(std::size_t capacity) {
    if (capacity == 0 || !sigpipeIgnored()) return nullptr;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
    auto pipe = std::make_unique<SplicePipe>(fds[0], fds[1], capacity);
    // The pipe holds its whole capacity or is not used: a smaller one (the system's
    // per-user pipe limit reached) would throttle the relay.
    int size = ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(capacity));
    if (size < static_cast<int>(capacity) || !descriptorsToSpare(fds[1])) return nullptr;
    return pipe;
}

SplicePipe::SplicePipe(int readFd, int writeFd, std::size_t capacity)
    : read_(readFd), write_(writeFd), capacity_(capacity) {}

SplicePipe::~SplicePipe() {
    // Closing the pipe releases the pages it holds at once.
    ::close(read_);
    ::close(write_);
}

int SplicePipe::receive(CAsyncSocket& from) {
    if (held_ == capacity_) {
        CAsyncSocket::SetLastError(sockerr::WouldBlock);
        return -1;
    }
    int n = from.ReceiveToPipe(write_, static_cast<int>(capacity_ - held_));
    if (n > 0) {
        held_ += static_cast<std::size_t>(n);
    } else if (n < 0 && held_ > 0 && CAsyncSocket::GetLastError() == sockerr::WouldBlock) {
        // Would-block with bytes waiting on the socket means the pipe has no slot left.
        int unread = 0;
        slotsFull_ = ::ioctl(from.fd(), FIONREAD, &unread) == 0 && unread > 0;
        CAsyncSocket::SetLastError(sockerr::WouldBlock);
    }
    return n;
}

int SplicePipe::send(CAsyncSocket& to) {
    int n = to.SendFromPipe(read_, static_cast<int>(held_));
    if (n > 0) {
        held_ -= static_cast<std::size_t>(n);
        slotsFull_ = false;
    }
    return n;
}
