#include "shell/HeadlessOperator.h"

#include "platform/OperatorLog.h"
#include "platform/Text.h"
#include "shell/StartReport.h"

HeadlessOperator::HeadlessOperator(const StartOptions& options) {
    // Standard error is all an operator sees of a headless agent: it gets the operator lines.
    oplog::setEnabled(true);
    for (const std::string& line : startReport(options.programDirectory)) print(line);
    // Registered before the panel logic starts its timer, so no status message is lost.
    CMsgLogManager::getInstance()->setListener(this);
    panel_ = std::make_unique<CenterPanelLogic>(static_cast<CenterPanelView&>(*this), options.online);
    // Without a window nothing can switch the agent online later.
    if (!panel_->isOnline()) print("the online switch is off: no connection to the Center; start with --online to connect");
}

HeadlessOperator::~HeadlessOperator() {
    finish();
    oplog::setEnabled(false);
}

void HeadlessOperator::run(EventLoop& loop) {
    if (endRequested_) return;
    loop_ = &loop;
    loop.run();
    loop_ = nullptr;
}

void HeadlessOperator::requestEnd() {
    endRequested_ = true;
    if (loop_) loop_->quit();
}

void HeadlessOperator::finish() {
    if (finished_) return;
    finished_ = true;
    panel_->finish();   // stops timer 102, leaves the manager, writes "ONLINE"
    if (CMsgLogManager* hub = CMsgLogManager::instanceIfAlive()) hub->removeListener(this);
}

void HeadlessOperator::setStatusText(const std::u16string& text) {
    // The field's text is shown when it changes; the empty start text of a switched-on
    // panel is not worth a line.
    if (text == shownStatus_) return;
    shownStatus_ = text;
    if (!text.empty()) print("status " + text::toUtf8(text));
}

void HeadlessOperator::setSettingFields(const std::u16string& nodeName, const std::string& host,
                                        const std::string& portText) {
    // Text from the settings is escaped, so that it can never break or forge a line.
    std::string line = "node \"" + text::escaped(text::toUtf8(nodeName)) + "\", Center " + text::escaped(host) + ":" + portText;
    if (line == shownSettings_) return;
    shownSettings_ = line;
    print(line);
}

void HeadlessOperator::showMessage(const std::u16string& text) { print(text::toUtf8(text)); }

void HeadlessOperator::notifyOnMessage(std::u16string text) { print(text::toUtf8(text)); }

void HeadlessOperator::print(const std::string& text) { oplog::write(text); }
