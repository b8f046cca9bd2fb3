#pragma once
// The status message hub: short texts about the Center connection go to its one
// listener (the main window) at once, inside the post; without a listener they are
// dropped. Nothing is queued or remembered.
#include <memory>
#include <string>

class CMsgLogManagerListener {
public:
    virtual ~CMsgLogManagerListener() = default;
    virtual void notifyOnMessage(std::u16string text) { (void)text; }
};

template <class T>
class SingleInstance;

class CMsgLogManager {
public:
    // The process-wide hub, created on first use.
    static CMsgLogManager* getInstance();
    // The hub if it exists; never creates one (for code that runs during teardown).
    static CMsgLogManager* instanceIfAlive();
    static bool exists() { return instanceIfAlive() != nullptr; }
    // Destroys the hub (the end of the agent's lifetime sequence).
    static void destroy();

    CMsgLogManager(const CMsgLogManager&) = delete;
    CMsgLogManager& operator=(const CMsgLogManager&) = delete;

    void postMessage(const std::u16string& text);
    // There is room for one listener; a second registration replaces the first.
    void setListener(CMsgLogManagerListener* listener);
    // Withdraws listener if it is the registered one; a replaced listener withdrawing
    // late leaves its successor in place.
    void removeListener(CMsgLogManagerListener* listener);
    CMsgLogManagerListener* listener() const { return listener_; }

private:
    CMsgLogManager() = default;
    friend class SingleInstance<CMsgLogManager>;
    friend struct std::default_delete<CMsgLogManager>;
    ~CMsgLogManager() = default;

    CMsgLogManagerListener* listener_ = nullptr;
};
