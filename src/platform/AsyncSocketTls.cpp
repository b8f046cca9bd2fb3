// CAsyncSocket's TLS: the handshake between connect (or accept) and the first
// notification, plaintext Send and Receive, and the orderly end (close_notify).
#include <sys/epoll.h>
#include <sys/socket.h>

#include "platform/AsyncSocket.h"
#include "platform/AsyncSocketState.h"
#include "platform/Diag.h"
#include "platform/TlsContext.h"

namespace {
int failed(int code) {
    CAsyncSocket::SetLastError(code);
    return -1;
}
}  // namespace

bool CAsyncSocket::UseTls(std::shared_ptr<const TlsContext> context, const std::string& peerName) {
    State& s = *state_;
    // A listener may also take a new context (new certificates); accepted sockets keep theirs.
    const bool replacing = s.mode == State::Mode::Listening && s.tlsContext;
    if (fd_ < 0 || (s.mode != State::Mode::Created && !replacing) || !context) {
        SetLastError(sockerr::Invalid);
        return false;
    }
    s.tlsContext = std::move(context);
    s.tlsPeerName = peerName;
    return true;
}

bool CAsyncSocket::isTls() const { return state_->tlsContext != nullptr; }

std::string CAsyncSocket::PeerCommonName() const { return state_->tls ? state_->tls->peerCommonName() : std::string(); }

std::string CAsyncSocket::TlsFailure() const { return state_->tlsFailure; }

bool CAsyncSocket::TlsResumed() const { return state_->tls && state_->tls->resumed(); }

void CAsyncSocket::beginTls() {
    State& s = *state_;
    // TLS writes whole flights and records; Nagle would hold the last handshake flight or
    // a short record back until the peer's delayed acknowledgement.
    SetNoDelay();
    s.tls = std::make_unique<TlsSession>(*s.tlsContext, fd_, s.tlsPeerName);
    s.mode = State::Mode::Handshaking;
    s.tlsWantsWrite = false;
}

void CAsyncSocket::continueHandshake() {
    State& s = *state_;
    const bool client = s.tlsContext->role() == TlsContext::Role::Client;
    const TlsSession::Step step = s.tls->handshake();
    switch (step) {
    case TlsSession::Step::WantRead:
    case TlsSession::Step::WantWrite:
        s.tlsWantsWrite = step == TlsSession::Step::WantWrite;
        sync();
        return;
    case TlsSession::Step::Done:
        s.mode = State::Mode::Connected;
        s.readArmed = true;
        s.sendWanted = client;   // OnSend(0) follows a client's OnConnect(0) once
        sync();
        kickTls();   // application bytes may have come with the handshake
        if (s.notify & FD_CONNECT) OnConnect(0);
        return;
    case TlsSession::Step::Failed: {
        const int code = s.tls->failureCode();
        s.tlsFailure = s.tls->failureReason();
        TW_DIAG("TLS handshake failed: %s (%d)\n", s.tlsFailure.c_str(), code);
        if (client) {
            s.mode = State::Mode::Finished;
        } else {
            s.mode = State::Mode::Connected;
            s.closeDelivered = true;
        }
        sync();
        SetLastError(code);
        if (client) {
            if (s.notify & FD_CONNECT) OnConnect(code);
        } else if (s.notify & FD_CLOSE) {
            OnClose(code);
        }
        return;
    }
    }
}

int CAsyncSocket::tlsReceive(void* buf, int len) {
    State& s = *state_;
    if (s.mode != State::Mode::Connected) return failed(sockerr::WouldBlock);
    int code = 0;
    int n = s.tls->read(buf, len, code);
    if (n > 0) {
        kickTls();   // for bytes, an end or a break still waiting inside the session
        return n;
    }
    if (n == 0) {
        // The peer's close_notify: announced through OnClose, like an orderly close.
        kickTls();
        return failed(sockerr::WouldBlock);
    }
    return failed(code);
}

int CAsyncSocket::tlsSend(const void* buf, int len) {
    State& s = *state_;
    if (s.mode != State::Mode::Connected || !s.tls) return failed(sockerr::NotConnected);
    int code = 0;
    int n = s.tls->write(buf, len, code);
    if (n >= 0) return n;
    if (code == sockerr::WouldBlock) {
        s.sendWanted = true;
        sync();
    }
    return failed(code);
}

void CAsyncSocket::sendTlsEnd() {
    State& s = *state_;
    // Where the socket cannot take the close_notify now, the peer sees the end as a reset.
    if (s.tls && s.mode == State::Mode::Connected) s.tls->sendEnd();
}

void CAsyncSocket::kickTls() {
    State& s = *state_;
    if (!s.tls || s.tlsKick.active() || s.mode != State::Mode::Connected) return;
    if (!s.tls->pending() && !s.tls->peerEnded() && !s.tls->brokenAhead()) return;
    s.tlsKick.start(*s.loop, 0, false, [this] {
        // As if the socket were readable: the delivery rules decide what comes.
        if (state_->mode == State::Mode::Connected) deliverStreamEvent(EPOLLIN);
    });
}
