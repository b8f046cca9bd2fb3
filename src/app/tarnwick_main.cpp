// The agent's entry point: the start operation runs the lifetime sequence with an
// operator. With a window where this build has one and a display is present, otherwise
// (and always with --headless) the headless operator.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "shell/AgentLifetime.h"
#include "shell/HeadlessOperator.h"
#include "shell/TarnwickApp.h"

#ifdef TARNWICK_WITH_UI
#include "ui/WindowAgentBody.h"
#endif

namespace {

// The body that runs the window, or null when this build or this session has none.
std::unique_ptr<AgentBody> windowBody([[maybe_unused]] int& argc, [[maybe_unused]] char** argv) {
#ifdef TARNWICK_WITH_UI
    if (windowModeAvailable()) return std::make_unique<WindowAgentBody>(argc, argv);
#endif
    return nullptr;
}

std::unique_ptr<AgentBody> headlessBody() {
    return std::make_unique<AgentLifetime>([](const StartOptions& options, EventLoop&) {
        return std::make_unique<HeadlessOperator>(options);
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv, argv + argc);
    CommandLine cl = parseCommandLine(words);
    std::unique_ptr<AgentBody> body;
    if (cl.action == CommandLine::Action::Run && !cl.headless) {
        body = windowBody(argc, argv);
        if (!body) std::fprintf(stderr, "tarnwick: no window available here; running headless\n");
    }
    if (!body) body = headlessBody();
    CTarnwickApp app;
    return app.start(words, *body);
}
