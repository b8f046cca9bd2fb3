#include "relay/TcpSockStream.h"

#include "platform/Diag.h"

CTcpSockStream::CTcpSockStream() { TW_DIAG("CTcpSockStream::CTcpSockStream() STREAM を生成\n"); }

CTcpSockStream::~CTcpSockStream() {
    TW_DIAG("CTcpSockStream::~CTcpSockStream() STREAM を破棄\n");
    // A partner that outlives this stream must not keep a dangling link.
    if (pairSocket_ && pairSocket_->pairSocket_ == this) pairSocket_->pairSocket_ = nullptr;
}

void CTcpSockStream::setIdentity(const std::string& kind, int index, CTcpSockStreamParent* parent) {
    kind_ = kind;
    index_ = index;
    parent_ = parent;
}

void CTcpSockStream::prepare(const std::string& kind, int index, CTcpSockStreamParent* parent, int bufferKiB) {
    setIdentity(kind, index, parent);
    if (bufferKiB > 0 && !sendBuffer_) sendBufferBytes_ = static_cast<std::size_t>(bufferKiB) * 1024;
}

void CTcpSockStream::join(CTcpSockStream& a, CTcpSockStream& b) {
    a.pairSocket_ = &b;
    b.pairSocket_ = &a;
    a.streamState_ = Transferring;
    b.streamState_ = Transferring;
    a.openSendBuffer(b);
    b.openSendBuffer(a);
    a.wakeReceive();
    b.wakeReceive();
}

void CTcpSockStream::openSendBuffer(const CTcpSockStream& partner) {
    if (sendBuffer_) return;
    OpenedChannel opened = openByteChannel(ChannelKind::Splice, sendBufferBytes_, partner, *this);
    if (opened.fallback)
        TW_DIAG("CTcpSockStream::join() %s: copying, not splicing: %s\n", kind_.c_str(), opened.fallback);
    sendBuffer_ = std::move(opened.channel);
}

void CTcpSockStream::holdReading(const char* line) {
    char none = 0;
    Receive(&none, 0);
    TW_DIAG("%s", line);
}

void CTcpSockStream::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) {
        int lastError = GetLastError();
        if (parent_) parent_->notifyOnError(index_, kind_, nErrorCode);
        TW_DIAG("Error:CTcpSockStream::OnReceive() nErrorCode=%d, err=%d\n", nErrorCode, lastError);
        return;
    }
    if (!pairSocket_) {
        // Not joined yet: the bytes wait in the socket.
        holdReading("Error:CTcpSockStream::OnReceive() NOT PairSocket\n");
        return;
    }
    CTcpSockStream& partner = *pairSocket_;
    static constexpr char kPartnerFull[] = "Error:CTcpSockStream::OnReceive() SendBuffer FULL PairSocket\n";
    if (partner.sendBufferFull()) {
        // The partner's send wakes this stream once it has made room.
        holdReading(kPartnerFull);
        return;
    }
    // Straight into the partner's free space: never more than it can hold.
    SetLastError(0);
    int n = partner.sendBuffer_->fill(*this);
    if (n > 0) {
        if (partner.streamState_ == Transferring) partner.writeSendBuffer();
        return;
    }
    int code = GetLastError();
    if (n < 0) {
        if (code == sockerr::WouldBlock) {
            // A pipe whose slots ran out is full below its size: wait for its send, too.
            if (partner.sendBufferFull()) holdReading(kPartnerFull);
            return;
        }
        TW_DIAG("Error:CTcpSockStream::OnReceive() err=%d\n", code);
        if (parent_) parent_->notifyOnError(index_, kind_, code);
        return;
    }
    // The peer has finished sending: an orderly end, passed on to the partner's peer.
    TW_DIAG("SIZE ZERO Error:CTcpSockStream::OnReceive() err=%d\n", code);
    peerFinished();
}

bool CTcpSockStream::writeSendBuffer() {
    bool madeRoom = false;
    int n = 0;
    while (!sendBufferEmpty()) {
        n = sendBuffer_->drain(*this);
        if (n < 0) break;
        if (n > 0) madeRoom = true;
    }
    int code = n < 0 ? GetLastError() : 0;
    // A partner held back by a full buffer may read again.
    if (madeRoom && pairSocket_) pairSocket_->wakeReceive();
    if (n >= 0 || code == sockerr::WouldBlock) return true;   // the rest goes on the next OnSend
    TW_DIAG("★●▲Error:CTcpSockStream::writeSendBuffer() err=%d, WSAError=%d\n", code, code);
    if (parent_) parent_->notifyOnError(index_, kind_, code);
    return false;
}

void CTcpSockStream::OnSend(int nErrorCode) {
    if (nErrorCode != 0) return;
    if (!writeSendBuffer()) return;
    if (sendBufferEmpty() && pairSocket_ && pairSocket_->closePending_ == 1 && !sendShut_) {
        TW_DIAG("☆☆☆☆CTcpSockStream::OnSend() Close Pendig End \n");
        pairSocket_->passEndOn();
    }
}

void CTcpSockStream::peerFinished() {
    if (peerEnded_ || !pairSocket_) return;
    peerEnded_ = true;
    if (!pairSocket_->sendBufferEmpty()) {
        closePending_ = 1;
        TW_DIAG("■■■■■CTcpSockStream::OnClose() SendRemain=%ld\n", static_cast<long>(pairSocket_->sendLength()));
        return;   // passed on by the partner's OnSend that empties its buffer
    }
    passEndOn();
}

void CTcpSockStream::passEndOn() {
    CTcpSockStream& partner = *pairSocket_;
    if (partner.sendShut_) return;
    if (!partner.ShutDown(1)) {
        int code = GetLastError();
        if (partner.parent_) partner.parent_->notifyOnError(partner.index_, partner.kind_, code);
        return;
    }
    partner.sendShut_ = true;
    if (partner.peerEnded_ && sendShut_ && parent_) parent_->notifyOnClose(index_, kind_);
}

void CTcpSockStream::OnClose(int nErrorCode) {
    if (nErrorCode != 0) {
        if (parent_) parent_->notifyOnError(index_, kind_, nErrorCode);
        return;
    }
    if (!parent_) return;
    if (!pairSocket_) {
        // The peer gave up before the join, with nothing left unread (unread bytes are
        // offered first and keep waiting for the join): the session is over.
        parent_->notifyOnClose(index_, kind_);
        return;
    }
    peerFinished();
}

void CTcpSockStream::endConnection(StreamEnd how) {
    switch (how) {
    case StreamEnd::Now:
        ShutDown(2);
        Close();
        return;
    case StreamEnd::Orderly: CloseOrderly(); return;
    case StreamEnd::Reset: CloseWithReset(); return;
    }
}

void CTcpSockStream::OnConnect(int nErrorCode) {
    if (nErrorCode == 0) {
        if (parent_) parent_->notifyOnConnect(index_, kind_);
        return;
    }
    int lastError = GetLastError();
    if (parent_) parent_->notifyOnError(index_, kind_, nErrorCode);
    TW_DIAG("Error:CTcpSockStream::OnConnect() err=%d\n", lastError);
}

void CTcpSockStream::OnAccept(int nErrorCode) {
    if (nErrorCode == 0) {
        if (parent_) parent_->notifyOnAccept(index_, kind_);
        return;
    }
    TW_DIAG("Error:CTcpSockStream::OnAccept() err=%d\n", GetLastError());
}

void CTcpSockStream::OnOutOfBandData(int) { TW_DIAG("-----------OnOutOfBandData()\n"); }

bool acceptAndDiscard(CTcpSockStream& listener) {
    CAsyncSocket connection;
    if (!listener.Accept(connection)) return false;
    connection.ShutDown(2);
    connection.Close();
    return true;
}
