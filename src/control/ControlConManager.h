#pragma once
// CControlConManager: the agent's one control connection to the Center. It keeps the
// node name and the Center's address with their settings file, opens the connection
// (a new control stream for every attempt) and closes it, registers the node as soon
// as the connection is made, dispatches received messages to the service side, builds
// and queues outgoing messages, drives the 20 ms send pump, tells its user-interface
// listener about state changes and posts status messages for the operator.
//
// The service side is reached only through the two entry-point interfaces handed to
// setEntryPoints(); either may be null.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "control/CenterTls.h"
#include "control/ServiceEntryPoints.h"
#include "control/TcpControlStream.h"
#include "platform/Window.h"

class CControlConUIListener {
public:
    virtual ~CControlConUIListener() = default;
    // The connection state changed; the listener reads getState().
    virtual void notifyOnStateChange() {}
    // The settings changed (the Center connection panel's own refresh).
    virtual void notifyOnSettingChange() {}
};

template <class T>
class SingleInstance;

class CControlConManager : public CTcpControlStreamParent {
public:
    enum State { Idle = 0, Connecting = 1, Connected = 2 };

    static constexpr const char* kIniFileName = "DuzizizEzezad.ore";
    static constexpr const char* kSection = "SYSTEM";
    static constexpr const char* kDefaultHost = "localhost";
    static constexpr int kDefaultPort = 55000;
    static constexpr int kPumpPeriodMs = 20;
    // TCP keep-alive of the control socket: a dead path ends the connection.
    static constexpr int kKeepAliveIdleSec = 60;
    static constexpr int kKeepAliveIntervalSec = 10;
    static constexpr int kKeepAliveProbes = 5;

    // The single instance, created on first use. While destroyInstance() runs it
    // returns null instead of creating a second one.
    static CControlConManager* getInstance();
    // The instance if it exists; never creates one (for code that may run at teardown).
    static CControlConManager* instanceIfAlive();
    // Destroys the instance: writes the settings and closes the connection.
    static void destroyInstance();

    ~CControlConManager() override;
    CControlConManager(const CControlConManager&) = delete;
    CControlConManager& operator=(const CControlConManager&) = delete;

    // ---- settings ----
    const std::string& getIniPath() const { return iniPath_; }
    const std::string& getHostName() const { return hostName_; }
    const std::u16string& getNodeName() const { return nodeName_; }
    int getPort() const { return port_; }
    int getState() const { return state_; }
    // The Center host that relay connections go to: the peer address (dotted) of the
    // live control connection, so a name whose answer changes meanwhile cannot send a
    // relay elsewhere; before the connection is made, the host it is opened with (the
    // settings' host while idle).
    const std::string& getRelayHost() const;
    // How relay connections of the live connection speak TLS (no context: clear text).
    CenterTlsPeer relayTls() const { return stream_ ? liveTls_ : CenterTlsPeer{}; }
    // Used by the next attempt; the port is cut to 16 bits.
    void setHostAndPort(const std::string& host, int port);
    // Used by the next attempt; also clears the arrival window.
    void setNodeName(const std::u16string& name);
    void setArrivalWindow(HWND window) { arrivalWindow_ = window; }
    void setUIListener(CControlConUIListener* listener) { uiListener_ = listener; }
    CControlConUIListener* uiListener() const { return uiListener_; }
    void setEntryPoints(CConnectServiceEntryPoints* connectServices, CPublicServiceEntryPoints* publicServices);

    // ---- connection ----
    // Starts an attempt; meant for the idle state only.
    void connectPeer();
    // Ends a live connection; an attempt in progress is left running.
    void endConnect();
    // Handles every frame waiting in the stream's receive queue (the arrival message).
    void dispatchReceived();
    // The current stream (null while idle), for tests and diagnostics.
    CTcpControlStream* stream() const { return stream_.get(); }
    // Why the last attempt or connection ended, in words for the operator ("" when it was
    // ended on purpose or the reason has been taken already); taking it clears it.
    std::string takeEndReason() { return std::exchange(endReason_, std::string()); }

    // ---- send operations: dropped unless connected ----
    void sendNodeEntryRequest();
    void sendServiceListRequest();
    void sendConnectRequest(std::int32_t reqID, const std::u16string& offerNode, const std::u16string& serviceName);
    void sendRelayConnectReport(std::int32_t sessionID, std::int32_t result);
    void sendASideConnectReport(std::int32_t sessionID, std::int32_t result);
    void sendBSideConnectReport(std::int32_t sessionID, std::int32_t result);

    // ---- CTcpControlStreamParent ----
    void notifyOnAccept(int id) override;
    void notifyOnConnect(int id) override;
    void notifyOnClose(int id) override;
    void notifyOnError(int id, int errorCode) override;

private:
    friend class SingleInstance<CControlConManager>;
    CControlConManager();
    void readSettings();
    void writeSettings() const;
    void notifyListener();
    // Shuts the stream down, closes and destroys it; state becomes idle.
    void dropStream();
    // Queues a frame into the live stream's send queue (nothing while not connected).
    void queueFrame(const std::uint8_t* bytes, std::size_t length);
    void handleFrame(std::uint8_t* data, std::uint32_t length);

    std::string iniPath_;
    int state_ = Idle;
    HWND arrivalWindow_ = 0;
    std::string hostName_ = kDefaultHost;
    int port_ = kDefaultPort;
    int portAsRead_ = kDefaultPort;   // "PORT" as read from the settings file, and its text
    std::string portTextAsRead_;
    CControlConUIListener* uiListener_ = nullptr;
    std::u16string nodeName_;
    std::unique_ptr<CTcpControlStream> stream_;
    // What the current connection was opened with: relays and registration follow the
    // live connection even when the settings change during an attempt. The host becomes
    // the peer's address once connected.
    std::string liveHost_;
    CenterTlsPeer liveTls_;   // how relay connections of the live connection speak TLS
    std::u16string liveNodeName_;
    std::string liveEndpoint_;   // "host:port" of the current connection or attempt
    std::string endReason_;
    std::uint64_t connection_ = 0;   // counts streams, so a dispatch notices a new one
    CConnectServiceEntryPoints* connectServices_ = nullptr;
    CPublicServiceEntryPoints* publicServices_ = nullptr;
    std::unique_ptr<std::uint8_t[]> receiveFrame_;   // one queue slot, for the dispatch
    std::unique_ptr<std::uint8_t[]> sendFrame_;      // one queue slot, for the builders
    ThreadTimer pumpTimer_;
};
