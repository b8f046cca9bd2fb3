#pragma once
// WindowOperator: the main window as the operator of the agent's lifetime sequence.
// run() embeds the event loop in Qt's and runs the window modally; requestEnd() ends it
// as "終了" does; finish() does the window's clean-up while the managers still live.
#include <memory>

#include "shell/AgentBody.h"
#include "shell/AgentOperator.h"
#include "ui/CTarnwickDlg.h"

class WindowOperator : public AgentOperator {
public:
    static inline const char16_t kSettingsNotWritable[] = u"設定フォルダに書き込めません。設定は保存されません";

    // Builds the window; the agent's single instances exist already.
    WindowOperator(const StartOptions& start, const CTarnwickDlg::Options& options);
    ~WindowOperator() override;

    void run(EventLoop& loop) override;
    void requestEnd() override;
    void finish() override;

    CTarnwickDlg& window() { return *window_; }

private:
    bool settingsWritable_;
    std::unique_ptr<CTarnwickDlg> window_;
};
