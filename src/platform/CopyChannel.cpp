/*
 * Moves bytes between sockets through a ByteRing: fill receives into the ring's writable span and
 * commits what arrived; drain sends its readable span and consumes what was sent.
 */
#include "platform/CopyChannel.h"

int CopyChannel::fill(CAsyncSocket& from, bool& more) {
    more = false;
    if (ring_.full()) {
        // A zero-length Receive would hold reading back; the caller decides that.
        CAsyncSocket::SetLastError(sockerr::WouldBlock);
        return -1;
    }
    std::span<char> space = ring_.writable();
    int n = from.Receive(space.data(), static_cast<int>(space.size()));
    if (n > 0) ring_.commit(static_cast<std::size_t>(n));
    // Set when the receive filled the whole contiguous span, as at the ring's wrap point, so more
    // data may wait.
    more = n > 0 && static_cast<std::size_t>(n) == space.size();
    return n;
}

int CopyChannel::drain(CAsyncSocket& to) {
    std::span<const char> data = ring_.readable();
    int n = to.Send(data.data(), static_cast<int>(data.size()));
    if (n > 0) ring_.consume(static_cast<std::size_t>(n));
    return n;
}
