#include "platform/EventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/SocketLinger.h"
#include "platform/TimerQueue.h"

namespace {
EventLoop* g_current = nullptr;
// The eventfd's epoll data; registration tokens count up from 1 and never reach it.
constexpr EventLoop::Token kWakeToken = ~EventLoop::Token{0};
constexpr int kMaxEventsPerRound = 256;
}  // namespace

struct EventLoop::Impl {
    struct Registration {
        int fd;
        IoHandler* handler;
        std::uint32_t wanted;      // the events the owner asks for
        std::uint32_t installed;   // the events epoll watches (0: not in epoll at all)
        bool dirty;                // queued for installation at the end of the round
    };

    int epfd = -1;
    int wakefd = -1;
    bool wakeSignalled = false;
    bool inRound = false;
    bool quit = false;
    Token nextToken = 1;
    std::unordered_map<Token, Registration> registrations;
    std::vector<Token> dirty;
    std::vector<std::function<void()>> posted;
    std::vector<std::function<void()>> batch;   // the posted phase's tasks (capacity kept)
    TimerQueue timers;
    std::unique_ptr<SocketLinger> linger;
    std::array<epoll_event, kMaxEventsPerRound> events{};

    ~Impl() {
        if (wakefd >= 0) ::close(wakefd);
        if (epfd >= 0) ::close(epfd);
    }

    // Brings epoll in line with what the owner asked for. An empty set leaves epoll
    // entirely: epoll reports hang-ups and errors whatever the mask, and a socket that
    // wants nothing must not be reported round after round.
    void install(Token token, Registration& reg) {
        if (reg.wanted == reg.installed) return;
        epoll_event ev{};
        ev.events = reg.wanted;
        ev.data.u64 = token;
        int op = EPOLL_CTL_MOD;
        if (reg.installed == 0) op = EPOLL_CTL_ADD;
        else if (reg.wanted == 0) op = EPOLL_CTL_DEL;
        if (::epoll_ctl(epfd, op, reg.fd, &ev) == 0) reg.installed = reg.wanted;
    }

    void installDirty() {
        for (Token token : dirty) {
            auto it = registrations.find(token);
            if (it == registrations.end()) continue;
            it->second.dirty = false;
            install(token, it->second);
        }
        dirty.clear();
    }

    // Makes pollFd readable so an embedding loop knows posted work waits.
    void signalWake() {
        if (wakeSignalled) return;
        std::uint64_t one = 1;
        if (::write(wakefd, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) wakeSignalled = true;
    }

    void drainWake() {
        if (!wakeSignalled) return;
        std::uint64_t value;
        if (::read(wakefd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) wakeSignalled = false;
    }

    void dispatch(const epoll_event& ev) {
        // epoll_event is packed on x86-64: the token is copied out, never bound by reference.
        const Token token = ev.data.u64;
        if (token == kWakeToken) return;
        // Looked up afresh for every event: an earlier handler of this round may have
        // removed the registration, and its descriptor may already belong to another.
        auto it = registrations.find(token);
        if (it == registrations.end()) return;
        it->second.handler->onIoReady(ev.events);
    }

    void runPosted() {
        batch.swap(posted);
        for (auto& task : batch) task();
        batch.clear();
    }
};

std::unique_ptr<EventLoop> EventLoop::create() {
    std::unique_ptr<EventLoop> loop(new EventLoop());
    Impl& impl = *loop->impl_;
    impl.epfd = ::epoll_create1(EPOLL_CLOEXEC);
    impl.wakefd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl.epfd < 0 || impl.wakefd < 0) return nullptr;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeToken;
    if (::epoll_ctl(impl.epfd, EPOLL_CTL_ADD, impl.wakefd, &ev) != 0) return nullptr;
    if (!g_current) g_current = loop.get();
    return loop;
}

EventLoop* EventLoop::current() { return g_current; }

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}

EventLoop::~EventLoop() {
    // Lingering connections leave the loop while its registrations still exist.
    impl_->linger.reset();
    if (g_current == this) g_current = nullptr;
}

void EventLoop::runOnce(int timeoutMs) {
    Impl& impl = *impl_;
    if (impl.inRound) return;
    impl.inRound = true;

    int wait = msUntilNextWork();
    if (wait < 0 || (timeoutMs >= 0 && timeoutMs < wait)) wait = timeoutMs;
    int n = ::epoll_wait(impl.epfd, impl.events.data(), kMaxEventsPerRound, wait);
    if (n < 0) n = 0;   // EINTR: an empty round
    impl.drainWake();

    for (int i = 0; i < n; ++i) impl.dispatch(impl.events[i]);
    impl.runPosted();
    impl.timers.runDue();

    impl.installDirty();
    if (!impl.posted.empty()) impl.signalWake();
    impl.inRound = false;
}

void EventLoop::run() {
    while (!impl_->quit) runOnce(-1);
}

void EventLoop::quit() { impl_->quit = true; }

bool EventLoop::quitting() const { return impl_->quit; }

bool EventLoop::runUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (!cond()) {
        // Inside a round no further round can run, so waiting could only spin.
        if (impl_->inRound) return false;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return cond();
        runOnce(static_cast<int>(std::min<long long>(left, 0x7fffffff)));
    }
    return true;
}

int EventLoop::pollFd() const { return impl_->epfd; }

int EventLoop::msUntilNextWork() const {
    if (!impl_->posted.empty()) return 0;
    return impl_->timers.msUntilNext();
}

EventLoop::Token EventLoop::addWatch(int fd, std::uint32_t events, IoHandler* handler) {
    Impl& impl = *impl_;
    Token token = impl.nextToken++;
    auto& reg = impl.registrations[token];
    reg = Impl::Registration{fd, handler, events, 0, false};
    impl.install(token, reg);
    return token;
}

void EventLoop::modifyWatch(Token token, std::uint32_t events) {
    Impl& impl = *impl_;
    auto it = impl.registrations.find(token);
    if (it == impl.registrations.end()) return;
    Impl::Registration& reg = it->second;
    reg.wanted = events;
    if (!impl.inRound) {
        impl.install(token, reg);
    } else if (!reg.dirty && reg.wanted != reg.installed) {
        // Within a round, changes are collected and installed once at its end, so a
        // readiness that is dropped and re-armed by the same handler costs no syscall.
        reg.dirty = true;
        impl.dirty.push_back(token);
    }
}

void EventLoop::removeWatch(Token token) {
    Impl& impl = *impl_;
    auto it = impl.registrations.find(token);
    if (it == impl.registrations.end()) return;
    if (it->second.installed != 0) ::epoll_ctl(impl.epfd, EPOLL_CTL_DEL, it->second.fd, nullptr);
    impl.registrations.erase(it);
}

void EventLoop::post(std::function<void()> task) {
    Impl& impl = *impl_;
    impl.posted.push_back(std::move(task));
    if (!impl.inRound) impl.signalWake();
}

EventLoop::TimerId EventLoop::addTimer(int periodMs, bool repeat, std::function<void()> callback) {
    return impl_->timers.add(periodMs, repeat, std::move(callback));
}

void EventLoop::cancelTimer(TimerId id) { impl_->timers.cancel(id); }

SocketLinger& EventLoop::linger() {
    if (!impl_->linger) impl_->linger = std::make_unique<SocketLinger>(*this);
    return *impl_->linger;
}
