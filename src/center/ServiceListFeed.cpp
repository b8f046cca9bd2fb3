#include "center/ServiceListFeed.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "center/CenterLog.h"
#include "control/ControlMessages.h"
#include "platform/Text.h"

namespace {

using Clock = std::chrono::steady_clock;

std::size_t hashOf(const std::uint8_t* frame, std::size_t length) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(frame), length));
}

// Builds the list's frame into buf (resized to the frame's length).
void buildInto(std::vector<std::uint8_t>& buf, const control::ServiceListMsg& list) {
    buf.resize(frame::kMaxFrame);
    std::size_t written = 0;
    buf.resize(control::buildServiceList(buf.data(), list, written));
}

}  // namespace

ServiceListFeed::ServiceListFeed(const Agents& agents, int windowMs, std::uint64_t& listsSent)
    : agents_(agents), windowMs_(windowMs), listsSent_(listsSent) {}

void ServiceListFeed::changed() {
    ++generation_;
    if (!changePending_) firstChange_ = Clock::now();
    changePending_ = true;
    schedule(true);
}

void ServiceListFeed::requested(const AgentLink& agent) {
    slots_[agent.id()].requested = true;
    schedule(false);
}

void ServiceListFeed::drained(AgentLink& agent) {
    auto it = slots_.find(agent.id());
    if (it != slots_.end() && it->second.passedOver && agent.registered()) serve(agent, it->second);
}

void ServiceListFeed::forget(AgentId id) { slots_.erase(id); }

// A change pushes the round back until changes pause (within the limit); a request only
// makes sure a round comes, so that requests cannot hold back everybody's lists.
void ServiceListFeed::schedule(bool extendsBurst) {
    Clock::time_point now = Clock::now();
    if (extendsBurst || !timer_.active()) lastChange_ = now;
    if (timer_.active()) return;
    firstPending_ = now;
    timer_.start(windowMs_, false, [this] { onTimer(); });
}

void ServiceListFeed::onTimer() {
    const std::chrono::milliseconds window(windowMs_);
    Clock::time_point due = std::min(lastChange_ + window, firstPending_ + window * kMaxDelayWindows);
    if (changePending_) due = std::max(due, lastChangeRound_ + roundGap_);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    if (left > 0) return timer_.start(static_cast<int>(left), false, [this] { onTimer(); });
    serveAll();
}

std::chrono::milliseconds ServiceListFeed::shortestRoundGap() const {
    return std::min(std::chrono::milliseconds(windowMs_) * kMaxDelayWindows, kLongestFirstGap);
}

// Under steady change (agents coming and going every second) every pause in the changes
// would send each agent a list; the gap between rounds doubles while each round's first
// change comes within the gap after the previous round, and is back to its shortest after
// a change that did not.
void ServiceListFeed::noteChangeRound() {
    const bool steady = firstChange_ - lastChangeRound_ < roundGap_;
    roundGap_ = steady ? std::min(2 * roundGap_, kLongestRoundGap) : shortestRoundGap();
    lastChangeRound_ = Clock::now();
    changePending_ = false;
}

void ServiceListFeed::serveAll() {
    if (changePending_) noteChangeRound();
    for (const auto& [id, agent] : agents_) {
        if (!agent->registered()) continue;
        Slot& slot = slots_[id];
        if (slot.generation != generation_ || slot.requested) serve(*agent, slot);
    }
}

void ServiceListFeed::serve(AgentLink& agent, Slot& slot) {
    if (agent.backedUp()) {
        slot.passedOver = true;
        return;
    }
    List list = listFor(agent);
    if (slot.requested || !slot.sentAny || list.hash != slot.sentHash) {
        agent.send(list.frame, list.length);
        ++listsSent_;
    }
    slot.generation = generation_;
    slot.sentHash = list.hash;
    slot.sentAny = true;
    slot.requested = false;
    slot.passedOver = false;
}

ServiceListFeed::List ServiceListFeed::listFor(const AgentLink& agent) {
    if (sharedGeneration_ != generation_) buildShared();
    // An agent none of whose services made it into the shared list sees exactly that list.
    if (!policy_ && !std::binary_search(ownersInShared_.begin(), ownersInShared_.end(), agent.id()))
        return {shared_.data(), shared_.size(), sharedHash_};
    control::ServiceListMsg list;
    const std::string consumer = policy_ ? text::toUtf8(agent.nodeName()) : std::string();
    for (const auto& [id, other] : agents_) {
        if (other.get() == &agent || !other->registered()) continue;
        const std::string provider = policy_ ? text::toUtf8(other->nodeName()) : std::string();
        for (const std::u16string& service : other->services()) {
            if (policy_ && !policy_->allows(consumer, provider, text::toUtf8(service))) continue;
            if (list.entries.size() == control::kMaxServiceListEntries) break;
            list.entries.push_back({other->nodeName(), service});
        }
        if (list.entries.size() == control::kMaxServiceListEntries) break;
    }
    buildInto(own_, list);
    return {own_.data(), own_.size(), hashOf(own_.data(), own_.size())};
}

void ServiceListFeed::buildShared() {
    control::ServiceListMsg list;
    ownersInShared_.clear();
    offered_ = 0;
    std::size_t fewestOwn = std::numeric_limits<std::size_t>::max();
    for (const auto& [id, agent] : agents_) {
        if (!agent->registered()) continue;
        fewestOwn = std::min(fewestOwn, agent->services().size());
        offered_ += agent->services().size();
        for (const std::u16string& service : agent->services()) {
            if (list.entries.size() == control::kMaxServiceListEntries) break;
            if (ownersInShared_.empty() || ownersInShared_.back() != id) ownersInShared_.push_back(id);
            list.entries.push_back({agent->nodeName(), service});
        }
    }
    buildInto(shared_, list);
    sharedHash_ = hashOf(shared_.data(), shared_.size());
    sharedGeneration_ = generation_;
    noteCut(fewestOwn != std::numeric_limits<std::size_t>::max() &&
                offered_ - fewestOwn > control::kMaxServiceListEntries,
            offered_);
}

// Cutting holds for every list sent while too many services are offered; it is logged
// when it starts and when it ends, not for every list.
void ServiceListFeed::noteCut(bool cut, std::size_t offered) {
    if (cut == cutLogged_) return;
    cutLogged_ = cut;
    if (cut)
        centerlog::line("service lists cut to " + std::to_string(control::kMaxServiceListEntries) + " entries: " +
                        std::to_string(offered) + " services offered");
    else
        centerlog::line("service lists complete again: " + std::to_string(offered) + " services offered");
}
