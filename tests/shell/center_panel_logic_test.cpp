/*
 * Tests CenterPanelLogic against a recording view and a scripted Center: how the stored ONLINE
 * value and the forced flag decide the first connection attempt, and how switching off, losing the
 * Center and changing settings behave. Each test writes NODENAME, HOSTNAME, PORT and, if given,
 * ONLINE into the control manager's INI file, takes the manager singleton, and then builds the
 * logic, whose timer makes the first attempt after kFirstPeriodMs and later ones every kPeriodMs.
 * ViewRecorder keeps every status text, the last setting fields and every message shown. TearDown
 * destroys the CControlConManager and CMsgLogManager instances.
 */
#include "shell/CenterPanelLogic.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/MsgLogManager.h"
#include "platform/Profile.h"
#include "platform/Settings.h"
#include "support/DiagCapture.h"
#include "support/EntryPointRecorders.h"
#include "support/ScriptedCenter.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

// Short periods keep the tests quick; settle waits 3 × 100 = 300 ms.
constexpr int kFirstPeriodMs = 20;
constexpr int kPeriodMs = 100;

class ViewRecorder : public CenterPanelView {
public:
    // Every status text is kept, so tests can check the whole sequence as well as the latest one.
    void setStatusText(const std::u16string& text) override { statuses.push_back(text); }
    void setSettingFields(const std::u16string& n, const std::string& h, const std::string& p) override {
        node = n;
        host = h;
        port = p;
    }
    void showMessage(const std::u16string& text) override { messages.push_back(text); }

    std::vector<std::u16string> statuses;
    std::u16string node;
    std::string host, port;
    std::vector<std::u16string> messages;
};

// The Center and the recorders are shared by every case of a test, so counts are read before and
// after each case.
class CenterPanelLogicTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<EventLoop> loop = EventLoop::create();
    ScriptedCenter center;
    std::vector<std::string> log;
    ConnectServicesRecorder registry{log};
    ViewRecorder view;
    std::string ini;
    CControlConManager* manager = nullptr;

    // online: the stored "ONLINE" value, or none for a missing key.
    void prepare(std::optional<std::string> online) {
        settings::setProgramDirectory(dir.path());
        ini = settings::pathOf(CControlConManager::kIniFileName);
        profile::writeString(ini, "SYSTEM", "NODENAME", "Panel");
        profile::writeString(ini, "SYSTEM", "HOSTNAME", "127.0.0.1");
        profile::writeString(ini, "SYSTEM", "PORT", std::to_string(center.port()));
        if (online) profile::writeString(ini, "SYSTEM", "ONLINE", *online);
        manager = CControlConManager::getInstance();
        // The recorder is the registry entry point, and it counts how many times the connection
        // was dropped.
        manager->setEntryPoints(&registry, nullptr);
    }

    std::unique_ptr<CenterPanelLogic> start(bool forceOnline = false) {
        return std::make_unique<CenterPanelLogic>(view, forceOnline, kFirstPeriodMs, kPeriodMs);
    }

    void TearDown() override {
        CControlConManager::destroyInstance();
        CMsgLogManager::destroy();
    }

    bool until(const std::function<bool()>& cond) { return loop->runUntil(cond, 10s); }

    // Runs the loop for several reconnect periods: long enough for an attempt that
    // should not come to show.
    void settle() {
        // A one-shot 300 ms timer: three periods in which an attempt that should not happen would
        // have reached the Center.
        bool done = false;
        loop->addTimer(3 * kPeriodMs, false, [&] { done = true; });
        ASSERT_TRUE(until([&] { return done; }));
    }

    std::string storedOnline() { return profile::getString(ini, "SYSTEM", "ONLINE", "missing"); }
};

// A missing value or one that is not a number means off, "1" means on, and the forced flag
// overrides a stored "0".
TEST_F(CenterPanelLogicTest, TheStoredSwitchDecidesTheFirstAttempt) {
    struct Case {
        std::optional<std::string> stored;
        bool forceOnline;
        bool attempt;
    } cases[] = {
        {std::nullopt, false, false},
        {"0", false, false},
        {"on", false, false},   // not a number reads as 0
        {"1", false, true},
        {"0", true, true},      // --online
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("missing") + (c.forceOnline ? " forced" : ""));
        view = ViewRecorder{};
        // The Center keeps counting across cases, so the count from before this case tells which
        // connection is new.
        std::size_t before = center.count();
        prepare(c.stored);
        auto logic = start(c.forceOnline);
        EXPECT_EQ(logic->isOnline(), c.attempt);
        // Right after construction the status is empty when an attempt is coming, and "OFFLINE"
        // otherwise.
        EXPECT_EQ(view.statuses, std::vector<std::u16string>{c.attempt ? u"" : u"OFFLINE"});
        EXPECT_EQ(view.node, u"Panel");
        EXPECT_EQ(view.host, "127.0.0.1");
        EXPECT_EQ(view.port, std::to_string(center.port()));
        // Still Idle right after construction: even when the switch is on, the attempt waits for
        // the first period.
        EXPECT_EQ(manager->getState(), ControlState::Idle);   // not before the first period
        if (c.attempt) {
            FramePeer* agent = center.waitForAgent(before);
            ASSERT_NE(agent, nullptr);
            ASSERT_TRUE(until([&] { return manager->getState() == ControlState::Connected; }));
            EXPECT_EQ(view.statuses, (std::vector<std::u16string>{u"", u"OFFLINE", u"ONLINE"}));
            // The arrival message reaches the manager's dispatch through the panel's window.
            agent->send(control::buildServiceListChanged);
            EXPECT_NE(agent->waitForFrame(control::ServiceListRequest), nullptr);
        } else {
            settle();
            EXPECT_EQ(center.count(), before);
            EXPECT_EQ(manager->getState(), ControlState::Idle);
        }
        logic->finish();
        // finish stores the switch: "on" becomes "0", and a forced start turns a stored "0" into
        // "1".
        EXPECT_EQ(storedOnline(), c.attempt ? "1" : "0");
        EXPECT_EQ(manager->uiListener(), nullptr);
        logic.reset();
        // Destroying the manager here means the next case's prepare creates a new one.
        CControlConManager::destroyInstance();
    }
}

TEST_F(CenterPanelLogicTest, SwitchingOffWhileConnectedEndsTheConnectionAndStaysOff) {
    prepare("1");
    auto logic = start();
    FramePeer* agent = center.waitForAgent();
    ASSERT_NE(agent, nullptr);
    ASSERT_TRUE(until([&] { return manager->getState() == ControlState::Connected; }));

    // Switching off acts at once: the state is already Idle when the call returns, and the
    // registry sees exactly one disconnect.
    logic->setOnline(false);
    EXPECT_EQ(manager->getState(), ControlState::Idle);
    EXPECT_EQ(registry.disconnects, 1);
    EXPECT_EQ(logic->statusText(), u"OFFLINE");
    EXPECT_TRUE(agent->waitPeerClosed());
    settle();   // the timer restarted on the change to idle, but the switch is off
    EXPECT_EQ(center.count(), 1u);
    logic.reset();   // finish() from the destructor
    EXPECT_EQ(storedOnline(), "0");
}

TEST_F(CenterPanelLogicTest, TogglingDuringAnAttemptStartsNoSecondOne) {
    DiagCapture diag;
    prepare("0");
    auto logic = start();
    logic->setOnline(true);
    EXPECT_EQ(manager->getState(), ControlState::Connecting);
    // Switching off while Connecting does not cancel the attempt, and switching on again starts no
    // second one, so only one agent ever reaches the Center.
    logic->setOnline(false);   // an attempt in progress carries on
    logic->setOnline(true);
    EXPECT_EQ(manager->getState(), ControlState::Connecting);
    ASSERT_TRUE(until([&] { return manager->getState() == ControlState::Connected; }));
    ASSERT_NE(center.waitForAgent(), nullptr);
    EXPECT_NE(center.agent()->waitForFrame(control::NodeEntryRequest), nullptr);
    EXPECT_EQ(center.count(), 1u);
    // No "IGNORED" line appears, so the second switch-on never even asked the manager to connect.
    EXPECT_FALSE(diag.containsPrefix("CControlConManager::connectPeer() IGNORED"));
}

TEST_F(CenterPanelLogicTest, AfterTheCenterClosesTheNextAttemptComesAPeriodLater) {
    prepare("1");
    auto logic = start();
    FramePeer* first = center.waitForAgent();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->waitForFrame(control::NodeEntryRequest), nullptr);
    first->Close();
    // After the Center closes, the manager returns to Idle and the status reads OFFLINE until the
    // timer's next attempt.
    ASSERT_TRUE(until([&] { return manager->getState() == ControlState::Idle; }));
    EXPECT_EQ(logic->statusText(), u"OFFLINE");
    // Index 1 is the second connection the Center has seen.
    FramePeer* second = center.waitForAgent(1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->waitForFrame(control::NodeEntryRequest), nullptr);
    EXPECT_EQ(logic->statusText(), u"ONLINE");
}

TEST_F(CenterPanelLogicTest, SettingsChangeOnlyWhileNotConnected) {
    prepare("0");
    auto logic = start();
    // While not connected, the change is applied to the manager and to the view's fields, and no
    // message is shown.
    EXPECT_TRUE(logic->changeSettings(u"Renamed", "127.0.0.1", static_cast<int>(center.port())));
    EXPECT_EQ(manager->getNodeName(), u"Renamed");
    EXPECT_EQ(view.node, u"Renamed");
    EXPECT_EQ(view.port, std::to_string(center.port()));
    EXPECT_TRUE(view.messages.empty());

    logic->setOnline(true);
    ASSERT_TRUE(until([&] { return manager->getState() == ControlState::Connected; }));
    // While connected, the change is refused: the call returns false, one message is shown, and
    // the name, host and view fields stay as they were.
    EXPECT_FALSE(logic->changeSettings(u"Other", "elsewhere", 1));
    EXPECT_EQ(view.messages, std::vector<std::u16string>{u"接続中は設定変更はできません."});
    EXPECT_EQ(manager->getNodeName(), u"Renamed");
    EXPECT_EQ(manager->getHostName(), "127.0.0.1");
    EXPECT_EQ(view.node, u"Renamed");
}

}  // namespace
