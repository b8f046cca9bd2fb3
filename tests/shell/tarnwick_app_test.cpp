#include "shell/TarnwickApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(CommandLineTest, DebugWordMatchesOnlyExactly) {
    struct Case {
        std::vector<std::string> words;
        bool debug;
    } cases[] = {
        {{"tarnwick", "-G750"}, true},
        {{"tarnwick", "x", "--headless", "-G750", "y"}, true},
        {{"-G750"}, true},   // the program word counts too
        {{"tarnwick", "-g750"}, false},
        {{"tarnwick", "-G7500"}, false},
        {{"tarnwick", "x-G750"}, false},
        {{"tarnwick", "--G750"}, false},
        {{"tarnwick", "-G750x", "G750"}, false},
        {{"tarnwick", "--config-dir", "-G750"}, false},   // a directory name, not a switch
    };
    for (const Case& c : cases) EXPECT_EQ(parseCommandLine(c.words).debug, c.debug) << testing::PrintToString(c.words);
}

TEST(CommandLineTest, OptionsAndErrors) {
    using A = CommandLine::Action;
    struct Case {
        std::vector<std::string> words;
        A action;
        bool headless, online;
        std::string configDir;
    } cases[] = {
        {{"t"}, A::Run, false, false, ""},
        {{"t", "--headless", "--online", "--config-dir", "/tmp/a b"}, A::Run, true, true, "/tmp/a b"},
        {{"t", "--config-dir=rel/dir", "stray", "-x"}, A::Run, false, false, "rel/dir"},
        {{"t", "--version", "--help"}, A::Help, false, false, ""},
        {{"t", "--version"}, A::Version, false, false, ""},
        {{"t", "--help", "--foo"}, A::Error, false, false, ""},
        {{"t", "--G750"}, A::Error, false, false, ""},
        {{"t", "--config-dir"}, A::Error, false, false, ""},
        {{"t", "--config-dir="}, A::Error, false, false, ""},
        {{"t", "--HEADLESS"}, A::Error, false, false, ""},
    };
    for (const Case& c : cases) {
        CommandLine cl = parseCommandLine(c.words);
        std::string where = testing::PrintToString(c.words);
        EXPECT_EQ(cl.action, c.action) << where;
        if (c.action != A::Run) continue;
        EXPECT_EQ(cl.headless, c.headless) << where;
        EXPECT_EQ(cl.online, c.online) << where;
        EXPECT_EQ(cl.configDir, c.configDir) << where;
    }
    EXPECT_NE(parseCommandLine({"t", "--foo"}).error.find("--foo"), std::string::npos);
}

constexpr auto kWait = 20s;

// The built agent as a child process; a window draws on the offscreen platform, or
// without a display the agent runs headless.
class Agent : public ChildProcess {
public:
    explicit Agent(std::vector<std::string> args, bool display = true)
        : ChildProcess(command(std::move(args), display)) {}

    // Signal bits from /proc/<pid>/status, e.g. "SigBlk".
    bool signalBit(const std::string& field, int signo) const {
        std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(field + ":", 0) != 0) continue;
            unsigned long long mask = std::stoull(line.substr(field.size() + 1), nullptr, 16);
            return (mask >> (signo - 1)) & 1;
        }
        return false;
    }
    // The agent watches its end signals once it has blocked SIGTERM.
    bool waitUntilWatching() {
        return waitUntil([this] { return exited() || signalBit("SigBlk", SIGTERM); }, kWait) && !exited();
    }

private:
    static std::vector<std::string> command(std::vector<std::string> args, bool display) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) ::unsetenv(name);
        if (display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        else ::unsetenv("QT_QPA_PLATFORM");
        args.insert(args.begin(), programPath("tarnwick"));
        return args;
    }
};

TEST(TarnwickProcessTest, VersionHelpAndUnknownOption) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;        // expected standard output (exact), or "" for none
        std::string errPart;    // a part of standard error, or "" for none at all
    } cases[] = {
        {{"--version"}, 0, "Calbrix Tarnwick 1.1.3.121\n", ""},
        {{"--help"}, 0, CTarnwickApp::usage(), ""},
        {{"--headless", "--foo"}, 2, "", "--foo"},
    };
    for (const Case& c : cases) {
        Agent agent(c.args);
        ASSERT_TRUE(agent.started());
        EXPECT_EQ(agent.wait(kWait), c.exitCode) << c.args[0];
        EXPECT_EQ(agent.text(Agent::Out), c.out) << c.args[0];
        std::string err = agent.text(Agent::Err);
        if (c.errPart.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.errPart), std::string::npos) << err;
            EXPECT_NE(err.find("Usage: tarnwick"), std::string::npos) << err;
        }
    }
}

TEST(TarnwickProcessTest, DebugModeWritesTheStartLinesAndSettlesTheSettingsDirectory) {
    TempDir tmp;
    std::string settings = tmp.file("nested/settings");   // missing: created at start
    Agent agent({"-G750", "--headless", "--config-dir", settings});
    ASSERT_TRUE(agent.waitUntilWatching()) << agent.text(Agent::Err);
    ASSERT_FALSE(agent.waitForLine(Agent::Out, "CurrentDir=", kWait).empty());
    EXPECT_TRUE(std::filesystem::is_directory(settings));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(agent.pid()) + "/cwd"), settings);
    EXPECT_EQ(agent.stop(SIGTERM, kWait), 0);
    std::string startLines = "********** Start Calbrix Tarnwick DEBUG MODE  *******\n"
                             "DEBUG_MODE ON\n"
                             "PORTABLE VERSION START\n"
                             "CurrentDir=" + settings + "\n";
    EXPECT_EQ(agent.text(Agent::Out).substr(0, startLines.size()), startLines);
}

TEST(TarnwickProcessTest, OutsideDebugModeNothingReachesStandardOutput) {
    TempDir tmp;
    Agent agent({"--headless", "--config-dir", tmp.path()});
    ASSERT_TRUE(agent.waitUntilWatching()) << agent.text(Agent::Err);
    std::string fd = "/proc/" + std::to_string(agent.pid()) + "/fd/";
    EXPECT_EQ(std::filesystem::read_symlink(fd + "0"), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(fd + "1"), "/dev/null");
    EXPECT_EQ(agent.stop(SIGTERM, kWait), 0);
    EXPECT_EQ(agent.text(Agent::Out), "");
}

TEST(TarnwickProcessTest, EndSignalsEndTheAgentInOrder) {
    struct Case {
        std::vector<std::string> args;
        int signo;
        bool display = true;
    } cases[] = {
        {{"--headless"}, SIGTERM},
        {{"--headless"}, SIGHUP},
        {{"--headless"}, SIGINT},
        {{"--headless", "-G750"}, SIGINT},
        {{}, SIGINT},   // window mode without debug
        {{"-G750"}, SIGINT, false},   // no display: runs headless, so Ctrl+C ends it
    };
    for (const Case& c : cases) {
        TempDir tmp;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--config-dir", tmp.path()});
        Agent agent(args, c.display);
        ASSERT_TRUE(agent.waitUntilWatching()) << agent.text(Agent::Err);
        EXPECT_TRUE(agent.signalBit("SigIgn", SIGPIPE));
        EXPECT_EQ(agent.stop(c.signo, kWait), 0) << "signal " << c.signo << " with " << testing::PrintToString(c.args);
        if (!c.display) {
            EXPECT_NE(agent.text(Agent::Err).find("running headless"), std::string::npos);
        }
    }
}

TEST(TarnwickProcessTest, WindowInDebugModeIgnoresInterrupt) {
    TempDir tmp;
    Agent agent({"-G750", "--config-dir", tmp.path()});
    ASSERT_TRUE(agent.waitUntilWatching()) << agent.text(Agent::Err);
    EXPECT_TRUE(agent.signalBit("SigIgn", SIGINT));
    EXPECT_FALSE(agent.signalBit("SigBlk", SIGINT));
    agent.signal(SIGINT);
    EXPECT_EQ(agent.stop(SIGTERM, kWait), 0);
}

}  // namespace
