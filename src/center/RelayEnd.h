#pragma once
// One relay connection (a consumer's or a provider's). It forwards its notifications to
// whoever holds it: the session while it is set up, then the relay pipe.
#include "platform/AsyncSocket.h"

class RelayEnd;

class RelayEndOwner {
public:
    virtual ~RelayEndOwner() = default;
    virtual void onEndReadable(RelayEnd& end) = 0;
    virtual void onEndWritable(RelayEnd& end) = 0;
    // Peer closed in order (0) with nothing left unread, or the connection failed.
    virtual void onEndClosed(RelayEnd& end, int code) = 0;
    // An accepted TLS connection finished its handshake (its peer's certificate is known).
    virtual void onEndConnected(RelayEnd&) {}
};

class RelayEnd : public CAsyncSocket {
public:
    void setOwner(RelayEndOwner* owner) { owner_ = owner; }

protected:
    void OnReceive(int nErrorCode) override {
        if (!owner_) return;
        if (nErrorCode != 0) return owner_->onEndClosed(*this, nErrorCode);
        owner_->onEndReadable(*this);
    }
    void OnSend(int nErrorCode) override {
        if (!owner_) return;
        if (nErrorCode != 0) return owner_->onEndClosed(*this, nErrorCode);
        owner_->onEndWritable(*this);
    }
    void OnClose(int nErrorCode) override {
        if (owner_) owner_->onEndClosed(*this, nErrorCode);
    }
    void OnConnect(int nErrorCode) override {
        if (owner_ && nErrorCode == 0) owner_->onEndConnected(*this);
    }

private:
    RelayEndOwner* owner_ = nullptr;
};
