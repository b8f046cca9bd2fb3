/*
 * Maps errno values to the socket layer's error codes and back, and gives each code a readable
 * reason. It also keeps the last error per thread for CAsyncSocket's GetLastError and
 * SetLastError. An errno without a named code passes through offset by ErrnoBase, and errnoOf
 * subtracts it again.
 */
#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "platform/AsyncSocket.h"

namespace {
// thread_local, so an error set on one thread is never seen by GetLastError on another.
thread_local int t_lastError = 0;
}

int sockerr::fromErrno(int err) {
    switch (err) {
    case 0: return 0;
    // A non-blocking connect still under way (EINPROGRESS) reads the same as a call that would
    // block.
    case EWOULDBLOCK:
    case EINPROGRESS: return WouldBlock;
    case ECONNREFUSED: return ConnRefused;
    case ECONNRESET: return ConnReset;
    case ECONNABORTED: return ConnAborted;
    case ETIMEDOUT: return TimedOut;
    case EHOSTUNREACH: return HostUnreach;
    case ENETUNREACH: return NetUnreach;
    case EADDRINUSE: return AddrInUse;
    case EADDRNOTAVAIL: return AddrNotAvail;
    case ENOTCONN: return NotConnected;
    case ESHUTDOWN:
    case EPIPE: return Shutdown;
    case ENOTSOCK:
    case EBADF: return NotSocket;
    case EINVAL: return Invalid;
    case EMFILE:
    case ENFILE: return TooManyFiles;
    case ENOBUFS: return NoBuffers;
    case EACCES: return Access;
    // For example, errno 5 becomes ErrnoBase + 5, which errnoOf maps back to 5.
    default: return ErrnoBase + err;
    }
}

namespace {
// The errno a code stands for, or 0 for the codes of no errno.
int errnoOf(int code) {
    switch (code) {
    case sockerr::WouldBlock: return EWOULDBLOCK;
    case sockerr::ConnRefused: return ECONNREFUSED;
    case sockerr::ConnReset: return ECONNRESET;
    case sockerr::ConnAborted: return ECONNABORTED;
    case sockerr::TimedOut: return ETIMEDOUT;
    case sockerr::HostUnreach: return EHOSTUNREACH;
    case sockerr::NetUnreach: return ENETUNREACH;
    case sockerr::AddrInUse: return EADDRINUSE;
    case sockerr::AddrNotAvail: return EADDRNOTAVAIL;
    case sockerr::NotConnected: return ENOTCONN;
    // The reverse mapping is not one-to-one: ESHUTDOWN comes back as EPIPE and EBADF as ENOTSOCK,
    // so each is described by that errno's text.
    case sockerr::Shutdown: return EPIPE;
    case sockerr::NotSocket: return ENOTSOCK;
    case sockerr::Invalid: return EINVAL;
    case sockerr::TooManyFiles: return EMFILE;
    case sockerr::NoBuffers: return ENOBUFS;
    case sockerr::Access: return EACCES;
    // Only codes strictly between ErrnoBase and TlsNotTls are offset errnos; resolver and TLS
    // codes give 0 here.
    default: return code > sockerr::ErrnoBase && code < sockerr::TlsNotTls ? code - sockerr::ErrnoBase : 0;
    }
}

const char* reasonOf(int code) {
    switch (code) {
    case 0: return "no error";
    // Resolver codes take getaddrinfo's own messages, not strerror's.
    case sockerr::HostNotFound: return ::gai_strerror(EAI_NONAME);
    case sockerr::TryAgain: return ::gai_strerror(EAI_AGAIN);
    case sockerr::TlsNotTls: return "the peer does not speak TLS";
    case sockerr::TlsHandshake: return "TLS handshake failed";
    case sockerr::TlsCertificate: return "certificate not accepted";
    case sockerr::TlsClosed: return "closed during the TLS handshake";
    default: break;
    }
    int err = errnoOf(code);
    return err != 0 ? std::strerror(err) : "unknown error";
}
}  // namespace

// The reason followed by the number, e.g. "no error (0)".
std::string sockerr::describe(int code) { return std::string(reasonOf(code)) + " (" + std::to_string(code) + ")"; }

int CAsyncSocket::GetLastError() { return t_lastError; }

void CAsyncSocket::SetLastError(int code) { t_lastError = code; }
