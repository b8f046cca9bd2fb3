/*
 * Checks the center's command-line parsing and the capacity it plans from the open-file limit. It
 * also covers the address allow list and the start lines that summarize them. Parsing gives an
 * action, options and an error text. A parsed value is one of three kinds: a default, a value left
 * at 0 for the open-file limit to settle, or a value the operator gave. The last two tests run the
 * real program and check its first log lines, exit codes and messages.
 */
#include "center/AllowList.h"
#include "center/CenterCapacity.h"
#include "center/CenterOptions.h"

#include <gtest/gtest.h>

#include <csignal>

#include "support/CenterProcess.h"

namespace {

using Action = CenterCommandLine::Action;

TEST(CenterOptionsTest, DefaultsAndEveryOption) {
    // The program name alone gives Run with every default.
    CenterCommandLine plain = parseCenterCommandLine({"tarnwick-center"});
    ASSERT_EQ(plain.action, Action::Run);
    EXPECT_EQ(plain.options.listenAddress, "127.0.0.1");
    EXPECT_EQ(plain.options.listenPort, 55000u);
    EXPECT_EQ(plain.options.relayPortLow, 0u);
    EXPECT_EQ(plain.options.echoIntervalMs, 30000);
    EXPECT_EQ(plain.options.setupTimeoutMs, 30000);
    EXPECT_EQ(plain.options.registerTimeoutMs, 10000);
    EXPECT_EQ(plain.options.listDelayMs, 50);
    EXPECT_EQ(plain.options.logSummaryMs, 10000);
    EXPECT_EQ(plain.options.maxSetupPerAgent, 32u);
    // Left to the open-file limit.
    EXPECT_EQ(plain.options.maxAgents, 0u);
    EXPECT_EQ(plain.options.maxUnregistered, 0u);
    EXPECT_EQ(plain.options.maxSessions, 0u);
    // An empty allow list is the default.
    EXPECT_TRUE(plain.options.allow.empty());

    // Options are accepted both as two words and as "--name=value". Time options are decimal
    // seconds converted to milliseconds, so "0.25" gives 250.
    CenterCommandLine cl = parseCenterCommandLine(
        {"tarnwick-center", "--listen", "0.0.0.0:0", "--allow", "10.0.0.0/8", "--allow=192.168.1.7",
         "--relay-ports", "40000-40100", "--echo-interval", "0.25", "--setup-timeout=2", "--register-timeout", "1.5",
         "--list-delay", "0.2", "--log-summary", "3",
         "--max-agents", "5", "--max-unregistered", "6", "--max-setup-per-agent", "4", "--setup-queue", "0", "--max-sessions", "9"});
    ASSERT_EQ(cl.action, Action::Run) << cl.error;
    const CenterOptions& o = cl.options;
    EXPECT_EQ(o.listenAddress, "0.0.0.0");
    // Port 0 is accepted for listening.
    EXPECT_EQ(o.listenPort, 0u);
    EXPECT_EQ(o.relayPortLow, 40000u);
    EXPECT_EQ(o.relayPortHigh, 40100u);
    EXPECT_EQ(o.echoIntervalMs, 250);
    EXPECT_EQ(o.setupTimeoutMs, 2000);
    EXPECT_EQ(o.registerTimeoutMs, 1500);
    EXPECT_EQ(o.listDelayMs, 200);
    EXPECT_EQ(o.logSummaryMs, 3000);
    EXPECT_EQ(o.maxAgents, 5u);
    EXPECT_EQ(o.maxUnregistered, 6u);
    EXPECT_EQ(o.maxSetupPerAgent, 4u);
    EXPECT_EQ(o.setupQueue, 0u);
    EXPECT_EQ(o.maxSessions, 9u);
    EXPECT_TRUE(o.allow.allows("10.200.3.4"));
    EXPECT_TRUE(o.allow.allows("192.168.1.7"));
    EXPECT_FALSE(o.allow.allows("192.168.1.8"));
}

// When --help and --version are both given, --help wins. Any unknown option turns even --help into
// Error.
TEST(CenterOptionsTest, ActionsAndBadValues) {
    struct Case {
        std::vector<std::string> words;
        Action action;
    } cases[] = {
        {{"c", "--help"}, Action::Help},
        {{"c", "--version"}, Action::Version},
        {{"c", "--version", "--help"}, Action::Help},
        {{"c", "--help", "--bogus"}, Action::Error},
        {{"c", "--listen"}, Action::Error},
        {{"c", "--listen", "127.0.0.1"}, Action::Error},
        {{"c", "--listen", "127.0.0.1:65536"}, Action::Error},
        {{"c", "--listen", "256.0.0.1:1"}, Action::Error},
        {{"c", "--listen", "1.2.3:4"}, Action::Error},
        {{"c", "--listen", "example.org:4"}, Action::Error},
        {{"c", "--allow", "10.0.0.0/33"}, Action::Error},
        {{"c", "--allow", "10.0.0.0/"}, Action::Error},
        {{"c", "--relay-ports", "5000-4000"}, Action::Error},
        {{"c", "--relay-ports", "0-10"}, Action::Error},
        {{"c", "--relay-ports", "4000"}, Action::Error},
        {{"c", "--relay-ports", "56000-56000"}, Action::Error},   // a session needs two ports
        {{"c", "--relay-ports", "56000-56001"}, Action::Run},
        {{"c", "--echo-interval", "0"}, Action::Error},
        {{"c", "--echo-interval", "-1"}, Action::Error},
        {{"c", "--setup-timeout", "3s"}, Action::Error},
        {{"c", "--register-timeout", "nan"}, Action::Error},
        {{"c", "--max-agents", "0"}, Action::Error},
        {{"c", "--max-unregistered", "0"}, Action::Error},
        {{"c", "--max-sessions", "-5"}, Action::Error},
        {{"c", "listen"}, Action::Error},
    };
    for (const Case& c : cases) {
        CenterCommandLine cl = parseCenterCommandLine(c.words);
        EXPECT_EQ(cl.action, c.action) << testing::PrintToString(c.words);
        // Every refused value says what was expected.
        if (c.action == Action::Error && cl.error.rfind("unknown option", 0) != 0) {
            EXPECT_NE(cl.error.find("expected"), std::string::npos) << cl.error;
        }
    }
}

// Limits left open come from the open-file limit; given ones are kept even when the
// descriptors cannot hold them.
TEST(CenterCapacityTest, LimitsFollowTheOpenFileLimit) {
    // Each case gives an open-file limit and the limits the operator gave, where 0 means not
    // given, along with the expected agents, unregistered connections and sessions.
    struct Case {
        std::size_t files;
        CenterCapacity given;
        CenterCapacity planned;
    } cases[] = {
        {1u << 20, {}, {20000, 20000, 4096}},
        {20000, {}, {6265, 6265, 1109}},
        {1024, {}, {311, 311, 55}},
        {64, {}, {12, 12, 1}},
        {10, {}, {1, 1, 1}},
        {20000, {0, 0, 100}, {9114, 9114, 100}},
        {20000, {50000, 7, 0}, {50000, 7, 1109}},
        {20000, {300, 0, 0}, {300, 300, 1109}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        CenterCapacity planned = planCapacity(c.files, c.given);
        EXPECT_EQ(planned.agents, c.planned.agents);
        EXPECT_EQ(planned.unregistered, c.planned.unregistered);
        EXPECT_EQ(planned.sessions, c.planned.sessions);
        // The descriptor budget is checked only when agents were not given, since given limits may
        // exceed it, and only above a minimum number of files.
        if (c.given.agents == 0 && c.files > CenterCapacity::kOwnDescriptors + 9) {
            EXPECT_LE(planned.descriptors(), c.files);
        }
    }
}

TEST(AllowListTest, RangesMatchByPrefix) {
    AllowList list;
    ASSERT_TRUE(list.add("127.0.0.2/32"));
    ASSERT_TRUE(list.add("10.1.2.3/16"));   // host bits beyond the prefix are ignored
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {
        {"127.0.0.2", true}, {"127.0.0.1", false}, {"10.1.0.0", true},
        {"10.1.255.255", true}, {"10.2.0.0", false}, {"not an address", false},
    };
    for (const Case& c : cases) EXPECT_EQ(list.allows(c.address), c.allowed) << c.address;

    AllowList everyone;
    EXPECT_TRUE(everyone.allows("203.0.113.9"));
    ASSERT_TRUE(everyone.add("0.0.0.0/0"));
    EXPECT_TRUE(everyone.allows("203.0.113.9"));
    // Each bad entry fails on a fresh list: empty text, a missing or non-numeric prefix, too few
    // or too many parts, trailing text, or a host name.
    for (const char* bad : {"", "1.2.3.4/", "1.2.3.4/x", "1.2.3/8", "1.2.3.4.5", "01.2.3.4/8x", "localhost"})
        EXPECT_FALSE(AllowList().add(bad)) << bad;
}

TEST(CenterOptionsTest, StartLinesNameTheAllowListAndTheRelayPorts) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> lines;
    } cases[] = {
        {{"c"}, {"agents allowed from every address (no --allow)", "relay ports: any free port (no --relay-ports)"}},
        {{"c", "--listen", "0.0.0.0:55000", "--allow", "10.0.0.0/8", "--allow=192.168.1.7", "--relay-ports",
          "56000-56999"},
         {"agents allowed from 10.0.0.0/8, 192.168.1.7",
          "relay ports: 56000-56999 (1000 ports, two per session in set-up)"}},
    };
    for (const Case& c : cases) {
        CenterCommandLine cl = parseCenterCommandLine(c.words);
        ASSERT_EQ(cl.action, Action::Run) << cl.error;
        EXPECT_EQ(centerStartLines(cl.options), c.lines) << testing::PrintToString(c.words);
    }
}

TEST(CenterProgramTest, FirstLinesStateTheListenAddressTheAllowListAndTheRelayPorts) {
    CenterProcess center({"--allow", "127.0.0.0/8"});
    std::string listening = "listening on 127.0.0.1:" + std::to_string(center.port());
    // Waiting for the relay-ports line ensures all start lines have been written before the error
    // output is read.
    ASSERT_FALSE(center.waitForLog("relay ports: any free port").empty()) << center.logText();
    std::vector<std::string> lines = center.process().lines(ChildProcess::Err);
    ASSERT_GE(lines.size(), 4u);
    // The first line carries the actual port the process reports.
    EXPECT_NE(lines[0].find(listening), std::string::npos) << lines[0];
    // Lines two to four are joined, so the allow-list line may be any one of them.
    std::string first = lines[1] + lines[2] + lines[3];
    EXPECT_NE(first.find("agents allowed from 127.0.0.0/8"), std::string::npos) << first;
    // SIGTERM ends the center with exit code 0.
    EXPECT_EQ(center.stop(SIGTERM), 0);
}

TEST(CenterProgramTest, HelpVersionAndBadOption) {
    CommandResult help = runCenterCommand({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--relay-ports"), std::string::npos);

    CommandResult version = runCenterCommand({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("tarnwick-center ", 0), 0u) << version.out;

    CommandResult bad = runCenterCommand({"--listen", "127.0.0.1"});
    // A bad value exits with code 2, and the error line names the program, the value, the option
    // and the expected form.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err.rfind("tarnwick-center: bad value '127.0.0.1' for option '--listen': expected ADDRESS:PORT, "
                            "an IPv4 address and a port 0..65535",
                            0),
              0u)
        << bad.err;
    // A usage text follows the error.
    EXPECT_NE(bad.err.find("usage:"), std::string::npos) << bad.err;
}

}  // namespace
