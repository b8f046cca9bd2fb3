/*
 * Adapts the main window to the agent's lifetime sequence. It builds the window with the start
 * options folded in. run() embeds the event loop for as long as the window runs modally.
 */
#include "ui/WindowOperator.h"

#include "control/MsgLogManager.h"
#include "ui/QtLoopBridge.h"

WindowOperator::WindowOperator(const StartOptions& start, const CTarnwickDlg::Options& options)
    : settingsWritable_(start.settingsWritable) {
    CTarnwickDlg::Options o = options;
    // Online is forced when either the panel options or the start options ask for it.
    o.panel.forceOnline = o.panel.forceOnline || start.online;
    window_ = std::make_unique<CTarnwickDlg>(o);
}

WindowOperator::~WindowOperator() = default;

void WindowOperator::run(EventLoop& loop) {
    // The bridge lives only until runModal() returns, so the loop runs inside Qt for exactly that
    // time.
    QtLoopBridge bridge(loop);
    if (!settingsWritable_) CMsgLogManager::getInstance()->postMessage(kSettingsNotWritable);
    window_->runModal();
}

void WindowOperator::requestEnd() { window_->endAgent(); }

void WindowOperator::finish() { window_->finish(); }
