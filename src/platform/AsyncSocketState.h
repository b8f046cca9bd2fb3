#pragma once
// Delivery bookkeeping of one CAsyncSocket; shared by its operations and its event side.
#include <cstdint>

#include "platform/AsyncSocket.h"

struct CAsyncSocket::State {
    enum class Mode {
        Created,      // has a socket, gets no notification
        Connecting,   // waits for the outcome of Connect
        Connected,    // connected or accepted into
        Listening,
        Finished,     // a connect failed or a listener hung up: no more notifications
    };

    EventLoop* loop = nullptr;
    EventLoop::Token token = 0;   // 0 until the socket is watched
    std::uint32_t wanted = 0;     // the epoll interest last handed to the loop
    Mode mode = Mode::Created;
    long notify = 63;             // the FD_* notifications asked for at Create

    bool readArmed = false;       // OnReceive may come; cleared by delivery, set by Receive
    bool readHeld = false;        // a zero-length receive holds reading back
    bool sendWanted = false;      // OnSend is owed once the socket is writable
    bool acceptArmed = false;     // OnAccept may come; cleared by delivery, set by Accept
    bool closeDelivered = false;  // OnClose came; reading is over
    bool lastWasSend = false;     // alternates OnSend and OnReceive when both are ready

    int connectErrno = 0;                 // a connect that failed at once...
    EventLoop::TimerId connectTimer = 0;  // ...is reported by this timer
    EventLoop::TimerId holdTimer = 0;     // ends a hold-back at the latest

    // The epoll events this state waits for (0: none, the socket leaves epoll).
    std::uint32_t interest() const;
};
