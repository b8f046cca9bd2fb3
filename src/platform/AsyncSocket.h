#pragma once
// CAsyncSocket: non-blocking IPv4 stream sockets with readiness handlers, delivered
// by the rules the relay and control logic rely on:
//  - no notification before the object is connecting, listening or accepted into;
//    an object without a socket answers Send/Receive with -1 and last error 10038;
//  - OnReceive(0) while unread data is present and reading is armed; each Receive
//    re-arms it. Receive with length 0 returns 0 and re-arms reading *held back*: it
//    comes again once the object is woken (wakeReceive) or after 50 ms at the latest.
//    wakeReceive never runs a handler at once; Close and destruction cancel it;
//  - OnClose(0) once, when the peer closed in order and nothing unread is left;
//    OnClose(10054) on a reset. Unread data is always offered through OnReceive first;
//  - OnSend(0) once after a connect succeeds (after OnConnect(0)) and once after a
//    Send that returned would-block, when space is back;
//  - OnAccept(0) once when a connection waits; again only after an Accept call;
//  - Connect never succeeds at once: it returns false with 10035 and OnConnect follows.
//    It fails at once only for a name that does not resolve (11001, 11002 temporary)
//    and for a port outside 1..65535 (10049);
//  - Create with an explicit port sets SO_REUSEADDR before binding;
//  - Close and destruction stop all notifications; an object may be destroyed from
//    inside its own handler or a callee of it.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/EventLoop.h"

class TlsContext;

// Winsock-compatible error codes the logic compares against.
namespace sockerr {
constexpr int WouldBlock = 10035;
constexpr int NotSocket = 10038;
constexpr int Invalid = 10022;
constexpr int TooManyFiles = 10024;
constexpr int Access = 10013;
constexpr int AddrInUse = 10048;
constexpr int AddrNotAvail = 10049;
constexpr int NetUnreach = 10051;
constexpr int ConnAborted = 10053;
constexpr int ConnReset = 10054;
constexpr int NoBuffers = 10055;
constexpr int NotConnected = 10057;
constexpr int Shutdown = 10058;
constexpr int TimedOut = 10060;
constexpr int ConnRefused = 10061;
constexpr int HostUnreach = 10065;
constexpr int HostNotFound = 11001;
constexpr int TryAgain = 11002;
constexpr int ErrnoBase = 20000;   // any other errno maps to 20000 + errno
// TLS failures, a range apart from the errno mapping.
constexpr int TlsNotTls = 30001;        // the peer does not speak TLS
constexpr int TlsHandshake = 30002;     // the handshake failed (protocol, the peer's alert)
constexpr int TlsCertificate = 30003;   // the peer's certificate was not accepted
constexpr int TlsClosed = 30004;        // the peer closed the connection during the handshake
int fromErrno(int err);
// The reason in the system's words with the code, for lines an operator reads:
// "Cannot assign requested address (10049)".
std::string describe(int code);
}  // namespace sockerr

// Option levels and names for CAsyncSocket::SetSockOpt (the Winsock numbers; the
// system's own names are macros, hence these).
namespace sockopt {
constexpr int SocketLevel = 0xFFFF;     // SOL_SOCKET
constexpr int TcpLevel = 6;             // IPPROTO_TCP
constexpr int ReuseAddr = 0x0004;       // socket level: SO_REUSEADDR
constexpr int KeepAlive = 0x0008;       // socket level: SO_KEEPALIVE
constexpr int SendBuffer = 0x1001;      // socket level: SO_SNDBUF
constexpr int ReceiveBuffer = 0x1002;   // socket level: SO_RCVBUF
constexpr int NoDelay = 0x0001;         // TCP level: TCP_NODELAY
}  // namespace sockopt

class CAsyncSocket : private IoHandler {
public:
    // Notification mask bits.
    enum : long { FD_READ = 1, FD_WRITE = 2, FD_OOB = 4, FD_ACCEPT = 8, FD_CONNECT = 16, FD_CLOSE = 32 };
    static constexpr long ALL_NOTIFICATIONS = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
    static constexpr int SOCK_STREAM_TYPE = 1;

    CAsyncSocket();
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // Creates a non-blocking IPv4 stream socket, bound to address (dotted, or any when
    // empty) and port (0: the system chooses). Fails if the object already has one.
    bool Create(unsigned port = 0, int type = SOCK_STREAM_TYPE, long events = ALL_NOTIFICATIONS,
                const std::string& address = std::string());
    // Starts a connection; see the rules above. Returns true only if connected at once
    // (never on this platform).
    bool Connect(const std::string& host, int port);
    // The longest listening queue the system grants: SOMAXCONN, which the kernel cuts
    // to net.core.somaxconn.
    static const int kMaxBacklog;
    bool Listen(int backlog = 5);
    // Moves the oldest waiting connection into `into` (which must have no socket).
    bool Accept(CAsyncSocket& into);
    int Receive(void* buf, int len, int flags = 0);
    int Send(const void* buf, int len, int flags = 0);
    // Receive and Send through a kernel pipe (splice), with the same results and the same
    // re-arming: ReceiveToPipe moves up to len unread bytes into the pipe's write end
    // (0 at the end of the stream; -1 with 10035 when nothing is waiting or the pipe is
    // full); SendFromPipe moves up to len bytes from the pipe's read end into the socket
    // (-1 with 10035 owes OnSend once space is back). A failed SendFromPipe raises SIGPIPE
    // like a send without MSG_NOSIGNAL, so the process must ignore that signal.
    int ReceiveToPipe(int pipeWriteFd, int len);
    int SendFromPipe(int pipeReadFd, int len);
    bool ShutDown(int how = 2);
    void Close();
    // Ends a connection in order: its sending side is shut down (what is queued still
    // goes out) and it is closed once the peer has ended too, what still arrives being
    // read and dropped meanwhile, for the loop's linger period at most (SocketLinger.h).
    // A connection whose peer has already ended with nothing unread closes at once, as
    // does a socket that is not a connection. The object has no socket afterwards.
    void CloseOrderly();
    // Ends a connection with a reset: what is queued either way is dropped and the peer
    // sees the connection fail instead of end.
    void CloseWithReset();
    // One of the sockopt options above, at its level (the socket level by default).
    bool SetSockOpt(int optionName, const void* value, int valueLen, int level = sockopt::SocketLevel);
    // TCP keep-alive: idle seconds, probe interval seconds, probe count.
    bool SetKeepAlive(int idleSec, int intervalSec, int probes);
    // Small writes go out at once instead of waiting for earlier segments' acknowledgements.
    bool SetNoDelay(bool on = true);

    // Holds back reading no more: the held-back read notification comes in the next
    // round if data is still unread. Never runs a handler inside the caller.
    void wakeReceive();

    // TLS (AsyncSocketTls.cpp). Given after Create and before Connect (a client, which
    // checks the server's certificate against peerName) or Listen (a server; accepted
    // sockets inherit it; a TLS listener may be given a new one). Send and Receive then carry plaintext, and the notifications
    // follow the same rules: OnConnect(0) and the first OnSend only after the handshake
    // and the certificate checks; a failed handshake is OnConnect(3000x) for a client and
    // OnClose(3000x) for an accepted socket, which otherwise hears OnConnect(0) once its
    // handshake is done and is readable only after it. Bytes decrypted ahead raise
    // OnReceive though the socket is not readable; the orderly end is the peer's
    // close_notify, an end without it is a reset (10054). A TLS socket cannot splice.
    bool UseTls(std::shared_ptr<const TlsContext> context, const std::string& peerName = std::string());
    bool isTls() const;
    // The subject common name of the peer's verified certificate ("" without one).
    std::string PeerCommonName() const;
    // Why the last TLS handshake of this socket failed ("" when none did).
    std::string TlsFailure() const;
    // The handshake resumed an earlier session of the same TLS context (see TlsContext).
    bool TlsResumed() const;

    bool hasSocket() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Local and peer address of the socket (dotted IPv4, port); false without socket.
    bool GetSockName(std::string& address, unsigned& port) const;
    bool GetPeerName(std::string& address, unsigned& port) const;
    // Bytes this object has sent and received (Send, Receive and their pipe forms, the
    // plaintext with TLS) since it was made.
    std::uint64_t bytesSent() const { return bytesSent_; }
    std::uint64_t bytesReceived() const { return bytesReceived_; }

    // The code of the last failing call on this thread (WSAGetLastError).
    static int GetLastError();
    static void SetLastError(int code);

    // How long a zero-length receive holds reading back at most (50 ms). Tests lengthen
    // it to tell a wake from the fallback; returns the previous value.
    static int setReceiveHoldMs(int ms);

protected:
    virtual void OnReceive(int nErrorCode);
    virtual void OnSend(int nErrorCode);
    virtual void OnOutOfBandData(int nErrorCode);
    virtual void OnAccept(int nErrorCode);
    virtual void OnConnect(int nErrorCode);
    virtual void OnClose(int nErrorCode);

private:
    void onIoReady(std::uint32_t events) override;
    void deliverStreamEvent(std::uint32_t events);
    void finishConnect(int err);
    void watch();
    void sync();
    // A read is being made: reading is armed again (and a held-back read released).
    void rearmReceive();
    // The error result of a send; a would-block arms the write notification.
    int sendFailed(int err);
    // Stops every notification and hands the descriptor over (-1 without a socket).
    int release();
    // TLS steps (AsyncSocketTls.cpp).
    void beginTls();
    void continueHandshake();
    int tlsReceive(void* buf, int len);
    int tlsSend(const void* buf, int len);
    void sendTlsEnd();
    // Bytes decrypted ahead, or the peer's end, are announced in this round's timer phase.
    void kickTls();
    struct State;
    // Adds a transfer's result to a byte count and returns it.
    static int counted(std::uint64_t& total, int n) {
        if (n > 0) total += static_cast<std::uint64_t>(n);
        return n;
    }
    int fd_ = -1;
    std::uint64_t bytesSent_ = 0;
    std::uint64_t bytesReceived_ = 0;
    std::unique_ptr<State> state_;   // delivery bookkeeping (see AsyncSocket.cpp)
};
