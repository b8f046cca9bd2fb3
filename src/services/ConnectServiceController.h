#pragma once
// CConnectServiceController: the consumer end of one remote service. It listens on
// 127.0.0.1 at the record's local port; for each local program that connects there it
// creates a forward pair with a new request number and asks the Center for a relay
// session, connects the pair to the relay when the Center assigns one, reports the
// outcome, and joins the local connection to the relay when the Center starts the
// session. It owns the pairs and tells its listener (the registry) of every change.
//
// Several set-ups run at once per port, up to a bound: each local program is accepted
// into its pair at once and left unread (its early bytes wait in the kernel) until its
// start, so a refused or failed set-up closes exactly that program's connection. Local
// programs beyond the bound wait, connected, in the listening queue; the next one is
// taken when a set-up is over (started, refused or ended). A session still waiting for
// its start a start period after its request ends, so a lost request never holds a place.
// A program that leaves before its relay instruction keeps its session until that
// instruction, which is answered as a failed relay connection: the Center then releases
// the set-up at once (before the instruction it has no session number to be told about).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/ScopedTimer.h"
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
    // Set-ups in flight per port by default: a burst is served in parallel, well within
    // the Center's 32 set-ups per agent.
    static constexpr int kSetupsPerPort = 8;
    static constexpr int kMaxSetupsPerPort = 32;
    // How long a local connection that could not be accepted (no descriptor left) waits
    // before the next try.
    static constexpr int kAcceptRetryMs = 1000;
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
    // How many set-ups the port may have in flight, 1 to kMaxSetupsPerPort.
    void setSetupsPerPort(int count) { setupsPerPort_ = count; }
    const std::u16string& nodeName() const { return nodeName_; }
    const std::u16string& serviceName() const { return serviceName_; }
    int localPort() const { return localPort_; }
    int setupsPerPort() const { return setupsPerPort_; }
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
    // Posts the status message that names the port nothing listens on, and tells the
    // operator why in an operator line.
    void showListenFailure(const std::string& reason) const;
    // "connect entry \"web\" of \"prov\"", for operator lines.
    std::string entryName() const;
    // Accepts the next waiting local program into a new session when one waits and the
    // port has room for another set-up.
    void admitWaiting();
    // A new session for the oldest waiting local connection: accepted into a new pair,
    // which asks the Center for a relay session.
    void startSession();
    std::size_t setupsInFlight() const;
    // A pair whose local program left (kind A-side) before its relay instruction is kept
    // until that instruction comes; true when it was kept.
    bool endsAtRelayInstruction(CForwardPair* pair, const std::string& kind);
    // Ends a session: ends its streams' connections as asked and destroys it. A session
    // that was relaying gets an operator line with its byte counts and the detail.
    void endSession(CForwardPair* pair, StreamEnd how, const std::string& detail = std::string());
    void onStartDeadline(CForwardPair* pair);
    void notifyChange();

    std::u16string nodeName_;
    std::u16string serviceName_;
    int listening_ = 0;
    int localPort_ = 0;
    unsigned listenPort_ = 0;   // the port listened on (the system's choice for port 0)
    int setupsPerPort_ = kSetupsPerPort;
    std::vector<std::unique_ptr<CForwardPair>> pairs_;
    CConnectServiceControllerUIListener* uiListener_ = nullptr;
    std::unique_ptr<CTcpSockStream> listenStream_;
    // Sessions whose local program left before their relay instruction.
    std::unordered_set<const CForwardPair*> localGone_;
    // A local connection waits in the listening queue, announced but not yet accepted.
    bool acceptHeld_ = false;
    // After a failed accept: the timer of the next try.
    ScopedTimer acceptRetry_;
};
