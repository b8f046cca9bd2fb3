// The test helpers other layers build on: a fake agent speaking to the scripted Center
// and a relay port that echoes.
#include <gtest/gtest.h>

#include <string>

#include "support/ScriptedCenter.h"

using namespace std::chrono_literals;

namespace {

// The Center side reaches the fake agent only through waitForAgent, which hands back a FramePeer
// for the accepted connection; frames on either side are awaited by message type with
// waitForFrame.
TEST(ScriptedCenterTest, AFakeAgentAndTheCenterExchangeFramesAndARelayPortEchoes) {
    auto loop = EventLoop::create();
    ScriptedCenter center;
    ASSERT_TRUE(center.listening());

    FramePeer fakeAgent;
    ASSERT_TRUE(fakeAgent.connectTo("127.0.0.1", center.port()));
    ASSERT_TRUE(fakeAgent.waitConnected());
    // send takes the builder for the message type together with the message to encode.
    fakeAgent.send(control::buildNodeEntryRequest, control::NodeEntryRequestMsg{u"fake", {u"web"}});
    FramePeer* agent = center.waitForAgent();
    ASSERT_NE(agent, nullptr);
    const ReceivedFrame* entry = agent->waitForFrame(control::NodeEntryRequest);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(control::readNodeEntryRequest(entry->data(), entry->length).services,
              std::vector<std::u16string>{u"web"});
    // A result of 1 travels back and is read on the fake agent's side, so frames are checked in
    // both directions.
    agent->sendNodeEntryResult(1);
    const ReceivedFrame* result = fakeAgent.waitForFrame(control::NodeEntryResult);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(control::readNodeEntryResult(result->data(), result->length).result, 1);

    RelayPort relay;
    // configure receives the relay's LoopbackPeer; turning echo on there is what sends the client
    // its own bytes back.
    relay.configure = [](LoopbackPeer& p) { p.setEcho(true); };
    LoopbackPeer client;
    ASSERT_TRUE(client.connectTo("127.0.0.1", relay.port()));
    // 300000 bytes, so the echo has to come back over many reads within waitReceived's 10 s.
    std::string bytes(300000, 'x');
    client.sendBytes(bytes);
    ASSERT_TRUE(client.waitReceived(bytes.size(), 10s));
    EXPECT_EQ(client.received(), bytes);
    client.Close();
    ASSERT_NE(relay.peer(), nullptr);
    // After the client closes, the relay's own peer must observe that close as well.
    EXPECT_TRUE(relay.peer()->waitPeerClosed());
}

}  // namespace
