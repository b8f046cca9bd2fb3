#include "center/ListenSocket.h"

bool ListenSocket::open(const std::string& address, unsigned port, int backlog, std::shared_ptr<const TlsContext> tls) {
    // Accepted sockets inherit the notification mask, so the listener asks for all of them.
    if (!Create(port, SOCK_STREAM_TYPE, ALL_NOTIFICATIONS, address)) return false;
    if (tls) UseTls(std::move(tls));
    int on = 1;
    SetSockOpt(sockopt::ReuseAddr, &on, sizeof on);   // also for a port the system chose; Create sets it before binding otherwise
    if (Listen(backlog)) return true;
    int err = GetLastError();
    Close();
    SetLastError(err);
    return false;
}

unsigned ListenSocket::port() const {
    std::string address;
    unsigned port = 0;
    return GetSockName(address, port) ? port : 0;
}

void ListenSocket::OnAccept(int nErrorCode) {
    if (nErrorCode == 0) onAccept_();
}
