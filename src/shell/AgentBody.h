#pragma once
// The agent's body: what runs between start-up and shutdown (the lifetime sequence
// with its operator, the window or the headless one). The start operation hands it
// the choices made at start-up and the event loop everything runs on.
#include <cstdio>
#include <string>

#include "platform/EventLoop.h"

struct StartOptions {
    bool debug = false;      // -G750: diagnostic lines on standard output
    bool headless = false;   // no window
    bool online = false;     // go online whatever the stored switch says
    std::string programDirectory;   // where the settings files live
    bool settingsWritable = true;   // false: settings cannot be saved (tell the operator)
};

class AgentBody {
public:
    virtual ~AgentBody() = default;
    // Runs until the agent ends; returns the process's exit code.
    virtual int run(const StartOptions& options, EventLoop& loop) = 0;
    // A signal asks the agent to end in order, as the exit command does. Runs inside
    // the event loop, so only while run() is active.
    virtual void requestExit() = 0;
    // True for the body that runs the operator window, false for the headless one.
    virtual bool showsWindow() const { return false; }
    // Start-up failed before anything was created; a window body shows a message box.
    virtual void showStartupFailure(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }
};
