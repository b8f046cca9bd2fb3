#include "center/RelayPipe.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "center/CenterLog.h"

namespace {
// Bytes read only to be dropped need no storage of their own; the loop runs one handler
// at a time, so one scratch area serves every session.
std::array<std::uint8_t, 64 * 1024> g_discarded;
}  // namespace

RelayPipe::RelayPipe(std::int32_t sessionId, std::string label, std::unique_ptr<RelayEnd> consumer,
                     std::unique_ptr<RelayEnd> provider, RelayPipeOwner& owner, RelayChannelKind channelKind)
    : sessionId_(sessionId),
      label_(std::move(label)),
      consumer_(std::move(consumer)),
      provider_(std::move(provider)),
      owner_(owner),
      channelKind_(channelKind),
      started_(std::chrono::steady_clock::now()) {
    up_.from = down_.to = consumer_.get();
    up_.to = down_.from = provider_.get();
}

RelayPipe::~RelayPipe() { close(); }

void RelayPipe::start() {
    up_.channel = makeRelayChannel(channelKind_);
    down_.channel = makeRelayChannel(channelKind_);
    consumer_->setOwner(this);
    provider_->setOwner(this);
    // Reads held back while the session was set up come back in the next round.
    consumer_->wakeReceive();
    provider_->wakeReceive();
}

void RelayPipe::close() {
    ended_ = true;
    consumer_->setOwner(nullptr);
    provider_->setOwner(nullptr);
    consumer_->Close();
    provider_->Close();
}

void RelayPipe::onEndReadable(RelayEnd& end) {
    Direction& d = from(end);
    if (d.flow == Flow::Open) read(d);
    else if (d.flow == Flow::Discarding) discard(d);
}

void RelayPipe::onEndWritable(RelayEnd& end) {
    Direction& d = to(end);
    if (d.flow == Flow::Open || d.flow == Flow::Draining) flush(d);
}

void RelayPipe::onEndClosed(RelayEnd& end, int code) {
    if (code != 0) {
        endFailed(end, code);
        return;
    }
    Direction& d = from(end);
    if (d.flow == Flow::Open) {
        sourceEnded(d);
    } else if (d.flow == Flow::Discarding) {
        d.flow = Flow::Done;
        checkDone();
    }
}

bool RelayPipe::read(Direction& d) {
    // At most one channel's worth per notification, so that one busy session cannot
    // keep the loop from the others.
    std::size_t budget = RelayChannel::kCapacity;
    while (budget > 0) {
        if (d.channel->full()) return hold(d);
        bool more = false;
        int n = d.channel->fill(*d.from, more);
        if (n == 0) return sourceEnded(d);
        if (n < 0) {
            int err = CAsyncSocket::GetLastError();
            if (err != sockerr::WouldBlock) return endFailed(*d.from, err);
            return d.channel->full() ? hold(d) : true;
        }
        budget -= std::min(budget, static_cast<std::size_t>(n));
        if (!flush(d)) return false;
        if (d.flow != Flow::Open) return true;   // the target failed meanwhile
        if (!more) return true;                   // nothing more waiting now
    }
    return true;
}

bool RelayPipe::hold(Direction& d) {
    d.from->Receive(nullptr, 0);   // hold reading back until the target takes bytes
    d.held = true;
    return true;
}

bool RelayPipe::discard(Direction& d) {
    std::size_t budget = RelayChannel::kCapacity;
    while (budget > 0) {
        int n = d.from->Receive(g_discarded.data(), static_cast<int>(g_discarded.size()));
        if (n > 0) {
            budget -= std::min(budget, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && CAsyncSocket::GetLastError() == sockerr::WouldBlock) return true;
        d.flow = Flow::Done;   // closed or failed: nothing more to drop
        return checkDone();
    }
    return true;
}

bool RelayPipe::flush(Direction& d) {
    while (!d.channel->empty()) {
        int n = d.channel->drain(*d.to);
        if (n < 0) {
            int err = CAsyncSocket::GetLastError();
            if (err == sockerr::WouldBlock) break;   // the write notification resumes
            return endFailed(*d.to, err);
        }
        d.delivered += static_cast<std::uint64_t>(n);
    }
    if (d.held && !d.channel->full()) {
        d.held = false;
        d.from->wakeReceive();
    }
    if (d.flow == Flow::Draining && d.channel->empty()) {
        d.to->ShutDown(1);   // the target reads everything, then the end of the stream
        d.flow = Flow::Done;
        return checkDone();
    }
    return true;
}

bool RelayPipe::sourceEnded(Direction& d) {
    d.flow = Flow::Draining;
    return flush(d);
}

bool RelayPipe::endFailed(RelayEnd& end, int code) {
    Direction& towards = to(end);
    if (towards.targetFailed) return !ended_;   // a second report of the same failure
    towards.targetFailed = true;
    if (failure_.empty()) failure_ = std::string(sideName(end)) + " connection failed (error " + std::to_string(code) + ")";
    if (towards.flow != Flow::Done) {
        towards.channel->clear();
        towards.flow = towards.flow == Flow::Open ? Flow::Discarding : Flow::Done;
        if (towards.held) {
            towards.held = false;
            towards.from->wakeReceive();
        }
    }
    Direction& away = from(end);
    if (away.flow == Flow::Open) away.flow = Flow::Draining;
    else if (away.flow == Flow::Discarding) away.flow = Flow::Done;
    if (away.flow == Flow::Draining) return flush(away);
    return checkDone();
}

bool RelayPipe::checkDone() {
    if (up_.flow != Flow::Done || down_.flow != Flow::Done || ended_) return !ended_;
    close();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f s", seconds);
    centerlog::line(label_ + " ended: " + std::to_string(up_.delivered) + " bytes consumer->provider, " +
                    std::to_string(down_.delivered) + " bytes provider->consumer, " + duration +
                    (failure_.empty() ? "" : "; " + failure_));
    owner_.onPipeEnded(*this);
    return false;
}
