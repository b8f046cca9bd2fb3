#pragma once
// CConnectServiceController: the consumer end of one remote service. It listens on
// 127.0.0.1 at the record's local port; for each local program that connects there it
// creates a forward pair with a new request number and asks the Center for a relay
// session, connects the pair to the relay when the Center assigns one, reports the
// outcome, and lets the pair accept the waiting local connection when the Center starts
// the session. It owns the pairs and tells its listener (the registry) of every change.
//
// A local connection waits unaccepted in the listening queue until its session starts,
// and the next one is announced only after an accept. So a session that ends before its
// start (relay refused or closed, a stream error, or no start within the start period
// after its request) accepts and closes its waiting connection, and later local programs
// of the port are served. A refused start accepts and closes it already.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/EventLoop.h"
#include "relay/ForwardPair.h"
#include "relay/ForwardPairListener.h"
#include "relay/ForwardPairOwner.h"
#include "relay/TcpSockStream.h"
#include "relay/TcpSockStreamParent.h"

class CConnectServiceControllerUIListener {
public:
    virtual ~CConnectServiceControllerUIListener() = default;
    // The sessions of a controller changed.
    virtual void notifyOnControllerChange() {}
};

class CConnectServiceController : public CTcpSockStreamParent,
                                  public CForwardPairListener,
                                  public CForwardPairOwner {
public:
    static constexpr int kBufferKiB = 128;
    static constexpr int kStartPeriodMs = 60000;
    static constexpr const char* kListenFailedStatus = "ローカルポート%dで待ち受けできません";

    CConnectServiceController();
    // Stops listening (and ends every session) if still listening.
    ~CConnectServiceController() override;
    CConnectServiceController(const CConnectServiceController&) = delete;
    CConnectServiceController& operator=(const CConnectServiceController&) = delete;

    void setNodeName(const std::u16string& name) { nodeName_ = name; }
    void setServiceName(const std::u16string& name) { serviceName_ = name; }
    void setLocalPort(int port) { localPort_ = port; }
    void setUIListener(CConnectServiceControllerUIListener* listener) { uiListener_ = listener; }
    const std::u16string& nodeName() const { return nodeName_; }
    const std::u16string& serviceName() const { return serviceName_; }
    int localPort() const { return localPort_; }
    int listening() const { return listening_; }
    std::size_t pairCount() const { return pairs_.size(); }
    const CForwardPair& pairAt(std::size_t i) const { return *pairs_.at(i); }

    // Opens the listening socket on 127.0.0.1:localPort (0: the system chooses). A
    // failure is written to the diagnostic output and shown as a status message; the
    // controller stays without listening.
    void startListen();
    // Closes the listening socket and ends every session, without a control message or
    // a notification.
    void stopListen();
    // SessionAssign for reqID: the pair connects to the relay at the Center host.
    void connectRelay(int reqID, int sessionID, int relayPort);
    // TransferStart for reqID.
    void startTrans(int reqID, int result);

    // The one process-wide request counter: 1, 2, ... 4294967295, then 1 again; never 0.
    static std::int32_t takeRequestID();
    // Sets the counter (the next request gets value + 1, or 1 after 4294967295); tests
    // start from a known value.
    static void setRequestCounter(std::uint32_t value);
    // How long a session may wait for its start after its request; returns the previous
    // period. Tests shorten it.
    static int setStartPeriodMs(int ms);

    // ---- CForwardPairOwner ----
    const std::vector<std::unique_ptr<CForwardPair>>& pairs() const override { return pairs_; }
    CTcpSockStream* listenStream() override { return listenStream_.get(); }
    const CTcpSockStream* listenStream() const { return listenStream_.get(); }
    void removePair(const CForwardPair& pair) override;
    void notifyPairsChanged() override;

    // ---- CTcpSockStreamParent (the listening stream) ----
    void notifyOnAccept(int index, std::string kind) override;
    void notifyOnConnect(int index, std::string kind) override;
    void notifyOnClose(int index, std::string kind) override;
    void notifyOnError(int index, std::string kind, int error) override;

    // ---- CForwardPairListener ----
    void notifyOnForwardConnect(int reqID, int sessionID, std::string kind) override;
    void notifyOnForwardClose(int reqID, int sessionID, std::string kind) override;
    void notifyOnForwardError(int reqID, int sessionID, std::string kind, int error) override;

private:
    // Posts the status message that names the port nothing listens on.
    void showListenFailure() const;
    // Ends a session: ends its streams' connections as asked and destroys it; a session
    // that had not started yet also takes its waiting local connection off the queue.
    void endSession(CForwardPair* pair, StreamEnd how);
    void cancelStartDeadline(const CForwardPair* pair);
    void cancelAllStartDeadlines();
    void onStartDeadline(CForwardPair* pair);
    void notifyChange();

    std::u16string nodeName_;
    std::u16string serviceName_;
    int listening_ = 0;
    int localPort_ = 0;
    std::vector<std::unique_ptr<CForwardPair>> pairs_;
    CConnectServiceControllerUIListener* uiListener_ = nullptr;
    std::unique_ptr<CTcpSockStream> listenStream_;
    EventLoop* loop_;
    // The start deadline of each session that has not started yet.
    std::unordered_map<const CForwardPair*, EventLoop::TimerId> startDeadlines_;
};
