/*
 * Exercises the process-wide message hub: getInstance hands out one shared hub, postMessage
 * delivers each text at once to the single listener currently set, and destroy in TearDown ends
 * the hub so every test begins with none alive.
 */
#include "control/MsgLogManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Keeps every delivered text in arrival order, so a test can compare the whole sequence in one
// check.
class Recorder : public CMsgLogManagerListener {
public:
    void notifyOnMessage(std::u16string text) override { texts.push_back(std::move(text)); }
    std::vector<std::u16string> texts;
};

class MsgLogManagerTest : public ::testing::Test {
protected:
    // Without this the hub, with its listener, would carry over into the next test, where
    // instanceIfAlive is expected to return null.
    void TearDown() override { CMsgLogManager::destroy(); }
};

TEST_F(MsgLogManagerTest, PostsReachTheListenerAtOnceAndInOrder) {
    CMsgLogManager* hub = CMsgLogManager::getInstance();
    EXPECT_EQ(CMsgLogManager::getInstance(), hub);
    // Posted while no listener is set, so the Recorder attached below must never see it.
    hub->postMessage(u"before anyone listens");
    Recorder window;
    hub->setListener(&window);
    hub->postMessage(u"Centerに接続しました");
    hub->postMessage(u"Centerと切断しました");
    EXPECT_EQ(window.texts, (std::vector<std::u16string>{u"Centerに接続しました", u"Centerと切断しました"}));
}

TEST_F(MsgLogManagerTest, ASecondListenerReplacesTheFirstAndOnlyTheCurrentOneCanWithdraw) {
    CMsgLogManager* hub = CMsgLogManager::getInstance();
    Recorder first, second;
    hub->setListener(&first);
    hub->setListener(&second);
    hub->removeListener(&first);   // replaced already: changes nothing
    hub->postMessage(u"one");
    hub->removeListener(&second);
    hub->postMessage(u"two");
    EXPECT_TRUE(first.texts.empty());
    EXPECT_EQ(second.texts, std::vector<std::u16string>{u"one"});
    EXPECT_EQ(hub->listener(), nullptr);
}

TEST_F(MsgLogManagerTest, TeardownLookupsNeverCreateTheHub) {
    // instanceIfAlive and exists only look; a null here depends on the previous test's TearDown
    // having destroyed the hub.
    EXPECT_EQ(CMsgLogManager::instanceIfAlive(), nullptr);
    CMsgLogManager::getInstance();
    EXPECT_TRUE(CMsgLogManager::exists());
    CMsgLogManager::destroy();
    EXPECT_EQ(CMsgLogManager::instanceIfAlive(), nullptr);
    EXPECT_FALSE(CMsgLogManager::exists());
}

}  // namespace
