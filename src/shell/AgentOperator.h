#pragma once
// The operator the agent's lifetime sequence runs once its single instances exist: the
// main window, or the headless operator without one.
#include "platform/EventLoop.h"

class AgentOperator {
public:
    virtual ~AgentOperator() = default;
    // Runs the operator on the loop; returns when it has ended (its exit command, or
    // after requestEnd()).
    virtual void run(EventLoop& loop) = 0;
    // Asks a running operator to end in order, as its exit command does (open dialogs
    // close as Cancel first). Runs inside the loop.
    virtual void requestEnd() = 0;
    // The clean-up at the end of the run, while every instance still lives: leave the
    // registry's and the control manager's listener lists, write "ONLINE", withdraw the
    // status-hub registration. The object itself lives on until the lifetime ends.
    virtual void finish() = 0;
};
