#pragma once
// Connections that ended in order and are on their way out. Closing a socket while bytes
// from its peer are still unread makes the kernel answer with a reset, and a reset throws
// away whatever was still queued for that peer. So a closing connection whose sending
// side has been shut down stays here: what still arrives is read and dropped until the
// peer ends too (or the connection fails), or the linger period passes, and only then is
// the descriptor closed. At most `capacity` connections linger at once; beyond that a
// connection is closed at once. Destroying the pool (with its loop, at exit) closes every
// lingering connection at once: nothing ever waits for a linger to finish.
#include <cstddef>
#include <memory>
#include <unordered_map>

#include "platform/EventLoop.h"

class SocketLinger {
public:
    static constexpr int kDefaultPeriodMs = 10000;
    static constexpr std::size_t kDefaultCapacity = 1024;

    explicit SocketLinger(EventLoop& loop);
    ~SocketLinger();
    SocketLinger(const SocketLinger&) = delete;
    SocketLinger& operator=(const SocketLinger&) = delete;

    // Takes over fd, a connected socket already shut down for sending.
    void adopt(int fd);
    std::size_t size() const { return entries_.size(); }

    void setPeriodMs(int ms) { periodMs_ = ms; }
    void setCapacity(std::size_t capacity) { capacity_ = capacity; }

private:
    class Entry;
    // Reads and drops what is waiting; false once the connection is over.
    static bool drain(int fd);
    void release(int fd);

    EventLoop& loop_;
    int periodMs_ = kDefaultPeriodMs;
    std::size_t capacity_ = kDefaultCapacity;
    std::unordered_map<int, std::unique_ptr<Entry>> entries_;
};
