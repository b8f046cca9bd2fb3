#include "center/CenterMain.h"

#include <csignal>
#include <cstdio>

#include "center/CenterCapacity.h"
#include "center/CenterLog.h"
#include "center/CertCommands.h"
#include "center/CenterServer.h"
#include "platform/EventLoop.h"
#include "platform/Process.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "unknown"
#endif

namespace {
// Sets the limits left to the open-file limit, and says what that allows.
void planLimits(CenterOptions& o) {
    std::size_t files = process::openFileLimit();
    CenterCapacity c = planCapacity(files, {o.maxAgents, o.maxUnregistered, o.maxSessions});
    o.maxAgents = c.agents;
    o.maxUnregistered = c.unregistered;
    o.maxSessions = c.sessions;
    centerlog::line("open-file limit " + std::to_string(files) + ": room for " + std::to_string(c.agents) +
                    " agents, " + std::to_string(c.unregistered) + " unregistered connections and " +
                    std::to_string(c.sessions) + " sessions");
    if (c.descriptors() > files)
        centerlog::line("warning: these limits need up to " + std::to_string(c.descriptors()) +
                        " descriptors; when they run out, new connections wait and sessions are refused");
}
}  // namespace

int runCenter(const std::vector<std::string>& words) {
    if (std::optional<int> status = runCertCommand(words)) return *status;
    CenterCommandLine cl = parseCenterCommandLine(words);
    switch (cl.action) {
    case CenterCommandLine::Action::Help:
        std::fputs((centerUsage() + certCommandsUsage()).c_str(), stdout);
        return 0;
    case CenterCommandLine::Action::Version:
        std::printf("tarnwick-center %s\n", TARNWICK_VERSION);
        return 0;
    case CenterCommandLine::Action::Error:
        std::fprintf(stderr, "tarnwick-center: %s\n%s", cl.error.c_str(), centerUsage().c_str());
        return 2;
    case CenterCommandLine::Action::Run:
        break;
    }

    process::ignoreSignal(SIGPIPE);
    process::raiseOpenFileLimit();
    planLimits(cl.options);
    std::unique_ptr<EventLoop> loop = EventLoop::create();
    if (!loop) {
        centerlog::line("cannot create the event loop");
        return 1;
    }
    int exitCode = 0;
    {
        CenterServer server(cl.options);
        SignalWatcher signals({SIGTERM, SIGINT, SIGHUP}, [&](int signo) {
            if (signo == SIGHUP) {
                centerlog::line("signal " + std::to_string(signo) + " received, reading the access policy and TLS files again");
                return server.reload();
            }
            centerlog::line("signal " + std::to_string(signo) + " received, shutting down");
            loop->quit();
        });
        if (!signals.ok()) centerlog::line("signals cannot be watched; stop the Center with SIGKILL");
        if (server.start()) loop->run();
        else exitCode = 1;
        server.stop();
    }
    centerlog::line("stopped");
    return exitCode;
}
