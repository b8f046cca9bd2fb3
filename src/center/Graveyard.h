#pragma once
// Deferred destruction. An object that ends inside one of its own handlers (or a callee
// of one) is handed here instead of being destroyed at once; it is destroyed in the
// event loop's next posted phase, after every handler on the stack has returned.
// Owners close an object's sockets before burying it, so it gets no more notifications.
#include <memory>
#include <vector>

class Graveyard {
public:
    Graveyard() = default;
    ~Graveyard();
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
    std::shared_ptr<Graveyard*> self_ = std::make_shared<Graveyard*>(this);   // null once destroyed
    bool flushPosted_ = false;
};
