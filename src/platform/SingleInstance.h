#pragma once
// The process-wide single instance of a manager: created by the first get() (or by
// create(), which hands the constructor its arguments), destroyed by destroy(). While
// destroy() runs, get() and ifAlive() answer null, so nothing that runs during the
// teardown can create a second instance or reach the dying one.
// T befriends SingleInstance<T> and keeps its constructor private.
#include <memory>
#include <utility>

template <class T>
class SingleInstance {
public:
    static T* get() { return create(); }
    // Creates the instance from args unless it exists already (then args are unused).
    template <class... Args>
    static T* create(Args&&... args) {
        if (destroying_) return nullptr;
        if (!instance_) instance_.reset(new T(std::forward<Args>(args)...));
        return instance_.get();
    }
    static T* ifAlive() { return instance_.get(); }
    static void destroy() {
        if (destroying_) return;
        destroying_ = true;
        std::unique_ptr<T> dying = std::move(instance_);
        dying.reset();
        destroying_ = false;
    }

private:
    static inline std::unique_ptr<T> instance_;
    static inline bool destroying_ = false;
};
