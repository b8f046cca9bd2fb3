// The headless agent as a real process against the real Center: its status lines, its
// end on a signal with every settings file written, and a refused node name.
#include <gtest/gtest.h>

#include <regex>

#include "Parties.h"

namespace e2e {
namespace {

// Every signal that ends the agent ends it in order: exit status 0 (also no leak under
// the sanitizers), the online switch and the manager's settings written, the registry's
// file written with its record kept, the offered services' file never touched.
TEST(HeadlessAgentTest, ConnectsThenEndsInOrderOnEachSignal) {
    Center center;
    const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d Centerに接続しました)");
    struct Case {
        const char* name;
        int signo;
    } cases[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string node = std::string("node-") + c.name;
        Agent agent(node, center.port());
        agent.assign({{"elsewhere", "svc", 40001}});
        agent.offer({{"web", 8080}});
        const std::string offered = readFile(agent.file("PublicService.ini"));
        agent.start();   // --online; nothing stored in "ONLINE"

        ASSERT_TRUE(agent.waitConnected()) << agent.process().text(ChildProcess::Err);
        EXPECT_TRUE(std::regex_match(agent.process().waitForLine(ChildProcess::Err, kConnected, kWait), stamped));
        EXPECT_FALSE(agent.process().waitForLine(ChildProcess::Err, "status ONLINE", kWait).empty());
        EXPECT_FALSE(center.process().waitForLine(ChildProcess::Err, "\"" + node + "\" (127.0.0.1) registered, offering 1", kWait)
                         .empty());

        EXPECT_EQ(agent.stop(c.signo), 0) << agent.process().text(ChildProcess::Err);
        EXPECT_FALSE(center.process().waitForLine(ChildProcess::Err, "\"" + node + "\" (127.0.0.1) disconnected", kWait).empty());
        const std::string ore = agent.file("DuzizizEzezad.ore");
        EXPECT_EQ(iniValue(ore, "SYSTEM", "ONLINE"), "1");
        EXPECT_EQ(iniValue(ore, "SYSTEM", "NODENAME"), node);
        EXPECT_EQ(iniValue(ore, "SYSTEM", "PORT"), std::to_string(center.port()));
        const std::string connect = agent.file("ConnectService.ini");
        EXPECT_EQ(iniValue(connect, "SYSTEM", "COUNT"), "1");
        EXPECT_EQ(iniValue(connect, "ITEM0", "NODENAME"), "elsewhere");
        EXPECT_EQ(iniValue(connect, "ITEM0", "LOCALPORT"), "40001");
        EXPECT_EQ(readFile(agent.file("PublicService.ini")), offered);
    }
}

// Switched off and without --online, a headless agent says that it stays offline, and it
// keeps the switch off.
TEST(HeadlessAgentTest, SwitchedOffAgentSaysSoAndKeepsTheSwitch) {
    Center center;
    Agent agent("quiet", center.port());
    writeFile(agent.file("DuzizizEzezad.ore"), readFile(agent.file("DuzizizEzezad.ore")) + "ONLINE=0\n");
    agent.start(false);
    EXPECT_FALSE(agent.process().waitForLine(ChildProcess::Err, "the online switch is off", kWait).empty());
    EXPECT_FALSE(agent.process().waitForLine(ChildProcess::Err, "status OFFLINE", kWait).empty());
    EXPECT_EQ(agent.stop(), 0);
    EXPECT_EQ(iniValue(agent.file("DuzizizEzezad.ore"), "SYSTEM", "ONLINE"), "0");
}

// A second agent under a name in use is refused and says so on standard error; the first
// stays registered.
TEST(HeadlessAgentTest, NodeNameInUseIsRefused) {
    Center center;
    Agent first("twin", center.port());
    first.start();
    ASSERT_TRUE(first.waitConnected());
    ASSERT_FALSE(center.process().waitForLine(ChildProcess::Err, "\"twin\" (127.0.0.1) registered", kWait).empty());

    Agent second("twin", center.port());
    second.start();
    EXPECT_FALSE(second.process().waitForLine(ChildProcess::Err, kDuplicateName, kWait).empty())
        << second.process().text(ChildProcess::Err);
    EXPECT_FALSE(center.process().waitForLine(ChildProcess::Err, "refused: node name \"twin\" in use", kWait).empty());

    EXPECT_EQ(second.stop(), 0);
    EXPECT_EQ(first.process().count(ChildProcess::Err, kDisconnected), 0u);
    EXPECT_EQ(center.process().count(ChildProcess::Err, "\"twin\" (127.0.0.1) disconnected"), 0u);
    EXPECT_EQ(first.stop(), 0);
}

}  // namespace
}  // namespace e2e
