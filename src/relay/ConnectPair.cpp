/*
 * Connects two streams and joins them: the A-side to a relay endpoint (over TLS when a context is
 * given) and the B-side to a local service on 127.0.0.1. pairState_ goes 2 then 3 while the A-side
 * connects and is connected, 4 then 5 for the B-side, and 6 once joined. connectASide must run
 * first, because it prepares both sides. Connect, close and error events from either side go to
 * the listener together with the session id.
 */
#include "relay/ConnectPair.h"

#include "platform/Diag.h"

// Any side whose stream state is not 0 is ended at once.
CConnectPair::~CConnectPair() {
    for (CTcpSockStream* side : {&aSide_, &bSide_})
        if (side->streamState() != 0) side->endConnection(StreamEnd::Now);
}

void CConnectPair::endStreams(StreamEnd how) {
    aSide_.endConnection(how);
    bSide_.endConnection(how);
}

void CConnectPair::connectASide(int sessionID, const std::string& host, int port, std::shared_ptr<const TlsContext> tls,
                                const std::string& tlsName) {
    TW_DIAG("CConnectPair::connectASide() sessionID=%d, hostname=%s, port=%d\n", sessionID, host.c_str(), port);
    sessionID_ = sessionID;
    relayEndpoint_ = host + ":" + std::to_string(port);
    aSide_.prepare(streamkind::ASide, 0, this, bufferKiB_);
    bSide_.prepare(streamkind::BSide, 1, this, bufferKiB_);
    relayTls_ = std::move(tls);
    relayTlsName_ = tlsName;
    startSide(aSide_, host, port, 2, 3, "connectASide");
}

void CConnectPair::connectBSide() {
    TW_DIAG("CConnectPair::connectBSide()\n");
    if (bSide_.hasSocket()) {
        // A repeated request must not disturb the B-side that already exists.
        TW_DIAG("CConnectPair::connectBSide() ignored: B-SIDE already has a socket, sessionID=%d, pairState=%d\n",
                sessionID_, pairState_);
        return;
    }
    startSide(bSide_, "127.0.0.1", servicePort_, 4, 5, "connectBSide");
}

void CConnectPair::startSide(CTcpSockStream& side, const std::string& host, int port, int connectingState,
                             int connectedState, const char* what) {
    // A port outside 1..65535 makes Connect fail at once (10049); nothing is cut to 16 bits.
    bool created = side.Create();
    // Only the A-side gets TLS. A failed UseTls is handled like a failed Create and reports the
    // last socket error.
    if (created && &side == &aSide_ && relayTls_) created = side.UseTls(relayTls_, relayTlsName_);
    // When Connect succeeds at once, the pair skips its connecting state and the listener hears
    // about it right away.
    if (created && side.Connect(host, port)) {
        pairState_ = connectedState;
        if (listener_) listener_->notifyOnConnectPair(sessionID_, side.kind());
        return;
    }
    pairState_ = connectingState;
    int code = CAsyncSocket::GetLastError();
    // WouldBlock means the connect is still under way. notifyOnConnect later moves the state from
    // 2 to 3 or from 4 to 5.
    if (code == sockerr::WouldBlock) return;
    TW_DIAG("Error:CConnectPair::%s() hostname=%s, port=%d err=%d\n", what, host.c_str(), port, code);
    if (listener_) listener_->notifyOnErrorPair(sessionID_, side.kind(), code);
}

void CConnectPair::join() {
    CTcpSockStream::join(aSide_, bSide_);
    pairState_ = 6;
}

void CConnectPair::notifyOnAccept(int, std::string) {}

void CConnectPair::notifyOnConnect(int index, std::string kind) {
    TW_DIAG("CConnectPair::notifyOnConnect() index=%d, kind=%s\n", index, kind.c_str());
    // A side advances only from its own connecting state. The listener is told in either case.
    if (pairState_ == 2 && kind == streamkind::ASide) pairState_ = 3;
    if (pairState_ == 4 && kind == streamkind::BSide) pairState_ = 5;
    if (listener_) listener_->notifyOnConnectPair(sessionID_, kind);
}

void CConnectPair::notifyOnClose(int index, std::string kind) {
    TW_DIAG("CConnectPair::notifyOnClose() index=%d, kind=%s\n", index, kind.c_str());
    if (listener_) listener_->notifyOnClosePair(sessionID_, kind);
}

void CConnectPair::notifyOnError(int, std::string kind, int error) {
    if (listener_) listener_->notifyOnErrorPair(sessionID_, kind, error);
}
