/*
 * Keeps buried objects until a single flush, posted to the current event loop once per batch,
 * destroys them. Destroying the graveyard flushes at once and nulls self_ first.
 */
#include "center/Graveyard.h"

#include "platform/EventLoop.h"

Graveyard::~Graveyard() {
    *self_ = nullptr;
    flush();
}

void Graveyard::add(std::shared_ptr<void> object) {
    dead_.push_back(std::move(object));
    if (flushPosted_) return;
    EventLoop* loop = EventLoop::current();
    // Without a running loop, the objects wait for an explicit flush or the destructor.
    if (!loop) return;
    flushPosted_ = true;
    loop->post([weak = std::weak_ptr<Graveyard*>(self_)] {
        if (auto self = weak.lock(); self && *self) (*self)->flush();
    });
}

void Graveyard::flush() {
    flushPosted_ = false;
    // Destructors may bury further objects; those wait for the next flush.
    std::vector<std::shared_ptr<void>> batch;
    batch.swap(dead_);
    batch.clear();
}
