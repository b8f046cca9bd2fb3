#pragma once
// HeadlessOperator: the agent's operator without a window (servers, `--headless`). It
// does what the Center connection panel does apart from drawing, through the same
// CenterPanelLogic (online switch, reconnect timer 102, arrival message, status text),
// and writes to standard error, each line with a time stamp: every status message of
// the hub, every change of the status field, the node name and Center address, and
// messages meant for the operator. It runs the event loop until asked to end (a signal).
#include <memory>
#include <string>

#include "control/MsgLogManager.h"
#include "shell/AgentBody.h"
#include "shell/AgentOperator.h"
#include "shell/CenterPanelLogic.h"

class HeadlessOperator : public AgentOperator, private CenterPanelView, private CMsgLogManagerListener {
public:
    // The agent's single instances exist already.
    explicit HeadlessOperator(const StartOptions& options);
    ~HeadlessOperator() override;
    HeadlessOperator(const HeadlessOperator&) = delete;
    HeadlessOperator& operator=(const HeadlessOperator&) = delete;

    void run(EventLoop& loop) override;
    void requestEnd() override;
    void finish() override;

private:
    // ---- CenterPanelView ----
    void setStatusText(const std::u16string& text) override;
    void setSettingFields(const std::u16string& nodeName, const std::string& host,
                          const std::string& portText) override;
    void showMessage(const std::u16string& text) override;
    // ---- CMsgLogManagerListener ----
    void notifyOnMessage(std::u16string text) override;

    // One line with the local time in front.
    void print(const std::string& text);

    EventLoop* loop_ = nullptr;
    bool endRequested_ = false;
    bool finished_ = false;
    std::u16string shownStatus_;
    std::string shownSettings_;
    std::unique_ptr<CenterPanelLogic> panel_;   // last: it calls the view while being built
};
