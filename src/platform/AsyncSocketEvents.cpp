// How epoll readiness becomes CAsyncSocket notifications. One notification at most per
// round; a handler call is always the last thing done here, since the handler may
// destroy the object (the loop checks the registration, never the object, afterwards).
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/AsyncSocket.h"
#include "platform/AsyncSocketState.h"

namespace {
constexpr std::uint32_t kIn = EPOLLIN;
constexpr std::uint32_t kOut = EPOLLOUT;
constexpr std::uint32_t kReadable = EPOLLIN | EPOLLRDHUP;
constexpr std::uint32_t kPeerDone = EPOLLRDHUP | EPOLLHUP;

int pendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}
}  // namespace

std::uint32_t CAsyncSocket::State::interest() const {
    switch (mode) {
    case Mode::Connecting: return connectTimer.active() ? 0 : kOut;
    case Mode::Handshaking: return tlsWantsWrite ? kOut : kIn;
    case Mode::Listening: return acceptArmed ? kIn : 0;
    case Mode::Connected: {
        std::uint32_t events = 0;
        if (readArmed && !readHeld && !closeDelivered) events |= kReadable;
        if (sendWanted) events |= EPOLLOUT;
        return events;
    }
    default: return 0;
    }
}

void CAsyncSocket::watch() {
    State& s = *state_;
    if (s.token) return sync();   // a second connect attempt keeps its registration
    s.wanted = s.interest();
    s.token = s.loop->addWatch(fd_, s.wanted, this);
}

void CAsyncSocket::sync() {
    State& s = *state_;
    std::uint32_t events = s.interest();
    if (s.token == 0 || events == s.wanted) return;
    s.wanted = events;
    s.loop->modifyWatch(s.token, events);
}

void CAsyncSocket::onIoReady(std::uint32_t events) {
    State& s = *state_;
    switch (s.mode) {
    case State::Mode::Connecting: {
        if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
        int err = pendingError(fd_);
        // Connected means writable; a hang-up without a pending error (the socket was
        // shut down while connecting) is a failed attempt all the same.
        if (err == 0 && !(events & EPOLLOUT)) err = ECONNABORTED;
        finishConnect(err);
        return;
    }
    case State::Mode::Listening:
        if ((events & EPOLLIN) && s.acceptArmed) {
            s.acceptArmed = false;
            sync();
            if (s.notify & FD_ACCEPT) OnAccept(0);
        } else if (events & (EPOLLHUP | EPOLLERR)) {
            // A listener that was shut down: it will never accept again.
            s.mode = State::Mode::Finished;
            sync();
        }
        return;
    case State::Mode::Handshaking:
        continueHandshake();
        return;
    case State::Mode::Connected:
        deliverStreamEvent(events);
        return;
    default:
        return;
    }
}

void CAsyncSocket::finishConnect(int err) {
    State& s = *state_;
    if (err == 0 && s.tlsContext) {
        // Connected: OnConnect comes once the handshake and the certificate checks are done.
        beginTls();
        continueHandshake();
        return;
    }
    if (err == 0) {
        s.mode = State::Mode::Connected;
        s.readArmed = true;
        s.sendWanted = true;   // OnSend(0) follows OnConnect(0) once
    } else {
        s.mode = State::Mode::Finished;
        SetLastError(sockerr::fromErrno(err));
    }
    sync();
    if (s.notify & FD_CONNECT) OnConnect(sockerr::fromErrno(err));
}

void CAsyncSocket::deliverStreamEvent(std::uint32_t events) {
    State& s = *state_;
    if ((events & EPOLLERR) && !s.closeDelivered) {
        if (int err = pendingError(fd_)) {
            // A reset or a failed connection: unread bytes are gone with it.
            s.closeDelivered = true;
            s.sendWanted = false;
            sync();
            int code = sockerr::fromErrno(err);
            SetLastError(code);
            if (s.notify & FD_CLOSE) OnClose(code);
            return;
        }
    }
    bool canRead = s.readArmed && !s.readHeld && !s.closeDelivered && (events & (kReadable | EPOLLHUP));
    bool canSend = s.sendWanted && (events & (EPOLLOUT | EPOLLHUP | EPOLLERR));
    if (canRead && canSend) {
        // Both ready: alternate, so that neither direction starves the other.
        canRead = s.lastWasSend;
        canSend = !canRead;
    }
    if (canSend) {
        s.sendWanted = false;
        s.lastWasSend = true;
        sync();
        if (s.notify & FD_WRITE) OnSend(0);
        return;
    }
    if (!canRead) return;   // an interest dropped earlier in this round
    s.lastWasSend = false;
    if (s.tls && s.tls->peerEnded() && !s.tls->pending()) {
        // The peer's close_notify is in and every byte before it has been read.
        s.closeDelivered = true;
        sync();
        if (s.notify & FD_CLOSE) OnClose(0);
        return;
    }
    if (events & kPeerDone) {
        // The peer has closed; the close is announced only once nothing is left unread.
        int unread = 0;
        if (::ioctl(fd_, FIONREAD, &unread) != 0) unread = 0;
        if (unread == 0 && !(s.tls && s.tls->pending())) {
            // Through TLS, a close without close_notify cannot be told from a cut connection.
            int code = s.tls ? sockerr::ConnReset : 0;
            s.closeDelivered = true;
            sync();
            if (code) SetLastError(code);
            if (s.notify & FD_CLOSE) OnClose(code);
            return;
        }
    }
    s.readArmed = false;
    sync();
    if (s.notify & FD_READ) OnReceive(0);
}
