#pragma once
// CTarnwickApp: the agent's start operation. It reads the command line, sets up the
// diagnostic output (debug mode) or the null device, settles the settings directory and
// reports the problems of the settings found there, creates the event loop and the signal
// handling, runs the agent's body and, in debug mode, pauses briefly before the process
// ends. `--check-config` only reports on the settings and exits.
#include <string>
#include <vector>

#include "shell/AgentBody.h"

struct CommandLine {
    enum class Action { Run, Help, Version, CheckConfig, Error };
    Action action = Action::Run;
    bool debug = false;
    bool headless = false;
    bool online = false;
    std::string configDir;   // empty: beside the executable
    std::string error;       // what was wrong, for Action::Error
    std::vector<std::string> ignored;   // words the agent does not use, each worth a warning
};

// words[0] is the program as started. "-G750" anywhere (exact, case-sensitive) or
// "--verbose" turns debug mode on; an unknown word beginning with "--" is an error. Any
// other word is ignored, as the agent always did; it is listed in `ignored` unless it is
// one of the window toolkit's own options (-platform, -style, -display, ...) or its value.
CommandLine parseCommandLine(const std::vector<std::string>& words);

class CTarnwickApp {
public:
    static constexpr const char* kSocketStartFailure = "Windows ソケットの初期化に失敗しました。";
    static constexpr int kUsageExitCode = 2;
    static constexpr int kStartFailureExitCode = 1;

    // The help text; programDirectory is where the settings files are looked for without
    // --config-dir.
    static std::string usage(const std::string& programDirectory);

    // The whole start operation; returns the process's exit code.
    int start(const std::vector<std::string>& words, AgentBody& body);
    int start(int argc, char** argv, AgentBody& body);

    bool debugMode() const { return debug_; }

private:
    void setUpOutput();
    // The settings directory the command line chooses, made absolute; nothing is created.
    static std::string settingsDirectory(const CommandLine& cl);
    std::string settleProgramDirectory(const CommandLine& cl);

    bool debug_ = false;
};
