#pragma once
// One TLS connection over a connected non-blocking socket: the handshake step by step,
// plaintext reads and writes, the orderly end (close_notify) and the verified peer's name.
// It never waits: every call returns at once and says what it is waiting for.
#include <string>

#include "platform/TlsContext.h"

struct ssl_st;

class TlsSession {
public:
    enum class Step { Done, WantRead, WantWrite, Failed };

    // peerName: for a client, the name (DNS name or dotted address) the certificate of the
    // server must carry; ignored for a server.
    TlsSession(const TlsContext& context, int fd, const std::string& peerName);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Moves the handshake on. After Failed, failureCode() and failureReason() tell why.
    Step handshake();
    // Bytes read (> 0); 0 once the peer has ended in order (close_notify); -1 with `code`
    // set (10035: nothing yet; 10054: the peer broke off without ending in order).
    int read(void* buf, int len, int& code);
    // Bytes taken (> 0), or -1 with `code` set (10035: the socket is full).
    int write(const void* buf, int len, int& code);
    // Bytes wait inside the session (the socket may not be readable for them).
    bool pending() const;
    bool peerEnded() const { return peerEnded_; }
    // A read found the connection broken after handing out earlier bytes; the next read
    // reports it.
    bool brokenAhead() const { return brokenAhead_ != 0; }
    // The handshake resumed an earlier session instead of checking certificates anew.
    bool resumed() const;
    // Sends the orderly end (close_notify) once; false while it could not go out yet.
    bool sendEnd();

    // The subject common name of the peer's verified certificate ("" without one).
    std::string peerCommonName() const;
    int failureCode() const { return failureCode_; }
    const std::string& failureReason() const { return failureReason_; }

private:
    Step fail(int code, std::string reason);
    // The code for an error of an established connection, after SSL_get_error.
    int brokenCode(int sslError);

    ssl_st* ssl_;
    int fd_;
    bool server_;
    bool nonBlocking_ = false;
    std::string peerName_;
    bool checkedFirstByte_ = false;
    bool peerEnded_ = false;
    bool endSent_ = false;
    bool broken_ = false;   // OpenSSL must not be asked to send anything more
    int brokenAhead_ = 0;   // the code the next read reports (see brokenAhead)
    int failureCode_ = 0;
    std::string failureReason_;
};
