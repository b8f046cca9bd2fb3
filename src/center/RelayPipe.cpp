/*
 * Copies bytes both ways between two connections through two Directions: up_ (consumer to
 * provider) and down_ (provider to consumer), each with its own ByteChannel. A readable end feeds
 * the direction it is the source of, and a writable end flushes the direction it is the target of.
 * An orderly close starts draining, and an error close fails the whole pipe. The helpers return
 * false once finish has run, and every caller then returns at once. ended_ makes endFailed and
 * checkDone stop after the first finish or close, so the end line is written and the owner told at
 * most once.
 */
#include "center/RelayPipe.h"

#include <algorithm>
#include <cstdio>

#include "center/CenterLog.h"

RelayPipe::RelayPipe(std::int32_t sessionId, std::string label, std::unique_ptr<RelayEnd> consumer,
                     std::unique_ptr<RelayEnd> provider, RelayPipeOwner& owner, ChannelKind channelKind)
    : sessionId_(sessionId),
      label_(std::move(label)),
      consumer_(std::move(consumer)),
      provider_(std::move(provider)),
      owner_(owner),
      channelKind_(channelKind),
      started_(std::chrono::steady_clock::now()) {
    // The consumer is the source of up_ and the target of down_, and the provider the reverse.
    // from() and onEndWritable rely on this pairing.
    up_.from = down_.to = consumer_.get();
    up_.to = down_.from = provider_.get();
}

// Closing here detaches and closes both ends without calling the owner.
RelayPipe::~RelayPipe() { close(); }

void RelayPipe::start() {
    const char* fallback = nullptr;
    // Each direction gets a channel of its own. Only the first fallback reason is kept, so a pipe
    // where both fall back logs one line.
    for (Direction* d : {&up_, &down_}) {
        OpenedChannel opened = openByteChannel(channelKind_, kChannelBytes, *consumer_, *provider_);
        if (!fallback) fallback = opened.fallback;
        d->channel = std::move(opened.channel);
    }
    if (fallback) centerlog::line(label_ + " copies its bytes, not splicing: " + fallback);
    // Ownership is taken only after both channels exist, since every notification handler uses
    // d.channel.
    consumer_->setOwner(this);
    provider_->setOwner(this);
    // Reads held back while the session was set up come back in the next round.
    consumer_->wakeReceive();
    provider_->wakeReceive();
}

void RelayPipe::close() {
    // Marking the pipe ended keeps any late endFailed or checkDone from finishing it again.
    ended_ = true;
    consumer_->setOwner(nullptr);
    provider_->setOwner(nullptr);
    consumer_->Close();
    provider_->Close();
}

void RelayPipe::onEndReadable(RelayEnd& end) {
    Direction& d = from(end);
    if (d.flow == Flow::Open) read(d);
}

void RelayPipe::onEndWritable(RelayEnd& end) {
    // A writable end is the target of the direction it receives into: the consumer is the target
    // of down_.
    Direction& d = &end == consumer_.get() ? down_ : up_;
    if (d.flow != Flow::Done) flush(d);
}

void RelayPipe::onEndClosed(RelayEnd& end, int code) {
    // A nonzero code resets both sides; code 0 is an orderly end of that side's sending. Only an
    // Open direction starts draining, so a repeated close changes nothing.
    if (code != 0) {
        endFailed(end, code);
        return;
    }
    Direction& d = from(end);
    if (d.flow == Flow::Open) sourceEnded(d);
}

bool RelayPipe::read(Direction& d) {
    // At most one channel's worth per notification, so that one busy session cannot
    // keep the loop from the others.
    std::size_t budget = kChannelBytes;
    while (budget > 0) {
        // A full channel holds the source back instead of reading.
        if (d.channel->full()) return hold(d);
        bool more = false;
        int n = d.channel->fill(*d.from, more);
        // A read of 0 bytes is the source's orderly end.
        if (n == 0) return sourceEnded(d);
        if (n < 0) {
            int err = CAsyncSocket::GetLastError();
            if (err != sockerr::WouldBlock) return endFailed(*d.from, err);
            // WouldBlock means nothing is waiting now; the next readable notification resumes.
            return d.channel->full() ? hold(d) : true;
        }
        // Clamped so the budget cannot wrap: budget 1000 and n 4096 give 0, which ends the loop.
        budget -= std::min(budget, static_cast<std::size_t>(n));
        // Flushing after each fill passes bytes on at once and frees room for the next fill.
        if (!flush(d)) return false;
        if (!more) return true;   // nothing more waiting now
    }
    return true;
}

bool RelayPipe::hold(Direction& d) {
    d.from->Receive(nullptr, 0);   // hold reading back until the target takes bytes
    d.held = true;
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
        // Only bytes actually drained into the target count as delivered.
        d.delivered += static_cast<std::uint64_t>(n);
    }
    // Once the channel has room again, a held-back source is read again.
    if (d.held && !d.channel->full()) {
        d.held = false;
        d.from->wakeReceive();
    }
    if (d.flow == Flow::Draining && d.channel->empty()) {
        // The target reads everything, then the end of the stream.
        if (!d.to->ShutDown(1)) return endFailed(*d.to, CAsyncSocket::GetLastError());
        d.flow = Flow::Done;
        // Ends the pipe if the other direction is already Done.
        return checkDone();
    }
    return true;
}

bool RelayPipe::sourceEnded(Direction& d) {
    // Draining stops further reads, since onEndReadable reads only Open directions. An empty
    // channel shuts the target down right away.
    d.flow = Flow::Draining;
    return flush(d);
}

bool RelayPipe::endFailed(RelayEnd& end, int code) {
    if (ended_) return false;
    // Only the first failure reaches failure_, because the pipe is ended after it.
    failure_ = std::string(sideName(end)) + " connection failed: " + sockerr::describe(code);
    return finish(true);
}

bool RelayPipe::checkDone() {
    if (ended_) return false;
    if (up_.flow != Flow::Done || down_.flow != Flow::Done) return true;
    return finish(false);
}

bool RelayPipe::finish(bool reset) {
    ended_ = true;
    // The owners are detached before closing, so the closes cannot call back into the pipe.
    consumer_->setOwner(nullptr);
    provider_->setOwner(nullptr);
    for (RelayEnd* end : {consumer_.get(), provider_.get()}) {
        if (reset) end->CloseWithReset();
        else end->CloseOrderly();
    }
    // The duration counts from construction, not from start().
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f s", seconds);
    centerlog::line(label_ + " ended: " + std::to_string(up_.delivered) + " bytes consumer->provider, " +
                    std::to_string(down_.delivered) + " bytes provider->consumer, " + duration +
                    (failure_.empty() ? "" : "; " + failure_));
    owner_.onPipeEnded(*this);
    return false;
}
