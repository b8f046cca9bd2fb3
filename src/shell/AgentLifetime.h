#pragma once
// AgentLifetime: the agent's body between start-up and shutdown. It creates the single
// instances in a fixed order (status hub, control connection manager, public service
// manager, connect service registry), hands the two service managers to the control
// connection manager, runs the operator, and when the operator has ended and finished
// takes the service managers back and destroys the instances in a fixed order
// (registry, public service manager, control connection manager, hub); each writes its
// settings and closes its connections. One pass per process: nothing is created again.
#include <functional>
#include <memory>

#include "shell/AgentBody.h"
#include "shell/AgentOperator.h"

class AgentLifetime : public AgentBody {
public:
    // Makes the operator once the instances exist (its constructor may use them).
    using OperatorFactory = std::function<std::unique_ptr<AgentOperator>(const StartOptions&, EventLoop&)>;

    explicit AgentLifetime(OperatorFactory makeOperator);
    ~AgentLifetime() override;

    int run(const StartOptions& options, EventLoop& loop) override;
    // Asks the running operator to end; nothing before it runs or after it ended.
    void requestExit() override;

private:
    static void createInstances();
    static void destroyInstances();

    OperatorFactory makeOperator_;
    // Lives until the lifetime object ends, like the main window object.
    std::unique_ptr<AgentOperator> operator_;
    bool running_ = false;
};
