/*
 * Tests the agent's command line in two ways: parseCommandLine is called directly on word lists,
 * and the built tarnwick binary is run as a child process through Agent. For the child, exit code,
 * standard output and standard error are compared with exact texts. The process tests read the
 * child's /proc entries to see its signal masks, working directory and open descriptors. They call
 * waitUntilWatching before sending any signal, so signals only reach an agent that is already
 * watching for them. Agent changes the test process's own environment before each start, so every
 * child sees no display variables.
 */
#include "shell/TarnwickApp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// -G750 switches debug on only as a whole word with exact case, in any position including the
// program word, and not when it is the value of --config-dir; --verbose switches debug on too.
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
    EXPECT_TRUE(parseCommandLine({"tarnwick", "--verbose"}).debug);
}

// Words that are not options of tarnwick are listed in ignored, and the run goes on. The toolkit's
// own options are not listed: -platform and -display take the next word as their value, -style
// takes the next word or =value, and -reverse takes none, so 'value?' after it is listed. A
// toolkit value that is -G750 still switches debug on, as the last check shows.
TEST(CommandLineTest, OtherWordsAreIgnoredAndListedExceptTheToolkitsOptions) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> ignored;
    } cases[] = {
        {{"tarnwick", "foo", "-g750", "-x", "-"}, {"foo", "-g750", "-x", "-"}},
        {{"tarnwick", "-platform", "offscreen", "-style=fusion", "-display", ":0", "-reverse", "bar"}, {"bar"}},
        {{"tarnwick", "-reverse", "value?"}, {"value?"}},   // takes no value
        {{"tarnwick", "-style", "-G750"}, {}},              // the value still counts as the debug switch
        {{"foo", "-G750"}, {}},                             // the program word is never a warning
    };
    for (const Case& c : cases) {
        CommandLine cl = parseCommandLine(c.words);
        EXPECT_EQ(cl.action, CommandLine::Action::Run) << testing::PrintToString(c.words);
        EXPECT_EQ(cl.ignored, c.ignored) << testing::PrintToString(c.words);
    }
    EXPECT_TRUE(parseCommandLine({"tarnwick", "-style", "-G750"}).debug);
}

// Help beats version and check-config in either order. An unknown long option such as --foo or
// --G750 is an Error even beside --help, while an unknown single-dash word such as -H is only
// ignored. Long options match case-sensitively, and --config-dir needs a non-empty value, given as
// the next word or after '='.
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
        {{"t", "-h"}, A::Help, false, false, ""},
        {{"t", "-V"}, A::Version, false, false, ""},
        {{"t", "--check-config", "--config-dir", "d"}, A::CheckConfig, false, false, "d"},
        {{"t", "--check-config", "--help"}, A::Help, false, false, ""},
        {{"t", "-H"}, A::Run, false, false, ""},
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
        // Flags are compared only for the two actions that go on to use settings; for Help,
        // Version and Error only the action is checked.
        if (c.action != A::Run && c.action != A::CheckConfig) continue;
        EXPECT_EQ(cl.headless, c.headless) << where;
        EXPECT_EQ(cl.online, c.online) << where;
        EXPECT_EQ(cl.configDir, c.configDir) << where;
    }
    // The error text must name the rejected word.
    EXPECT_NE(parseCommandLine({"t", "--foo"}).error.find("--foo"), std::string::npos);
}

// One generous limit for every wait on a child process, so that a slow machine does not fail the
// tests.
constexpr auto kWait = 20s;

// The built agent as a child process; a window draws on the offscreen platform, or
// without a display the agent runs headless.
class Agent : public ChildProcess {
public:
    explicit Agent(std::vector<std::string> args, bool display = true)
        : ChildProcess(command(std::move(args), display)) {}

    // Signal bits from /proc/<pid>/status, e.g. "SigBlk".
    bool signalBit(const std::string& field, int signo) const {
        // Finds the line that starts with the field name and a colon and parses the rest as hex;
        // stoull skips the leading tab. It then tests bit signo - 1, because signal numbers start
        // at 1, so SIGTERM, 15, is bit 14. It returns false when the field is absent or the status
        // file cannot be read, as happens once the process is gone.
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
        // True only if SIGTERM became blocked while the agent still runs. An agent that exits
        // first ends the wait early and gives false, so the test stops at once and prints its
        // standard error.
        return waitUntil([this] { return exited() || signalBit("SigBlk", SIGTERM); }, kWait) && !exited();
    }

private:
    static std::vector<std::string> command(std::vector<std::string> args, bool display) {
        // Clears DISPLAY and WAYLAND_DISPLAY in the test process itself, so the child inherits no
        // display. When display is set, QT_QPA_PLATFORM=offscreen still lets the window come up;
        // when it is not, the agent finds no display and falls back to headless. These environment
        // changes stay in place for later tests.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) ::unsetenv(name);
        if (display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        else ::unsetenv("QT_QPA_PLATFORM");
        args.insert(args.begin(), programPath("tarnwick"));
        return args;
    }
};

TEST(TarnwickProcessTest, VersionHelpAndUnknownOption) {
    // The expected help comes from CTarnwickApp::usage with the binary's directory, so it matches
    // the child's output byte for byte. Beside -h, toolkit options and the debug switch print
    // nothing extra, while other stray words give one warning each on standard error. An unknown
    // long option exits with 2.
    std::string help = CTarnwickApp::usage(std::filesystem::path(programPath("tarnwick")).parent_path());
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;   // expected standard output (exact)
        std::string err;   // expected standard error (exact), or a part of it for exit code 2
    } cases[] = {
        {{"--version"}, 0, "Calbrix Tarnwick 1.1.3.121\n", ""},
        {{"-V"}, 0, "Calbrix Tarnwick 1.1.3.121\n", ""},
        {{"--help"}, 0, help, ""},
        {{"-h", "-platform", "xcb", "--verbose"}, 0, help, ""},
        {{"-h", "foo", "-g750"}, 0, help,
         "tarnwick: warning: ignoring \"foo\": not an option of tarnwick (see --help)\n"
         "tarnwick: warning: ignoring \"-g750\": not an option of tarnwick (see --help)\n"},
        {{"--headless", "--foo"}, 2, "", "--foo"},
    };
    for (const Case& c : cases) {
        Agent agent(c.args);
        ASSERT_TRUE(agent.started());
        std::string where = testing::PrintToString(c.args);
        EXPECT_EQ(agent.wait(kWait), c.exitCode) << where;
        EXPECT_EQ(agent.text(Agent::Out), c.out) << where;
        std::string err = agent.text(Agent::Err);
        // For exit code 2, only parts of standard error are fixed: the rejected option and the
        // usage heading.
        if (c.exitCode != 2) {
            EXPECT_EQ(err, c.err) << where;
        } else {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
            EXPECT_NE(err.find("Usage: tarnwick"), std::string::npos) << err;
        }
    }
    EXPECT_NE(help.find("ConnectService.ini"), std::string::npos);
}

TEST(TarnwickProcessTest, DebugModeWritesTheStartLinesAndSettlesTheSettingsDirectory) {
    TempDir tmp;
    // The settings directory lies two levels below the temporary one and does not exist yet. The
    // agent must create it with its parent and make it its working directory, which
    // /proc/<pid>/cwd shows.
    std::string settings = tmp.file("nested/settings");   // missing: created at start
    Agent agent({"-G750", "--headless", "--config-dir", settings});
    ASSERT_TRUE(agent.waitUntilWatching()) << agent.text(Agent::Err);
    // Waiting for the CurrentDir= line ensures all start lines are written before the output is
    // read.
    ASSERT_FALSE(agent.waitForLine(Agent::Out, "CurrentDir=", kWait).empty());
    EXPECT_TRUE(std::filesystem::is_directory(settings));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(agent.pid()) + "/cwd"), settings);
    EXPECT_EQ(agent.stop(SIGTERM, kWait), 0);
    std::string startLines = "********** Start Calbrix Tarnwick DEBUG MODE  *******\n"
                             "DEBUG_MODE ON\n"
                             "PORTABLE VERSION START\n"
                             "CurrentDir=" + settings + "\n";
    // Only the start of standard output is compared, because debug mode goes on writing after the
    // start lines.
    EXPECT_EQ(agent.text(Agent::Out).substr(0, startLines.size()), startLines);
}

TEST(TarnwickProcessTest, OutsideDebugModeNothingReachesStandardOutput) {
    TempDir tmp;
    // Outside debug mode, descriptors 0 and 1 point at /dev/null, so nothing reaches the captured
    // output, not even at shutdown.
    Agent agent({"--headless", "--config-dir", tmp.path()});
    ASSERT_TRUE(agent.waitUntilWatching()) << agent.text(Agent::Err);
    std::string fd = "/proc/" + std::to_string(agent.pid()) + "/fd/";
    EXPECT_EQ(std::filesystem::read_symlink(fd + "0"), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(fd + "1"), "/dev/null");
    EXPECT_EQ(agent.stop(SIGTERM, kWait), 0);
    EXPECT_EQ(agent.text(Agent::Out), "");
}

TEST(TarnwickProcessTest, EndSignalsEndTheAgentInOrder) {
    // SIGTERM, SIGHUP and SIGINT must each make the agent exit with code 0, in headless and window
    // mode alike, and SIGPIPE must be ignored so a write to a closed pipe or socket does not end
    // it. Without a display, -G750 alone still ends up headless, and the agent says so on standard
    // error.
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
        // Each case gets its own settings directory, so no run leaves files for the next.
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

// Check mode writes everything to standard output: the settings in effect, then each problem, then
// the counts. One error gives exit code 1. The Center line shows port 70000 as written even though
// it is reported as an error, and a missing ConnectService.ini counts as zero entries.
TEST(TarnwickProcessTest, CheckConfigPrintsTheSettingsInEffectAndEveryProblem) {
    TempDir tmp;
    writeFile(tmp.file("DuzizizEzezad.ore"), "[SYSTEM]\nNODENAME=web-01\nHOSTNAME=center\nPORT=70000\n");
    writeFile(tmp.file("PublicService.ini"), "[SYSTEM]\nCOUNT=1\n[ITEM0]\nSERVICENAME=http\nSERVICEPORT=8080\n");
    Agent bad({"--check-config", "--config-dir", tmp.path()});
    EXPECT_EQ(bad.wait(kWait), 1);
    EXPECT_EQ(bad.text(Agent::Out),
              "settings directory " + tmp.path() + ": in use\n"
              "DuzizizEzezad.ore: read\n"
              "  node name  \"web-01\"\n"
              "  Center     center:70000\n"
              "  online     no (--online switches it on)\n"
              "PublicService.ini: read, 1 service(s) offered\n"
              "  \"http\" on 127.0.0.1:8080\n"
              "ConnectService.ini: missing, 0 connect entries\n"
              "error: DuzizizEzezad.ore:4 [SYSTEM] PORT=\"70000\": outside 1..65535: the agent does not connect to "
              "the Center\n"
              "1 error(s), 0 warning(s)\n");
    EXPECT_EQ(bad.text(Agent::Err), "");

    writeFile(tmp.file("DuzizizEzezad.ore"), "[SYSTEM]\nPORT=55000\nCOLOUR=red\n");
    Agent warned({"--check-config", "--config-dir", tmp.path()});
    // Warnings alone keep exit code 0.
    EXPECT_EQ(warned.wait(kWait), 0);
    EXPECT_NE(warned.text(Agent::Out).find("warning: DuzizizEzezad.ore:3 [SYSTEM] COLOUR=\"red\": unknown key"),
              std::string::npos);
    // Checking creates nothing.
    EXPECT_EQ(Agent({"--check-config", "--config-dir", tmp.file("none")}).wait(kWait), 0);
    // Check mode on a directory that does not exist reports no error and leaves the directory
    // uncreated.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("none")));
}

// With --online and a port outside the range, the agent reports the problem on standard error at
// start. On exit it leaves the file with PORT=70000 rather than writing anything in its place.
TEST(TarnwickProcessTest, APortOutsideTheRangeIsReportedNotUsedAndKeptAsWritten) {
    TempDir tmp;
    std::string ini = tmp.file("DuzizizEzezad.ore");
    writeFile(ini, "[SYSTEM]\nHOSTNAME=127.0.0.1\nPORT=70000\n");
    Agent agent({"--headless", "--online", "--config-dir", tmp.path()});
    EXPECT_FALSE(agent.waitForLine(Agent::Err, "error: DuzizizEzezad.ore:3 [SYSTEM] PORT=\"70000\": outside 1..65535",
                                   kWait).empty());
    // Waiting for a further fixed line on standard error shows the agent went on after the report,
    // before it is stopped.
    EXPECT_FALSE(agent.waitForLine(Agent::Err, "接続できません接続先を確認してください", kWait).empty());
    EXPECT_EQ(agent.stop(SIGTERM, kWait), 0);
    EXPECT_NE(readFile(ini).find("PORT=70000\n"), std::string::npos) << readFile(ini);
}

// A FIFO as DuzizizEzezad.ore must not hang the start: the agent reaches its watching state,
// reports the FIFO, exits cleanly and leaves the FIFO in place.
TEST(TarnwickProcessTest, AFifoInPlaceOfTheSettingsFileNeverBlocksTheAgent) {
    TempDir tmp;
    std::string ini = tmp.file("DuzizizEzezad.ore");
    ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
    Agent agent({"--headless", "--config-dir", tmp.path()});
    ASSERT_TRUE(agent.waitUntilWatching()) << agent.text(Agent::Err);
    EXPECT_FALSE(agent.waitForLine(Agent::Err, "error: DuzizizEzezad.ore: is a FIFO", kWait).empty());
    EXPECT_EQ(agent.stop(SIGTERM, kWait), 0);
    EXPECT_TRUE(std::filesystem::is_fifo(ini));
}

// In window mode with debug on, SIGINT is ignored rather than blocked, so the SIGINT sent here is
// dropped. The SIGTERM afterwards must still end the agent with code 0, unlike the headless
// fallback, where SIGINT ends it.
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
