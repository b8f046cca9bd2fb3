#include "shell/TarnwickApp.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "platform/Diag.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "shell/ConfigReport.h"
#include "shell/SettingsCheck.h"

namespace {
constexpr const char* kDebugWord = "-G750";
constexpr auto kDebugExitPause = std::chrono::milliseconds(500);

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The window toolkit's own options (Qt's application and X11 platform options). The
// window takes them from the command line; here they are neither used nor warned about.
struct ToolkitOption {
    const char* name;
    bool takesValue;   // the next word is its value, unless given as "-name=value"
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"-platform", true},  {"-platformpluginpath", true}, {"-platformtheme", true}, {"-plugin", true},
    {"-qwindowgeometry", true}, {"-qwindowicon", true},   {"-qwindowtitle", true},  {"-session", true},
    {"-display", true},   {"-geometry", true},            {"-style", true},         {"-stylesheet", true},
    {"-qmljsdebugger", true}, {"-reverse", false},        {"-widgetcount", false},  {"-nograb", false},
    {"-dograb", false},   {"-sync", false},
};

const ToolkitOption* toolkitOption(const std::string& word) {
    std::string name = word.substr(0, word.find('='));
    for (const ToolkitOption& o : kToolkitOptions)
        if (name == o.name && (o.takesValue || name == word)) return &o;
    return nullptr;
}
}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& words) {
    CommandLine cl;
    bool help = false;
    bool version = false;
    bool checkConfig = false;
    bool toolkitValue = false;   // the word is the value of a toolkit option
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        bool isToolkitValue = std::exchange(toolkitValue, false);
        if (w == kDebugWord) {
            cl.debug = true;
        } else if (i == 0) {
            continue;   // the program itself
        } else if (w == "-h") {
            help = true;
        } else if (w == "-V") {
            version = true;
        } else if (!startsWith(w, "--")) {
            // A word this agent does not use: ignored, as it always was.
            if (const ToolkitOption* option = toolkitOption(w))
                toolkitValue = option->takesValue && w.find('=') == std::string::npos;
            else if (!isToolkitValue)
                cl.ignored.push_back(w);
        } else if (w == "--verbose") {
            cl.debug = true;
        } else if (w == "--headless") {
            cl.headless = true;
        } else if (w == "--online") {
            cl.online = true;
        } else if (w == "--help") {
            help = true;
        } else if (w == "--version") {
            version = true;
        } else if (w == "--check-config") {
            checkConfig = true;
        } else if (w == "--config-dir" || startsWith(w, "--config-dir=")) {
            bool joined = w != "--config-dir";
            if (!joined && i + 1 >= words.size()) {
                if (cl.error.empty()) cl.error = "--config-dir needs a directory";
                continue;
            }
            cl.configDir = joined ? w.substr(std::string("--config-dir=").size()) : words[++i];
            if (cl.configDir.empty() && cl.error.empty()) cl.error = "--config-dir needs a directory";
        } else if (cl.error.empty()) {
            cl.error = "unknown option " + w;
        }
    }
    if (!cl.error.empty()) cl.action = CommandLine::Action::Error;
    else if (help) cl.action = CommandLine::Action::Help;
    else if (version) cl.action = CommandLine::Action::Version;
    else if (checkConfig) cl.action = CommandLine::Action::CheckConfig;
    return cl;
}

std::string CTarnwickApp::usage(const std::string& programDirectory) {
    return "Usage: tarnwick [options]\n"
           "  -G750, --verbose  debug mode: diagnostic lines on standard output\n"
           "  --headless        run without a window; status lines on standard error\n"
           "  --online          go online at start, whatever the stored switch says\n"
           "  --config-dir DIR  keep the settings files in DIR (created if missing)\n"
           "                    instead of beside the executable\n"
           "  --check-config    print the settings in effect and every problem in the\n"
           "                    settings files, then exit (status 1 when there is an error)\n"
           "  -h, --help        show this help and exit\n"
           "  -V, --version     show the version and exit\n"
           "Other words are ignored with a warning; the window toolkit's options (-platform,\n"
           "-style, -display, ...) are left to the window.\n"
           "\n"
           "Settings files, in the settings directory: DIR of --config-dir, otherwise the\n"
           "executable's directory (" + programDirectory + "):\n"
           "  DuzizizEzezad.ore   node name, the Center's host and port, the online switch\n"
           "  PublicService.ini   the services this node offers (never written by the agent)\n"
           "  ConnectService.ini  remote services with their local ports\n";
}

int CTarnwickApp::start(int argc, char** argv, AgentBody& body) {
    return start(std::vector<std::string>(argv, argv + argc), body);
}

int CTarnwickApp::start(const std::vector<std::string>& words, AgentBody& body) {
    CommandLine cl = parseCommandLine(words);
    for (const std::string& word : cl.ignored)
        std::fprintf(stderr, "tarnwick: warning: ignoring \"%s\": not an option of tarnwick (see --help)\n",
                     text::escaped(word).c_str());
    switch (cl.action) {
        case CommandLine::Action::Help:
            std::fputs(usage(process::executableDirectory()).c_str(), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::printf("Calbrix Tarnwick %s\n", TARNWICK_VERSION);
            return 0;
        case CommandLine::Action::CheckConfig:
            return printConfigReport(settingsDirectory(cl), stdout);
        case CommandLine::Action::Error:
            std::fprintf(stderr, "tarnwick: %s\n%s", cl.error.c_str(), usage(process::executableDirectory()).c_str());
            return kUsageExitCode;
        case CommandLine::Action::Run:
            break;
    }

    // The loop is the socket layer's base: without it nothing else is set up.
    process::raiseOpenFileLimit();
    std::unique_ptr<EventLoop> loop = EventLoop::create();
    if (!loop) {
        body.showStartupFailure(kSocketStartFailure);
        return kStartFailureExitCode;
    }

    debug_ = cl.debug;
    setUpOutput();
    TW_DIAG("********** Start Calbrix Tarnwick DEBUG MODE  *******\n");
    if (debug_) TW_DIAG("DEBUG_MODE ON\n");
    TW_DIAG("PORTABLE VERSION START\n");

    // The mode actually run: where no display is present the headless body runs
    // without --headless, and then the terminal's Ctrl+C ends it like any headless agent.
    const bool windowed = !cl.headless && body.showsWindow();
    StartOptions options;
    options.debug = debug_;
    options.headless = !windowed;
    options.online = cl.online;
    options.programDirectory = settleProgramDirectory(cl);
    TW_DIAG("CurrentDir=%s\n", options.programDirectory.c_str());
    options.settingsWritable = process::directoryWritable(options.programDirectory);
    if (!options.settingsWritable)
        std::fprintf(stderr, "tarnwick: warning: the settings directory %s cannot be written; settings will not be saved\n",
                     options.programDirectory.c_str());
    // Whatever the debug mode: a setting the agent takes otherwise than it is written must
    // never go unnoticed.
    for (const SettingsProblem& problem : checkSettings(options.programDirectory))
        std::fprintf(stderr, "tarnwick: %s\n", problem.text().c_str());

    // SIGTERM and SIGHUP end the agent in order; so does SIGINT, except with a window in
    // debug mode, where the terminal's Ctrl+C is ignored as a debug console's is.
    std::vector<int> endSignals = {SIGTERM, SIGHUP};
    if (debug_ && windowed) process::ignoreSignal(SIGINT);
    else endSignals.push_back(SIGINT);
    process::ignoreSignal(SIGPIPE);
    SignalWatcher signals(endSignals, [&body](int) { body.requestExit(); });
    if (!signals.ok()) std::fprintf(stderr, "tarnwick: warning: signals cannot be watched; end the agent from its window\n");

    int exitCode = body.run(options, *loop);

    if (debug_) std::this_thread::sleep_for(kDebugExitPause);   // lets a reader see the last lines
    return exitCode;
}

void CTarnwickApp::setUpOutput() {
    diag::setEnabled(debug_);
    if (debug_) process::makeStdoutLineBuffered();
    else process::redirectStdioToNull();
}

std::string CTarnwickApp::settingsDirectory(const CommandLine& cl) {
    if (!cl.configDir.empty()) return process::absolutePath(cl.configDir);
    std::string dir = process::executableDirectory();
    // Without the executable's path, the start directory is the one place known to be
    // meant for this run; the file-system root never is.
    return dir.empty() ? process::absolutePath(".") : dir;
}

std::string CTarnwickApp::settleProgramDirectory(const CommandLine& cl) {
    std::string dir = settingsDirectory(cl);
    if (!cl.configDir.empty() && !process::makeDirectories(dir))
        std::fprintf(stderr, "tarnwick: warning: the settings directory %s cannot be created\n", dir.c_str());
    settings::setProgramDirectory(dir);
    process::setCurrentDirectory(dir);   // a failure is ignored: paths are built from dir
    return dir;
}
