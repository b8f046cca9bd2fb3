#include <cerrno>

#include "platform/AsyncSocket.h"

namespace {
thread_local int t_lastError = 0;
}

int sockerr::fromErrno(int err) {
    switch (err) {
    case 0: return 0;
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
    default: return ErrnoBase + err;
    }
}

int CAsyncSocket::GetLastError() { return t_lastError; }

void CAsyncSocket::SetLastError(int code) { t_lastError = code; }
