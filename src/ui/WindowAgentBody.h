#pragma once
// WindowAgentBody: the agent's body in window mode. It owns the Qt application, runs
// the lifetime sequence with the main window as its operator, and shows a start-up
// failure in a message box.
#include <memory>
#include <string>

#include "shell/AgentLifetime.h"
#include "ui/CTarnwickDlg.h"

class QApplication;

// True when a window can be shown: a display is named (DISPLAY or WAYLAND_DISPLAY) or a
// Qt platform is chosen (QT_QPA_PLATFORM).
bool windowModeAvailable();

class WindowAgentBody : public AgentBody {
public:
    // argc and argv must outlive the body (Qt keeps them).
    WindowAgentBody(int& argc, char** argv);
    ~WindowAgentBody() override;

    int run(const StartOptions& options, EventLoop& loop) override;
    void requestExit() override;
    bool showsWindow() const override { return true; }
    void showStartupFailure(const std::string& message) override;

private:
    QApplication& application();

    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> app_;   // declared first: widgets go before it
    AgentLifetime lifetime_;
};
