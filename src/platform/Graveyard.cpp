#include "platform/Graveyard.h"

void Graveyard::add(std::shared_ptr<void> object) {
    dead_.push_back(std::move(object));
    if (!flushTimer_.active()) flushTimer_.start(0, false, [this] { flush(); });
}

void Graveyard::flush() {
    flushTimer_.cancel();
    // Destructors may bury further objects; those wait for the next flush.
    std::vector<std::shared_ptr<void>> batch;
    batch.swap(dead_);
    batch.clear();
}
