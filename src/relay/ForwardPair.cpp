#include "relay/ForwardPair.h"

#include "platform/Diag.h"

CForwardPair* findForwardPair(const std::vector<std::unique_ptr<CForwardPair>>& pairs, int reqID) {
    for (const auto& pair : pairs)
        if (pair->reqID() == reqID) return pair.get();
    return nullptr;
}

CForwardPair::CForwardPair(CForwardPairListener* listener, int bufferKiB)
    : listener_(listener), bufferKiB_(bufferKiB) {}

CForwardPair::~CForwardPair() { releaseStreams(); }

void CForwardPair::createStreams(int reqID) {
    reqID_ = reqID;
    aSide_ = std::make_unique<CTcpSockStream>();
    aSide_->prepare(streamkind::ASide, 0, this, bufferKiB_);
    bSide_ = std::make_unique<CTcpSockStream>();
    // A socket that cannot be created makes the relay connect fail later (10038).
    if (!bSide_->Create())
        TW_DIAG("Error:CForwardPair::createStreams()-Create() reqID=%d err=%d\n", reqID, CAsyncSocket::GetLastError());
    bSide_->prepare(streamkind::BSide, 1, this, bufferKiB_);
}

bool CForwardPair::acceptLocal(CTcpSockStream& listener) { return aSide_ && listener.Accept(*aSide_); }

void CForwardPair::connectRelay(const std::string& host, int port, int sessionID, std::shared_ptr<const TlsContext> tls,
                                const std::string& tlsName) {
    if (pairState_ != 0) {
        // A second relay instruction must not disturb the connection already made.
        TW_DIAG("CForwardPair::connectRelay() ignored: reqID=%d, pairState=%d, sessionID=%d\n", reqID_, pairState_,
                sessionID);
        return;
    }
    sessionID_ = sessionID;
    relayEndpoint_ = host + ":" + std::to_string(port);
    if (!bSide_) return;
    if (tls) bSide_->UseTls(std::move(tls), tlsName);
    if (bSide_->Connect(host, port)) {
        pairState_ = 3;
        if (listener_) listener_->notifyOnForwardConnect(reqID_, sessionID_, bSide_->kind());
        return;
    }
    pairState_ = 2;
    int code = CAsyncSocket::GetLastError();
    if (code == sockerr::WouldBlock) {
        TW_DIAG("CTcpRepeater::notifyOnAccept()-Connect() WSAEWOULDBLOCK  host=%s, port=%d \n", host.c_str(), port);
        bSide_->setStreamState(1);
        return;
    }
    // Includes a port outside 1..65535 (10049): nothing is cut to 16 bits.
    TW_DIAG("CTcpA2AModel::notifyOnAccept() CONNECT FAILE! hostname=%s, port=%d err=%d\n", host.c_str(), port, code);
    if (listener_) listener_->notifyOnForwardError(reqID_, sessionID_, bSide_->kind(), code);
}

void CForwardPair::startTrans(CForwardPairOwner& controller, int reqID, int result) {
    CForwardPair* pair = findForwardPair(controller.pairs(), reqID);
    if (!pair) return;
    if (pair->pairState_ == Transferring) {
        // A repeated start must not accept into, nor tear down, a live session.
        TW_DIAG("CForwardPair::startTrans() ignored: reqID=%d already transferring, result=%d\n", reqID, result);
        return;
    }
    CTcpSockStream* listener = controller.listenStream();
    // The oldest waiting local connection, unless the pair holds its own already; the
    // outcome is not examined (with nothing waiting, the A-side stays without a socket
    // and its first send fails).
    if (listener && pair->aSide_ && !pair->aSide_->hasSocket()) listener->Accept(*pair->aSide_);
    if (result == 1) {
        TW_DIAG("CForwardPair::startTrans() sessionID=%d\n", pair->sessionID_);
        if (pair->aSide_ && pair->bSide_) CTcpSockStream::join(*pair->aSide_, *pair->bSide_);
        pair->pairState_ = Transferring;
    } else {
        // Refused: the local program sees its connection accepted and closed at once.
        pair->releaseStreams();
        controller.removePair(*pair);
    }
    controller.notifyPairsChanged();
}

void CForwardPair::releaseStreams(StreamEnd how) {
    for (auto* side : {&aSide_, &bSide_}) {
        if (!*side) continue;
        (*side)->endConnection(how);
        side->reset();
    }
}

void CForwardPair::notifyOnAccept(int index, std::string kind) {
    TW_DIAG("CForwardPair::notifyOnAccept() index=%d, kind=%s\n", index, kind.c_str());
}

void CForwardPair::notifyOnConnect(int index, std::string kind) {
    TW_DIAG("CForwardPair::notifyOnConnect() index=%d, kind=%s\n", index, kind.c_str());
    // A relay connection that completes after an early start leaves the session transferring.
    if (pairState_ != Transferring) pairState_ = 3;
    if (listener_) listener_->notifyOnForwardConnect(reqID_, sessionID_, streamkind::BSide);
}

void CForwardPair::notifyOnClose(int index, std::string kind) {
    TW_DIAG("CForwardPair::notifyOnClose() index=%d, kind=%s\n", index, kind.c_str());
    if (listener_) listener_->notifyOnForwardClose(reqID_, sessionID_, kind);
}

void CForwardPair::notifyOnError(int index, std::string kind, int error) {
    TW_DIAG("CForwardPair::notifyOnError() index=%d, kind=%s, error=%d\n", index, kind.c_str(), error);
    if (listener_) listener_->notifyOnForwardError(reqID_, sessionID_, kind, error);
}
