#pragma once
// Delivery bookkeeping of one CAsyncSocket; shared by its operations and its event side.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/AsyncSocket.h"
#include "platform/ScopedTimer.h"
#include "platform/TlsSession.h"

// What a socket knows of its connection. Create, Accept and the end of a connection start
// it afresh by assignment; the socket's timers (below) cannot be assigned and are cancelled.
struct AsyncSocketFields {
    enum class Mode {
        Created,      // has a socket, gets no notification
        Connecting,   // waits for the outcome of Connect
        Handshaking,  // connected; the TLS handshake runs, no notification yet
        Connected,    // connected or accepted into (and, with TLS, handshaken)
        Listening,
        Finished,     // a connect failed or a listener hung up: no more notifications
    };

    EventLoop* loop = nullptr;
    EventLoop::Token token = 0;   // 0 until the socket is watched
    std::uint32_t wanted = 0;     // the epoll interest last handed to the loop
    Mode mode = Mode::Created;
    long notify = CAsyncSocket::ALL_NOTIFICATIONS;   // the FD_* notifications asked for at Create

    bool readArmed = false;       // OnReceive may come; cleared by delivery, set by Receive
    bool readHeld = false;        // a zero-length receive holds reading back
    bool sendWanted = false;      // OnSend is owed once the socket is writable
    bool acceptArmed = false;     // OnAccept may come; cleared by delivery, set by Accept
    bool closeDelivered = false;  // OnClose came; reading is over
    bool lastWasSend = false;     // alternates OnSend and OnReceive when both are ready

    int connectErrno = 0;         // a connect that failed at once, reported by connectTimer

    std::shared_ptr<const TlsContext> tlsContext;   // null: clear text
    std::string tlsPeerName;                        // what a client checks the certificate against
    std::unique_ptr<TlsSession> tls;                // the connection's TLS, once connected
    bool tlsWantsWrite = false;                     // the handshake waits for writability
    std::string tlsFailure;
};

struct CAsyncSocket::State : AsyncSocketFields {
    // The socket's timers, on its loop; they stop with the socket.
    ScopedTimer connectTimer;   // reports a connect that failed at once
    ScopedTimer holdTimer;      // ends a hold-back at the latest
    ScopedTimer tlsKick;        // announces bytes decrypted ahead, or the peer's end

    // Back to a new socket's state: every timer cancelled, every field as declared.
    void reset();
    // The epoll events this state waits for (0: none, the socket leaves epoll).
    std::uint32_t interest() const;
};
