#pragma once
// The Center: accepts agents' control connections, registers node names, keeps every
// registered agent's list of the other nodes' services current, and hands session
// requests and reports to the session table.
#include <map>
#include <memory>

#include "center/AgentLink.h"
#include "center/CenterOptions.h"
#include "center/Graveyard.h"
#include "center/ListenSocket.h"
#include "center/ScopedTimer.h"
#include "center/ServiceListFeed.h"
#include "center/SessionTable.h"

class CenterServer : private AgentLinkOwner, private AgentDirectory {
public:
    explicit CenterServer(const CenterOptions& options);
    ~CenterServer() override;
    CenterServer(const CenterServer&) = delete;
    CenterServer& operator=(const CenterServer&) = delete;

    // Listens for agents and logs the bound address; false (logged) when it cannot.
    bool start();
    // Closes every connection and listener.
    void stop();

private:
    void onAccept();
    bool listen();
    void pauseAccepting(int code);

    void onNodeEntry(AgentLink& link, control::NodeEntryRequestMsg msg) override;
    void onAgentFrame(AgentLink& link, const control::FrameHeader& header, const std::uint8_t* frame,
                      std::size_t length) override;
    void onAgentGone(AgentLink& link) override;
    void onAgentDrained(AgentLink& link) override { lists_.drained(link); }

    AgentLink* findAgent(AgentId id) override;
    AgentLink* findNode(const std::u16string& nodeName) override;

    Graveyard graveyard_;
    CenterOptions options_;
    ListenSocket listener_;
    unsigned boundPort_ = 0;
    ScopedTimer acceptPause_;
    std::map<AgentId, std::unique_ptr<AgentLink>> agents_;   // in order of connection
    AgentId lastAgentId_ = 0;
    ServiceListFeed lists_;
    SessionTable sessions_;
};
