/*
 * Delivers posted texts at once to the single registered listener; the hub itself is created,
 * looked up and destroyed through SingleInstance.
 */
#include "control/MsgLogManager.h"

#include "platform/SingleInstance.h"

CMsgLogManager* CMsgLogManager::getInstance() { return SingleInstance<CMsgLogManager>::get(); }

CMsgLogManager* CMsgLogManager::instanceIfAlive() { return SingleInstance<CMsgLogManager>::ifAlive(); }

void CMsgLogManager::destroy() { SingleInstance<CMsgLogManager>::destroy(); }

void CMsgLogManager::postMessage(const std::u16string& text) {
    // notifyOnMessage takes its text by value, so the listener receives its own copy of the
    // string.
    if (listener_) listener_->notifyOnMessage(text);
}

void CMsgLogManager::setListener(CMsgLogManagerListener* listener) { listener_ = listener; }

void CMsgLogManager::removeListener(CMsgLogManagerListener* listener) {
    if (listener_ == listener) listener_ = nullptr;
}
