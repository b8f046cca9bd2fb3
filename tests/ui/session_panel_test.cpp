/*
 * Drives the session list inside the control frame end to end. It uses a scripted Center, a relay
 * port for assigned sessions and loopback clients that connect to the agent's local listeners.
 * Each client connection yields a connect request to the Center and a row. Session-assign and
 * transfer-start frames move the row through its state texts, and closing both ends removes it.
 */
#include "ui/CConnectSessionListDlg.h"

#include <gtest/gtest.h>

#include "UiTestKit.h"
#include "support/ScriptedCenter.h"
#include "ui/CControlDlg.h"
#include "ui/ReportList.h"

using namespace uitest;

namespace {

class SessionPanelTest : public ::testing::Test {
protected:
    AgentInstances agent;
    ScriptedCenter center;
    RelayPort relay;
    std::vector<std::unique_ptr<LoopbackPeer>> clients;

    // The port the controller's listen socket is bound to, or 0 when the controller or its socket
    // is missing.
    unsigned listenPortOf(const char16_t* node, const char16_t* service) {
        CConnectServiceController* controller = agent.registry()->findController(node, service);
        std::string address;
        unsigned port = 0;
        if (controller && controller->listenStream()) controller->listenStream()->GetSockName(address, port);
        return port;
    }
    void connectClient(unsigned port) {
        clients.push_back(std::make_unique<LoopbackPeer>());
        clients.back()->connectTo("127.0.0.1", port);
    }
};

// Two controllers with two and one sessions give three rows, the first controller's
// first; request numbers from 2^31 on show negative.
TEST_F(SessionPanelTest, RowsForEverySessionOfEveryController) {
    // Starting at 0x7ffffffe, the first request is 0x7fffffff = 2147483647. The next wraps to
    // -2147483648 and then -2147483647, as the rows below show.
    agent.connectServiceOptions.firstRequestCounter = 0x7ffffffe;
    agent.start(center.port(), 1, {{"NodeP", "Web", 0}, {"NodeQ", "Ssh", 0}});
    agent.registry()->mergeServiceList({{u"NodeP", u"Web"}, {u"NodeQ", u"Ssh"}});
    ASSERT_EQ(agent.registry()->controllerCount(), 2u);

    CConDlg::Options options;
    options.firstReconnectMs = 20;
    CControlDlg frame(options);
    frame.show();
    ReportList& list = *frame.sessionPanel()->list();
    EXPECT_EQ(list.topLevelItemCount(), 0);   // controllers exist, but no change was reported yet

    FramePeer* link = center.waitForAgent();
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->waitForFrame(control::NodeEntryRequest), nullptr);

    connectClient(listenPortOf(u"NodeP", u"Web"));
    const ReceivedFrame* request = link->waitForFrame(control::ConnectRequest);
    ASSERT_NE(request, nullptr);
    control::ConnectRequestMsg first = control::readConnectRequest(request->data(), request->length);
    EXPECT_EQ(first.reqID, 0x7fffffff);
    ASSERT_TRUE(waitFor([&] { return list.topLevelItemCount() == 1; }));
    EXPECT_EQ(list.rowTexts(0), (QStringList{"NodeP", "Web", "2147483647", "0", "初期状態", ""}));

    // Assigns session 501 on the relay port to the first request; its row then shows 501 and the
    // waiting-for-start text.
    link->send(control::buildSessionAssign, control::SessionAssignMsg{first.reqID, 501, u"NodeP", u"Web",
                                                                      static_cast<std::int32_t>(relay.port())});
    ASSERT_TRUE(waitFor([&] { return list.topLevelItemCount() == 1 && list.rowTexts(0).at(4) == "Start待ち"; }));
    link->send(control::buildTransferStart, control::TransferStartMsg{first.reqID, u"NodeP", u"Web", 1});
    ASSERT_TRUE(waitFor([&] { return list.rowTexts(0).at(4) == "接続"; }));

    // The port's next program is announced once the first was accepted.
    connectClient(listenPortOf(u"NodeP", u"Web"));
    ASSERT_TRUE(waitFor([&] { return list.topLevelItemCount() == 2; }));
    connectClient(listenPortOf(u"NodeQ", u"Ssh"));
    ASSERT_TRUE(waitFor([&] { return list.topLevelItemCount() == 3; }));
    EXPECT_EQ(list.rowTexts(0), (QStringList{"NodeP", "Web", "2147483647", "501", "接続", ""}));
    EXPECT_EQ(list.rowTexts(1), (QStringList{"NodeP", "Web", "-2147483648", "0", "初期状態", ""}));
    EXPECT_EQ(list.rowTexts(2), (QStringList{"NodeQ", "Ssh", "-2147483647", "0", "初期状態", ""}));

    // A session that ends (both directions) leaves at the next change.
    clients[0]->Close();
    ASSERT_NE(relay.peer(0), nullptr);
    relay.peer(0)->Close();
    ASSERT_TRUE(waitFor([&] { return list.topLevelItemCount() == 2; }));
    // The former second row has moved up to row 0.
    EXPECT_EQ(list.rowTexts(0).at(2), "-2147483648");
    frame.finish();
}

}  // namespace
