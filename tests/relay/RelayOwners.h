#pragma once
// Small owners standing in for the public service manager and the connect service
// controller: they record what the pairs report and end a pair the way those owners do.
#include <memory>
#include <string>
#include <vector>

#include "relay/ConnectPair.h"
#include "relay/ForwardPair.h"
#include "relay/TcpSockStream.h"
#include "RelayTestKit.h"

namespace relaytest {

// Owns one provider pair; joins it when the B-side connects (unless told not to) and
// destroys it on any close or error. Events carry the pair's state at the report.
class ProviderOwner : public CConnectPairListener {
public:
    std::unique_ptr<CConnectPair> pair = std::make_unique<CConnectPair>();
    std::vector<std::string> events;
    bool autoJoin = true;

    ProviderOwner() { pair->setListener(this); }

    bool ended() const { return !pair; }
    bool saw(const std::string& event) const {
        for (const auto& e : events)
            if (e == event) return true;
        return false;
    }

    void notifyOnConnectPair(int sessionID, std::string kind) override {
        events.push_back(note("connect", sessionID, kind));
        if (kind == streamkind::BSide && autoJoin) pair->join();
    }
    void notifyOnErrorPair(int sessionID, std::string kind, int error) override {
        events.push_back(note("error", sessionID, kind) + " " + std::to_string(error));
        pair.reset();
    }
    void notifyOnClosePair(int sessionID, std::string kind) override {
        events.push_back(note("close", sessionID, kind));
        pair.reset();
    }

private:
    std::string note(const char* what, int sessionID, const std::string& kind) const {
        return std::string(what) + " " + kind + " #" + std::to_string(sessionID) + " in " +
               std::to_string(pair->pairState());
    }
};

// Listens on 127.0.0.1 like a controller: one pair (request) per accept notification,
// removes a pair on any close or error, counts change notifications.
class ConsumerOwner : public CForwardPairOwner, public CForwardPairListener, public CTcpSockStreamParent {
public:
    std::unique_ptr<CTcpSockStream> listener = std::make_unique<CTcpSockStream>();
    std::vector<std::unique_ptr<CForwardPair>> list;
    std::vector<std::string> events;
    int changes = 0;

    ConsumerOwner() {
        listener->setIdentity(streamkind::ListenPort, 0, this);
        EXPECT_TRUE(listener->Create(0, CAsyncSocket::SOCK_STREAM_TYPE, CAsyncSocket::ALL_NOTIFICATIONS, "127.0.0.1"));
        EXPECT_TRUE(listener->Listen(5));
    }
    int port() const {
        std::string address;
        unsigned p = 0;
        listener->GetSockName(address, p);
        return static_cast<int>(p);
    }
    CForwardPair* pair(int reqID) const { return findForwardPair(list, reqID); }
    bool saw(const std::string& event) const {
        for (const auto& e : events)
            if (e == event) return true;
        return false;
    }

    // CForwardPairOwner
    const std::vector<std::unique_ptr<CForwardPair>>& pairs() const override { return list; }
    CTcpSockStream* listenStream() override { return listener.get(); }
    void removePair(const CForwardPair& pair) override {
        std::erase_if(list, [&](const auto& p) { return p.get() == &pair; });
    }
    void notifyPairsChanged() override { ++changes; }

    // CTcpSockStreamParent, for the listening stream
    void notifyOnAccept(int, std::string) override {
        auto p = std::make_unique<CForwardPair>(this);
        p->createStreams(++nextReqID_);
        list.push_back(std::move(p));
        events.push_back("request " + std::to_string(nextReqID_));
    }
    void notifyOnConnect(int, std::string) override {}
    void notifyOnClose(int, std::string) override {}
    void notifyOnError(int, std::string, int) override {}

    // CForwardPairListener
    void notifyOnForwardConnect(int reqID, int sessionID, std::string kind) override {
        events.push_back(note("connect", reqID, sessionID, kind));
    }
    void notifyOnForwardClose(int reqID, int sessionID, std::string kind) override {
        events.push_back(note("close", reqID, sessionID, kind));
        if (CForwardPair* p = pair(reqID)) removePair(*p);
    }
    void notifyOnForwardError(int reqID, int sessionID, std::string kind, int error) override {
        events.push_back(note("error", reqID, sessionID, kind) + " " + std::to_string(error));
        if (CForwardPair* p = pair(reqID)) removePair(*p);
    }

private:
    std::string note(const char* what, int reqID, int sessionID, const std::string& kind) const {
        CForwardPair* p = pair(reqID);
        return std::string(what) + " " + kind + " req" + std::to_string(reqID) + " #" + std::to_string(sessionID) +
               " in " + (p ? std::to_string(p->pairState()) : std::string("-"));
    }
    int nextReqID_ = 0;
};

}  // namespace relaytest
