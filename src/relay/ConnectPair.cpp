#include "relay/ConnectPair.h"

#include "platform/Diag.h"

CConnectPair::~CConnectPair() {
    for (CTcpSockStream* side : {&aSide_, &bSide_})
        if (side->streamState() != StreamState::Idle) side->endConnection(StreamEnd::Now);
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
    startSide(aSide_, host, port, ConnectPairState::ASideConnecting, ConnectPairState::ASideConnected, "connectASide");
}

void CConnectPair::connectBSide() {
    TW_DIAG("CConnectPair::connectBSide()\n");
    if (bSide_.hasSocket()) {
        // A repeated request must not disturb the B-side that already exists.
        TW_DIAG("CConnectPair::connectBSide() ignored: B-SIDE already has a socket, sessionID=%d, pairState=%d\n",
                sessionID_, static_cast<int>(pairState_));
        return;
    }
    startSide(bSide_, "127.0.0.1", servicePort_, ConnectPairState::BSideConnecting, ConnectPairState::BSideConnected,
              "connectBSide");
}

void CConnectPair::startSide(CTcpSockStream& side, const std::string& host, int port, ConnectPairState connecting,
                             ConnectPairState connected, const char* what) {
    // A port outside 1..65535 makes Connect fail at once (10049); nothing is cut to 16 bits.
    bool created = side.Create();
    if (created && &side == &aSide_ && relayTls_) created = side.UseTls(relayTls_, relayTlsName_);
    if (created && side.Connect(host, port)) {
        pairState_ = connected;
        if (listener_) listener_->notifyOnConnectPair(sessionID_, side.kind());
        return;
    }
    pairState_ = connecting;
    int code = CAsyncSocket::GetLastError();
    if (code == sockerr::WouldBlock) return;
    TW_DIAG("Error:CConnectPair::%s() hostname=%s, port=%d err=%d\n", what, host.c_str(), port, code);
    if (listener_) listener_->notifyOnErrorPair(sessionID_, side.kind(), code);
}

void CConnectPair::join() {
    CTcpSockStream::join(aSide_, bSide_);
    pairState_ = ConnectPairState::Transferring;
}

void CConnectPair::notifyOnAccept(int, std::string) {}

void CConnectPair::notifyOnConnect(int index, std::string kind) {
    TW_DIAG("CConnectPair::notifyOnConnect() index=%d, kind=%s\n", index, kind.c_str());
    if (pairState_ == ConnectPairState::ASideConnecting && kind == streamkind::ASide)
        pairState_ = ConnectPairState::ASideConnected;
    if (pairState_ == ConnectPairState::BSideConnecting && kind == streamkind::BSide)
        pairState_ = ConnectPairState::BSideConnected;
    if (listener_) listener_->notifyOnConnectPair(sessionID_, kind);
}

void CConnectPair::notifyOnClose(int index, std::string kind) {
    TW_DIAG("CConnectPair::notifyOnClose() index=%d, kind=%s\n", index, kind.c_str());
    if (listener_) listener_->notifyOnClosePair(sessionID_, kind);
}

void CConnectPair::notifyOnError(int, std::string kind, int error) {
    if (listener_) listener_->notifyOnErrorPair(sessionID_, kind, error);
}
