/*
 * Runs window mode: it creates the Qt application lazily and hands the lifetime sequence a factory
 * for the window operator. It also shows start-up failures in a message box. Each path that needs
 * widgets calls application() first.
 */
#include "ui/WindowAgentBody.h"

#include <cstdlib>

#include <QApplication>

#include "ui/MessageBox.h"
#include "ui/WindowOperator.h"

bool windowModeAvailable() {
    // An empty value counts as unset; any one non-empty variable is enough.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

WindowAgentBody::WindowAgentBody(int& argc, char** argv)
    : argc_(argc),
      argv_(argv),
      lifetime_([this](const StartOptions& options, EventLoop&) -> std::unique_ptr<AgentOperator> {
          // The application must exist before the window's widgets are built.
          application();
          return std::make_unique<WindowOperator>(options, CTarnwickDlg::defaultOptions());
      }) {}

WindowAgentBody::~WindowAgentBody() = default;

QApplication& WindowAgentBody::application() {
    // Created once; later calls return the same application.
    if (!app_) {
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // Hiding the window to the notification area must not end the program.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    return *app_;
}

int WindowAgentBody::run(const StartOptions& options, EventLoop& loop) {
    application();
    // The application exists before the lifetime sequence asks the factory for its operator.
    return lifetime_.run(options, loop);
}

void WindowAgentBody::requestExit() { lifetime_.requestExit(); }

void WindowAgentBody::showStartupFailure(const std::string& message) {
    application();
    // With no parent, the box is a top-level window.
    ui::showExclamation(nullptr, QString::fromStdString(message));
}
