// CAsyncSocket's operations. The delivery of readiness lives in AsyncSocketEvents.cpp.
#include "platform/AsyncSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/AsyncSocketState.h"
#include "platform/Resolver.h"
#include "platform/SocketLinger.h"

namespace {
// Records code as the last error and returns false, so a failed check can end with return
// fail(...).
bool fail(int code) {
    CAsyncSocket::SetLastError(code);
    return false;
}

// Maps errno into the sockerr codes; it has to run before any other call can change errno.
bool failErrno() { return fail(sockerr::fromErrno(errno)); }

// The -1 result of Receive and Send.
int failed(int code) {
    // Like fail, but returns -1, the failure result of Receive, Send and the pipe transfers.
    CAsyncSocket::SetLastError(code);
    return -1;
}

// Reads the local (getsockname) or remote (getpeername) IPv4 address of fd as dotted text and a
// host-order port. On failure address and port are left unchanged.
bool addressOf(int fd, bool peer, std::string& address, unsigned& port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    auto* p = reinterpret_cast<sockaddr*>(&sa);
    if ((peer ? ::getpeername(fd, p, &len) : ::getsockname(fd, p, &len)) != 0) return failErrno();
    // INET_ADDRSTRLEN holds the longest dotted IPv4 text with its terminator.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    address = text;
    port = ntohs(sa.sin_port);
    return true;
}

bool setIntOption(int fd, int level, int option, int value) {
    if (::setsockopt(fd, level, option, &value, sizeof value) != 0) return failErrno();
    return true;
}
}  // namespace

// The readiness state is a separate object created with the socket; Close only resets it, so the
// object can be created again on the same instance.
CAsyncSocket::CAsyncSocket() : state_(std::make_unique<State>()) {}

CAsyncSocket::~CAsyncSocket() { Close(); }

bool CAsyncSocket::Create(unsigned port, int type, long events, const std::string& address) {
    // One descriptor per object and stream sockets only: a second Create on an open socket fails
    // with Invalid.
    if (fd_ >= 0 || type != SOCK_STREAM_TYPE) return fail(sockerr::Invalid);
    EventLoop* loop = EventLoop::current();
    // Without a current event loop nothing could deliver readiness, so Create fails before any
    // socket exists.
    if (!loop) return fail(sockerr::Invalid);
    // The port must fit the 16-bit field; port 0 leaves the choice to the kernel.
    if (port > 65535) return fail(sockerr::AddrNotAvail);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    // An empty address means INADDR_ANY; any other text must parse as dotted IPv4.
    if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return fail(sockerr::Invalid);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return failErrno();
    // Linux honours address reuse only when it is set before bind; a port that is given
    // explicitly must be usable again at once after its previous owner closed it.
    if (port != 0) {
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    // Without an explicit address or port the kernel binds at connect or listen time.
    if ((port != 0 || !address.empty()) && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // errno is saved before close(), which may overwrite it.
        int err = errno;
        ::close(fd);
        return fail(sockerr::fromErrno(err));
    }
    fd_ = fd;
    // reset clears timers and fields left by an earlier descriptor before the new loop and event
    // mask are stored.
    state_->reset();
    state_->loop = loop;
    state_->notify = events;
    return true;
}

bool CAsyncSocket::Connect(const std::string& host, int port) {
    if (fd_ < 0) return fail(sockerr::NotSocket);
    State& s = *state_;
    // A connect is allowed on a fresh socket or after an earlier attempt has finished; a
    // connecting, connected or listening socket refuses it.
    if (s.mode != State::Mode::Created && s.mode != State::Mode::Finished) return fail(sockerr::Invalid);
    if (port < 1 || port > 65535) return fail(sockerr::AddrNotAvail);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    // resolveIPv4 returns 0 on success, otherwise a sockerr code that becomes the last error.
    if (int err = resolver::resolveIPv4(host, sa.sin_addr.s_addr)) return fail(err);

    // The mode changes before connect() so that the readiness and timer paths both see a connect
    // in progress.
    s.mode = State::Mode::Connecting;
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 || errno == EINPROGRESS) {
        // Also when the kernel connected at once: the write readiness reports it.
        watch();
    } else {
        // Failed at once (refused on loopback, unreachable network): the outcome comes
        // through OnConnect all the same, after the caller has returned.
        s.connectErrno = errno;
        // A zero-delay one-shot timer runs finishConnect from the loop; the errno is kept in the
        // state because the callback runs after this call has returned.
        s.connectTimer.start(*s.loop, 0, false, [this] { finishConnect(state_->connectErrno); });
    }
    // Every path ends with false and WouldBlock, as a non-blocking connect does; the outcome
    // always arrives through OnConnect.
    return fail(sockerr::WouldBlock);
}

const int CAsyncSocket::kMaxBacklog = SOMAXCONN;

bool CAsyncSocket::Listen(int backlog) {
    if (fd_ < 0) return fail(sockerr::NotSocket);
    State& s = *state_;
    if (s.mode != State::Mode::Created) return fail(sockerr::Invalid);
    if (::listen(fd_, backlog) != 0) return failErrno();
    s.mode = State::Mode::Listening;
    // Armed at once so that the first waiting connection is announced.
    s.acceptArmed = true;
    watch();
    return true;
}

bool CAsyncSocket::Accept(CAsyncSocket& into) {
    if (fd_ < 0) return fail(sockerr::NotSocket);
    State& s = *state_;
    // into must not hold a descriptor yet, or this call would overwrite it.
    if (s.mode != State::Mode::Listening || into.fd_ >= 0) return fail(sockerr::Invalid);
    // Every Accept call, successful or not, lets the next waiting connection be announced.
    s.acceptArmed = true;
    sync();
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return failErrno();
    into.fd_ = fd;
    State& t = *into.state_;
    // The accepted socket takes the listener's loop, event mask and TLS context and starts
    // connected with reading armed.
    t.reset();
    t.loop = s.loop;
    t.notify = s.notify;
    t.mode = State::Mode::Connected;
    t.readArmed = true;
    t.tlsContext = s.tlsContext;
    if (t.tlsContext) into.beginTls();   // readable only once the handshake is done
    into.watch();
    return true;
}

int CAsyncSocket::Receive(void* buf, int len, int flags) {
    if (fd_ < 0) return failed(sockerr::NotSocket);
    if (len < 0) return failed(sockerr::Invalid);
    State& s = *state_;
    if (s.mode == State::Mode::Connected) {
        s.readArmed = true;
        // A zero-length receive starts a hold: only the first such call starts the hold timer, and
        // later ones while held leave that timer running until it fires or wakeReceive cancels it.
        if (len == 0) {
            // Reads nothing. Reading comes back when the owner wakes the socket, or
            // after the hold period at the latest; other sockets are served meanwhile.
            if (!s.readHeld) {
                s.readHeld = true;
                s.holdTimer.start(*s.loop, receiveHoldMs_, false, [this] {
                    state_->readHeld = false;
                    sync();
                    kickTls();
                });
            }
            sync();
            return 0;
        }
        // A real read re-arms reading and ends any hold early through wakeReceive.
        rearmReceive();
    }
    if (s.tls) return counted(bytesReceived_, tlsReceive(buf, len));
    // Only MSG_OOB and MSG_PEEK are passed to recv; every other flag is dropped.
    ssize_t n = ::recv(fd_, buf, static_cast<std::size_t>(len), flags & (MSG_OOB | MSG_PEEK));
    if (n < 0) return failed(sockerr::fromErrno(errno));
    // A peek leaves the bytes in the socket, so it is not added to bytesReceived_.
    return (flags & MSG_PEEK) ? static_cast<int>(n) : counted(bytesReceived_, static_cast<int>(n));
}

int CAsyncSocket::Send(const void* buf, int len, int flags) {
    if (fd_ < 0) return failed(sockerr::NotSocket);
    if (len < 0) return failed(sockerr::Invalid);
    if (state_->tlsContext) return counted(bytesSent_, tlsSend(buf, len));
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fd_, buf, static_cast<std::size_t>(len), (flags & (MSG_OOB | MSG_DONTROUTE)) | MSG_NOSIGNAL);
    if (n >= 0) return counted(bytesSent_, static_cast<int>(n));
    return sendFailed(errno);
}

void CAsyncSocket::rearmReceive() {
    State& s = *state_;
    s.readArmed = true;
    if (s.readHeld) wakeReceive();
    sync();
}

int CAsyncSocket::sendFailed(int err) {
    // Only a would-block failure asks for the next write readiness; any other error just becomes
    // the last error.
    if (err == EWOULDBLOCK) {
        state_->sendWanted = true;
        sync();
    }
    return failed(sockerr::fromErrno(err));
}

int CAsyncSocket::ReceiveToPipe(int pipeWriteFd, int len) {
    if (fd_ < 0) return failed(sockerr::NotSocket);
    // Splicing moves raw socket bytes, so it is refused on a socket with a TLS context, as is a
    // length of zero or less.
    if (len <= 0 || state_->tlsContext) return failed(sockerr::Invalid);
    if (state_->mode == State::Mode::Connected) rearmReceive();
    // SPLICE_F_NONBLOCK keeps the pipe side from blocking; the socket side is already
    // non-blocking.
    ssize_t n = ::splice(fd_, nullptr, pipeWriteFd, nullptr, static_cast<std::size_t>(len),
                         SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
    if (n < 0) return failed(sockerr::fromErrno(errno));
    return counted(bytesReceived_, static_cast<int>(n));
}

int CAsyncSocket::SendFromPipe(int pipeReadFd, int len) {
    if (fd_ < 0) return failed(sockerr::NotSocket);
    if (len <= 0 || state_->tlsContext) return failed(sockerr::Invalid);
    ssize_t n = ::splice(pipeReadFd, nullptr, fd_, nullptr, static_cast<std::size_t>(len),
                         SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
    if (n >= 0) return counted(bytesSent_, static_cast<int>(n));
    return sendFailed(errno);
}

void CAsyncSocket::wakeReceive() {
    State& s = *state_;
    // Has no effect unless a zero-length receive has put reading on hold.
    if (fd_ < 0 || !s.readHeld) return;
    s.holdTimer.cancel();
    s.readHeld = false;
    sync();   // re-arms reading; the next round reports data still unread
    kickTls();
}

bool CAsyncSocket::ShutDown(int how) {
    if (fd_ < 0) return fail(sockerr::NotSocket);
    // Any shutdown that includes the sending side calls sendTlsEnd before the TCP shutdown.
    if (how != RECEIVES) sendTlsEnd();
    if (::shutdown(fd_, how) != 0) return failErrno();
    return true;
}

void CAsyncSocket::State::reset() {
    // Timers are cancelled first, so no callback still queued can run against the reset fields.
    connectTimer.cancel();
    holdTimer.cancel();
    tlsKick.cancel();
    // Only the AsyncSocketFields part goes back to its defaults; the timer members themselves are
    // kept.
    static_cast<AsyncSocketFields&>(*this) = AsyncSocketFields{};
}

// Stops watching the descriptor, resets the state and hands the descriptor to the caller without
// closing it; -1 when there is none.
int CAsyncSocket::release() {
    if (fd_ < 0) return -1;
    State& s = *state_;
    if (s.token) s.loop->removeWatch(s.token);
    s.reset();
    return std::exchange(fd_, -1);
}

void CAsyncSocket::Close() {
    int fd = release();
    if (fd >= 0) ::close(fd);
}

void CAsyncSocket::CloseOrderly() {
    if (fd_ < 0) return;
    State& s = *state_;
    // Only a connected socket is ended gracefully; any other is simply closed.
    if (s.mode != State::Mode::Connected) return Close();
    sendTlsEnd();
    // If the sending side cannot be shut down, the socket is closed at once.
    if (::shutdown(fd_, SHUT_WR) != 0) return Close();
    int unread = 0;
    // FIONREAD gives the bytes still waiting to be read; if it fails, none are assumed.
    if (::ioctl(fd_, FIONREAD, &unread) != 0) unread = 0;
    // When the close was already delivered and nothing is unread, the descriptor is closed now;
    // otherwise it is released, unwatched, to the loop's linger through adopt.
    if (s.closeDelivered && unread == 0) return Close();   // nothing more can arrive
    EventLoop* loop = s.loop;
    loop->linger().adopt(release());
}

void CAsyncSocket::CloseWithReset() {
    if (fd_ < 0) return;
    // A zero linger time makes close() send a reset instead of an orderly end.
    ::linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
}

bool CAsyncSocket::SetSockOpt(int optionName, const void* value, int valueLen, int level) {
    if (fd_ < 0) return fail(sockerr::NotSocket);
    if (!value || valueLen <= 0) return fail(sockerr::Invalid);
    // Only the options mapped below are accepted; any other level or option fails with ENOPROTOOPT
    // mapped into sockerr.
    int linuxLevel = 0;
    int linuxOption = 0;
    if (level == sockopt::SocketLevel) {
        linuxLevel = SOL_SOCKET;
        switch (optionName) {
        case sockopt::ReuseAddr: linuxOption = SO_REUSEADDR; break;
        case sockopt::KeepAlive: linuxOption = SO_KEEPALIVE; break;
        case sockopt::SendBuffer: linuxOption = SO_SNDBUF; break;
        case sockopt::ReceiveBuffer: linuxOption = SO_RCVBUF; break;
        default: return fail(sockerr::fromErrno(ENOPROTOOPT));
        }
    } else if (level == sockopt::TcpLevel && optionName == sockopt::NoDelay) {
        linuxLevel = IPPROTO_TCP;
        linuxOption = TCP_NODELAY;
    } else {
        return fail(sockerr::fromErrno(ENOPROTOOPT));
    }
    // Every option taken here is an integer (a BOOL may come as a single byte).
    int v = 0;
    // At most sizeof(int) bytes are copied into a zeroed int, so a longer value is cut to its
    // first bytes.
    std::memcpy(&v, value, std::min<std::size_t>(static_cast<std::size_t>(valueLen), sizeof v));
    return setIntOption(fd_, linuxLevel, linuxOption, v);
}

bool CAsyncSocket::SetKeepAlive(int idleSec, int intervalSec, int probes) {
    if (fd_ < 0) return fail(sockerr::NotSocket);
    // The options are set in order and stop at the first failure, which leaves the earlier ones in
    // effect.
    return setIntOption(fd_, SOL_SOCKET, SO_KEEPALIVE, 1) && setIntOption(fd_, IPPROTO_TCP, TCP_KEEPIDLE, idleSec) &&
           setIntOption(fd_, IPPROTO_TCP, TCP_KEEPINTVL, intervalSec) &&
           setIntOption(fd_, IPPROTO_TCP, TCP_KEEPCNT, probes);
}

bool CAsyncSocket::SetNoDelay(bool on) {
    if (fd_ < 0) return fail(sockerr::NotSocket);
    return setIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

bool CAsyncSocket::GetSockName(std::string& address, unsigned& port) const {
    if (fd_ < 0) return fail(sockerr::NotSocket);
    return addressOf(fd_, false, address, port);
}

bool CAsyncSocket::GetPeerName(std::string& address, unsigned& port) const {
    if (fd_ < 0) return fail(sockerr::NotSocket);
    return addressOf(fd_, true, address, port);
}

// The default handlers do nothing; a subclass overrides those it needs.
void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}
