#pragma once
// A small epoll wrapper: level-triggered interest in read and write readiness, one
// pointer of user data per descriptor.
#include <sys/epoll.h>

#include <vector>

#include "Net.h"

namespace bench {

class Poller {
public:
    Poller();
    bool add(int fd, bool read, bool write, void* data);
    bool modify(int fd, bool read, bool write, void* data);
    void remove(int fd);
    // Fills `events` (up to its size) and returns how many are ready; 0 after the
    // time-out or a signal, -1 on failure.
    int wait(std::vector<epoll_event>& events, int timeoutMs);

private:
    Fd epoll_;
};

}  // namespace bench
