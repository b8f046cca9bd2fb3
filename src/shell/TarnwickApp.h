#pragma once
// CTarnwickApp: the agent's start operation. It reads the command line, sets up the
// diagnostic output (debug mode) or the null device, settles the settings directory,
// creates the event loop and the signal handling, runs the agent's body and, in debug
// mode, pauses briefly before the process ends.
#include <string>
#include <vector>

#include "shell/AgentBody.h"

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    bool debug = false;
    bool headless = false;
    bool online = false;
    std::string configDir;   // empty: beside the executable
    std::string error;       // what was wrong, for Action::Error
};

// words[0] is the program as started. "-G750" anywhere (exact, case-sensitive) turns
// debug mode on; an unknown word beginning with "--" is an error; other words are ignored.
CommandLine parseCommandLine(const std::vector<std::string>& words);

class CTarnwickApp {
public:
    static constexpr const char* kSocketStartFailure = "Windows ソケットの初期化に失敗しました。";
    static constexpr int kUsageExitCode = 2;
    static constexpr int kStartFailureExitCode = 1;

    static std::string usage();

    // The whole start operation; returns the process's exit code.
    int start(const std::vector<std::string>& words, AgentBody& body);
    int start(int argc, char** argv, AgentBody& body);

    bool debugMode() const { return debug_; }

private:
    void setUpOutput();
    std::string settleProgramDirectory(const CommandLine& cl);

    bool debug_ = false;
};
