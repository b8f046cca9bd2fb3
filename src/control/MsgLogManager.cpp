#include "control/MsgLogManager.h"

namespace {
std::unique_ptr<CMsgLogManager>& instance() {
    static std::unique_ptr<CMsgLogManager> hub;
    return hub;
}
}  // namespace

CMsgLogManager* CMsgLogManager::getInstance() {
    if (!instance()) instance().reset(new CMsgLogManager());
    return instance().get();
}

CMsgLogManager* CMsgLogManager::instanceIfAlive() { return instance().get(); }

void CMsgLogManager::destroy() { instance().reset(); }

void CMsgLogManager::postMessage(const std::u16string& text) {
    if (listener_) listener_->notifyOnMessage(text);
}

void CMsgLogManager::setListener(CMsgLogManagerListener* listener) { listener_ = listener; }

void CMsgLogManager::removeListener(CMsgLogManagerListener* listener) {
    if (listener_ == listener) listener_ = nullptr;
}
