// The kernel's byte counts of a TCP connection (TCP_INFO). Apart from AsyncSocket.cpp
// because the counts are declared only in the kernel's own header, which clashes with
// the C library's <netinet/tcp.h>.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/AsyncSocket.h"

bool CAsyncSocket::GetByteCounts(std::uint64_t& sent, std::uint64_t& received) const {
    if (fd_ < 0) return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    sent = info.tcpi_bytes_acked;
    received = info.tcpi_bytes_received;
    return true;
}
