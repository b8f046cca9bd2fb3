#include "shell/TarnwickApp.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/TempDir.h"

extern char** environ;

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

// The built agent run as a child process, with its standard output and error read
// through pipes.
class Agent {
public:
    explicit Agent(std::vector<std::string> args) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::string program = binDir() + "/tarnwick";
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    ~Agent() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (outFd_ >= 0) ::close(outFd_);
        if (errFd_ >= 0) ::close(errFd_);
    }

    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && !exited_; }
    int pid() const { return pid_; }
    void signal(int signo) { ::kill(pid_, signo); }

    // Reads output and watches for the end until cond() holds or the deadline passes.
    bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 20s) {
        auto end = std::chrono::steady_clock::now() + deadline;
        while (!cond()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
            ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 20)));
            drain(outFd_, out);
            drain(errFd_, err);
            reap();
        }
        return true;
    }
    bool waitForExit() {
        return waitUntil([this] { return exited_ && eof_[0] && eof_[1]; });
    }
    // The exit code, or -signal when a signal ended it.
    int exitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_); }

    // Signal bits from /proc/<pid>/status, e.g. "SigBlk".
    bool signalBit(const std::string& field, int signo) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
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
        return waitUntil([this] { return exited_ || signalBit("SigBlk", SIGTERM); }) && !exited_;
    }

    std::string out, err;

    static std::string binDir() {
        if (const char* dir = std::getenv("TARNWICK_BIN_DIR")) return dir;
        return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    }

private:
    void drain(int fd, std::string& into) {
        char buf[4096];
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                eof_[fd == errFd_] = true;
                return;
            }
            into.append(buf, static_cast<std::size_t>(n));
        }
    }
    void reap() {
        if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    }

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    bool eof_[2] = {false, false};
    bool exited_ = false;
    int status_ = 0;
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
        ASSERT_TRUE(agent.waitForExit()) << c.args[0];
        EXPECT_EQ(agent.exitCode(), c.exitCode) << c.args[0];
        EXPECT_EQ(agent.out, c.out) << c.args[0];
        if (c.errPart.empty()) {
            EXPECT_EQ(agent.err, "");
        } else {
            EXPECT_NE(agent.err.find(c.errPart), std::string::npos) << agent.err;
            EXPECT_NE(agent.err.find("Usage: tarnwick"), std::string::npos) << agent.err;
        }
    }
}

TEST(TarnwickProcessTest, DebugModeWritesTheStartLinesAndSettlesTheSettingsDirectory) {
    TempDir tmp;
    std::string settings = tmp.file("nested/settings");   // missing: created at start
    Agent agent({"-G750", "--headless", "--config-dir", settings});
    ASSERT_TRUE(agent.waitUntilWatching()) << agent.err;
    ASSERT_TRUE(agent.waitUntil([&] { return agent.out.find("CurrentDir=") != std::string::npos; }));
    EXPECT_TRUE(std::filesystem::is_directory(settings));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(agent.pid()) + "/cwd"), settings);
    agent.signal(SIGTERM);
    ASSERT_TRUE(agent.waitForExit());
    EXPECT_EQ(agent.exitCode(), 0);
    std::string startLines = "********** Start Calbrix Tarnwick DEBUG MODE  *******\n"
                             "DEBUG_MODE ON\n"
                             "PORTABLE VERSION START\n"
                             "CurrentDir=" + settings + "\n";
    EXPECT_EQ(agent.out.substr(0, startLines.size()), startLines);
}

TEST(TarnwickProcessTest, OutsideDebugModeNothingReachesStandardOutput) {
    TempDir tmp;
    Agent agent({"--headless", "--config-dir", tmp.path()});
    ASSERT_TRUE(agent.waitUntilWatching()) << agent.err;
    std::string fd = "/proc/" + std::to_string(agent.pid()) + "/fd/";
    EXPECT_EQ(std::filesystem::read_symlink(fd + "0"), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(fd + "1"), "/dev/null");
    agent.signal(SIGTERM);
    ASSERT_TRUE(agent.waitForExit());
    EXPECT_EQ(agent.exitCode(), 0);
    EXPECT_EQ(agent.out, "");
}

TEST(TarnwickProcessTest, EndSignalsEndTheAgentInOrder) {
    struct Case {
        std::vector<std::string> args;
        int signo;
    } cases[] = {
        {{"--headless"}, SIGTERM},
        {{"--headless"}, SIGHUP},
        {{"--headless"}, SIGINT},
        {{"--headless", "-G750"}, SIGINT},
        {{}, SIGINT},   // window mode without debug
    };
    for (const Case& c : cases) {
        TempDir tmp;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--config-dir", tmp.path()});
        Agent agent(args);
        ASSERT_TRUE(agent.waitUntilWatching()) << agent.err;
        EXPECT_TRUE(agent.signalBit("SigIgn", SIGPIPE));
        agent.signal(c.signo);
        ASSERT_TRUE(agent.waitForExit()) << c.signo;
        EXPECT_EQ(agent.exitCode(), 0) << "signal " << c.signo << " with " << testing::PrintToString(c.args);
    }
}

TEST(TarnwickProcessTest, WindowInDebugModeIgnoresInterrupt) {
    TempDir tmp;
    Agent agent({"-G750", "--config-dir", tmp.path()});
    ASSERT_TRUE(agent.waitUntilWatching()) << agent.err;
    EXPECT_TRUE(agent.signalBit("SigIgn", SIGINT));
    EXPECT_FALSE(agent.signalBit("SigBlk", SIGINT));
    agent.signal(SIGINT);
    agent.signal(SIGTERM);
    ASSERT_TRUE(agent.waitForExit());
    EXPECT_EQ(agent.exitCode(), 0);
}

}  // namespace
