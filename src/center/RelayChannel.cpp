#include "center/RelayChannel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <utility>

#include "center/RelayBuffer.h"

namespace {

static_assert(RelayBuffer::kCapacity == RelayChannel::kCapacity);

class CopyChannel final : public RelayChannel {
public:
    int fill(CAsyncSocket& from, bool& more) override {
        more = false;
        if (buffer_.full()) {
            // A zero-length Receive would hold reading back; the caller decides that.
            CAsyncSocket::SetLastError(sockerr::WouldBlock);
            return -1;
        }
        std::span<std::uint8_t> space = buffer_.writable();
        int n = from.Receive(space.data(), static_cast<int>(space.size()));
        if (n > 0) buffer_.commit(static_cast<std::size_t>(n));
        more = n > 0 && static_cast<std::size_t>(n) == space.size();
        return n;
    }
    int drain(CAsyncSocket& to) override {
        std::span<const std::uint8_t> data = buffer_.readable();
        int n = to.Send(data.data(), static_cast<int>(data.size()));
        if (n > 0) buffer_.consume(static_cast<std::size_t>(n));
        return n;
    }
    bool empty() const override { return buffer_.empty(); }
    bool full() const override { return buffer_.full(); }
    void clear() override { buffer_.clear(); }

private:
    RelayBuffer buffer_;
};

// Counts the bytes it holds itself; the kernel's pipe may still be full below kCapacity
// bytes when many small segments took all of its slots.
class SpliceChannel final : public RelayChannel {
public:
    SpliceChannel(int readFd, int writeFd) : read_(readFd), write_(writeFd) {}
    ~SpliceChannel() override { clear(); }

    int fill(CAsyncSocket& from, bool& more) override {
        std::size_t room = kCapacity - held_;
        more = false;
        if (room == 0) {
            CAsyncSocket::SetLastError(sockerr::WouldBlock);
            return -1;
        }
        int n = from.ReceiveToPipe(write_, static_cast<int>(room));
        if (n > 0) {
            more = static_cast<std::size_t>(n) == room;
            held_ += static_cast<std::size_t>(n);
        } else if (n < 0 && held_ > 0 && CAsyncSocket::GetLastError() == sockerr::WouldBlock) {
            // Would-block with bytes waiting on the socket means the pipe has no slot left.
            int unread = 0;
            slotsFull_ = ::ioctl(from.fd(), FIONREAD, &unread) == 0 && unread > 0;
            CAsyncSocket::SetLastError(sockerr::WouldBlock);
        }
        return n;
    }
    int drain(CAsyncSocket& to) override {
        int n = to.SendFromPipe(read_, static_cast<int>(held_));
        if (n > 0) {
            held_ -= static_cast<std::size_t>(n);
            slotsFull_ = false;
        }
        return n;
    }
    bool empty() const override { return held_ == 0; }
    bool full() const override { return held_ == kCapacity || slotsFull_; }
    void clear() override {
        // Closing the pipe releases the pages it holds at once.
        if (read_ >= 0) ::close(std::exchange(read_, -1));
        if (write_ >= 0) ::close(std::exchange(write_, -1));
        held_ = 0;
        slotsFull_ = false;
    }

private:
    int read_;
    int write_;
    std::size_t held_ = 0;
    bool slotsFull_ = false;
};

// Pipes are left to the first three quarters of the open-file limit: the rest stays for
// connections, so agents and sessions in set-up are refused by the limits that guard
// them rather than by pipes. Descriptors are handed out lowest first, so the number of
// the new one tells how many are in use.
bool descriptorsToSpare(int newest) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    return static_cast<rlim_t>(newest) < limit.rlim_cur / 4 * 3;
}

std::unique_ptr<RelayChannel> makeSpliceChannel() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
    auto channel = std::make_unique<SpliceChannel>(fds[0], fds[1]);
    // The pipe grows to kCapacity or is not used: a smaller one (the system's per-user
    // pipe limit reached) would throttle the session.
    int size = ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(RelayChannel::kCapacity));
    if (size < static_cast<int>(RelayChannel::kCapacity) || !descriptorsToSpare(fds[1])) return nullptr;
    return channel;
}

}  // namespace

std::unique_ptr<RelayChannel> makeRelayChannel(RelayChannelKind kind) {
    if (kind == RelayChannelKind::Splice) {
        if (auto channel = makeSpliceChannel()) return channel;
    }
    return std::make_unique<CopyChannel>();
}
