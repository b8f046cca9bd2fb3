#pragma once
// Deferred destruction. An object that ends inside one of its own handlers (or a callee
// of one) is handed here instead of being destroyed at once; it is destroyed from the
// event loop shortly after, once every handler on the stack has returned (a timer of
// 0 ms: this round's timer phase, or the next round's).
// Owners close an object's sockets before burying it, so it gets no more notifications.
#include <memory>
#include <vector>

#include "platform/ScopedTimer.h"

class Graveyard {
public:
    Graveyard() = default;
    // Destroys what is buried at once.
    ~Graveyard() { flush(); }
    Graveyard(const Graveyard&) = delete;
    Graveyard& operator=(const Graveyard&) = delete;

    template <class T>
    void bury(std::unique_ptr<T> object) {
        if (object) add(std::shared_ptr<void>(std::move(object)));
    }
    void flush();

private:
    void add(std::shared_ptr<void> object);
    std::vector<std::shared_ptr<void>> dead_;
    ScopedTimer flushTimer_;
};
