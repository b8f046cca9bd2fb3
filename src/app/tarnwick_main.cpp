// The agent's entry point.
#include "shell/TarnwickApp.h"

namespace {
// Until the lifetime sequence arrives: runs the event loop until asked to end.
class LoopOnlyBody : public AgentBody {
public:
    int run(const StartOptions&, EventLoop& loop) override {
        loop_ = &loop;
        loop.run();
        loop_ = nullptr;
        return 0;
    }
    void requestExit() override {
        if (loop_) loop_->quit();
    }

private:
    EventLoop* loop_ = nullptr;
};
}  // namespace

int main(int argc, char** argv) {
    LoopOnlyBody body;
    CTarnwickApp app;
    return app.start(argc, argv, body);
}
