#pragma once
// CConnectPair: one provider relay session. The A-side connects to the Center's relay,
// the B-side (when the Center asks) to the offered service on 127.0.0.1; every outcome
// goes to the listener, which joins the sides once both are connected.
//
// pairState: 1 created, 2 A-side connecting (or failed at once), 3 A-side connected,
// 4 B-side connecting (or failed at once), 5 B-side connected, 6 transferring.
#include <memory>
#include <string>

#include "relay/ConnectPairListener.h"
#include "relay/TcpSockStream.h"

class CConnectPair : public CTcpSockStreamParent {
public:
    static constexpr int DefaultBufferKiB = 128;

    CConnectPair() = default;
    ~CConnectPair() override;
    CConnectPair(const CConnectPair&) = delete;
    CConnectPair& operator=(const CConnectPair&) = delete;

    // Prepares both streams and starts the A-side connection to the relay, through TLS
    // checked against tlsName when a context is given.
    void connectASide(int sessionID, const std::string& host, int port,
                      std::shared_ptr<const TlsContext> tls = nullptr, const std::string& tlsName = std::string());
    // Starts the B-side connection to the service at 127.0.0.1:servicePort; does nothing
    // (but a diagnostic line) while the B-side already has a socket.
    void connectBSide();
    // Joins the two sides and enters state 6.
    void join();
    // Ends both sides' connections as asked (the owner destroys the pair next).
    void endStreams(StreamEnd how);

    void setListener(CConnectPairListener* listener) { listener_ = listener; }
    void setServicePort(int port) { servicePort_ = port; }
    int servicePort() const { return servicePort_; }
    int sessionID() const { return sessionID_; }
    // "host:port" of the relay connection, once it was started (for operator lines).
    const std::string& relayEndpoint() const { return relayEndpoint_; }
    int pairState() const { return pairState_; }
    int bufferKiB() const { return bufferKiB_; }
    CTcpSockStream& aSide() { return aSide_; }
    CTcpSockStream& bSide() { return bSide_; }

    void notifyOnAccept(int index, std::string kind) override;
    void notifyOnConnect(int index, std::string kind) override;
    void notifyOnClose(int index, std::string kind) override;
    void notifyOnError(int index, std::string kind, int error) override;

private:
    // Creates the side's socket and connects it; the outcome of a connect that did not
    // complete at once arrives later through the stream.
    void startSide(CTcpSockStream& side, const std::string& host, int port, int connectingState,
                   int connectedState, const char* what);

    int pairState_ = 1;
    CTcpSockStream aSide_;
    CTcpSockStream bSide_;
    int bufferKiB_ = DefaultBufferKiB;
    int sessionID_ = 0;
    std::string relayEndpoint_;
    CConnectPairListener* listener_ = nullptr;
    int servicePort_ = 0;
    std::shared_ptr<const TlsContext> relayTls_;
    std::string relayTlsName_;
};
