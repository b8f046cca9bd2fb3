/*
 * Handles certificate commands, help, version or a bad command line, and otherwise runs the Center
 * on an event loop until SIGTERM or SIGINT quits it. SIGUSR1 logs the status and SIGHUP reloads
 * the policy and TLS files, both without leaving the loop. The server and the signal watcher live
 * in an inner scope, so both are destroyed before the final "stopped" line.
 */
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

int runCenter(const std::vector<std::string>& words) {
    // A certificate command is run and its status returned before the Center's own options are
    // parsed.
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

    // With SIGPIPE ignored, writing to a connection the peer has closed fails with an error
    // instead of ending the process.
    process::ignoreSignal(SIGPIPE);
    process::raiseOpenFileLimit();
    std::unique_ptr<EventLoop> loop = EventLoop::create();
    if (!loop) {
        centerlog::line("cannot create the event loop");
        return 1;
    }
    int exitCode = 0;
    {
        CenterServer server(cl.options);
        // SIGTERM and SIGINT are the only signals that quit the loop; the other two return before
        // loop->quit().
        SignalWatcher signals({SIGTERM, SIGINT, SIGHUP, SIGUSR1}, [&](int signo) {
            if (signo == SIGUSR1) return server.logStatus();
            if (signo == SIGHUP) {
                centerlog::line("signal " + std::to_string(signo) + " received, reading the access policy and TLS files again");
                return server.reload();
            }
            centerlog::line("signal " + std::to_string(signo) + " received, shutting down");
            loop->quit();
        });
        if (!signals.ok()) centerlog::line("signals cannot be watched; stop the Center with SIGKILL");
        if (server.start()) {
            for (const std::string& line : centerStartLines(cl.options)) centerlog::line(line);
            const CenterOptions& o = server.options();
            for (const std::string& line :
                 capacityLines({o.maxAgents, o.maxUnregistered, o.maxSessions}, server.openFileLimit()))
                centerlog::line(line);
            loop->run();
        } else {
            exitCode = 1;
        }
        // stop() runs on both paths: after the loop returns, and after a failed start.
        server.stop();
    }
    centerlog::line("stopped");
    return exitCode;
}
