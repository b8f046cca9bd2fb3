// The Center capacity run: N fake agents in this process against one Center (started by
// the driver, which gives its port and process id). Phases, each printed as a JSON line:
//  register   all N connect at once, each registering one service;
//  reconnect  all N drop at once (reset) and connect again at once;
//  churn      500 sessions move data between 10 consumer and 10 provider agents, first
//             undisturbed, then while 100 of the N agents leave and return every second.
// For the first two: seconds until every agent holds a complete list (every other node's
// service, cut to the 257 entries one frame holds), the bytes, frames and ServiceList
// frames the Center sent, and the Center's CPU seconds and peak resident memory.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CenterRun.h"
#include "Clock.h"
#include "FakeAgent.h"
#include "Json.h"
#include "RelaySessions.h"
#include "control/ControlMessages.h"

namespace bench {
namespace {

// What /proc tells about the Center process.
class CenterProcess {
public:
    // Every query reopens a file under /proc/<pid>; nothing is cached between calls.
    explicit CenterProcess(int pid) : dir_("/proc/" + std::to_string(pid)) {}

    // The state letter sits two characters after the last ')', so a command name that contains
    // parentheses does not shift it. A zombie ('Z') counts as dead. An unreadable stat file gives
    // empty text and false.
    bool alive() const {
        std::ifstream stat(dir_ + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    }
    double cpuSeconds() const {
        std::ifstream stat(dir_ + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::size_t close = text.rfind(')');
        if (close == std::string::npos) return 0;
        // The text starts at the state field, so index 0 is the state and indices 11 and 12 are
        // utime and stime. These are fields 14 and 15 of the whole line, counting from 1.
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 0; i < 13 && fields >> field; ++i) {
            if (i == 11 || i == 12) ticks += std::stod(field);   // utime, stime
        }
        // Clock ticks are converted to seconds: 250 ticks at 100 ticks per second gives 2.5.
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    // Matches "Key:" with the colon, so one key cannot match a longer key that starts with it.
    // stoull skips the spaces and stops at the unit. A missing key gives 0.
    std::uint64_t statusKiB(const std::string& key) const {
        std::ifstream status(dir_ + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
        return 0;
    }
    // Counts the entries of /proc/<pid>/fd. An iteration error ends the count at the number seen
    // so far, which is 0 if the directory cannot be opened.
    std::uint64_t descriptors() const {
        std::error_code ec;
        std::uint64_t n = 0;
        for (auto it = std::filesystem::directory_iterator(dir_ + "/fd", ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec))
            ++n;
        return n;
    }
    // Restarts the peak (VmHWM) at the current resident size.
    void resetPeak() const { std::ofstream(dir_ + "/clear_refs") << "5"; }

private:
    std::string dir_;
};

// Zero-pads to five digits: ("node", 42) gives u"node00042". The ASCII bytes are widened one by
// one into UTF-16.
std::u16string numbered(const char* prefix, std::size_t i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%05zu", prefix, i);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Every agent shares one Poller and one Traffic tally. Phases advance only while runUntil or
// runFor drives pollOnce on this thread.
class CapacityRun {
public:
    // Agent i is nodeNNNNN offering svcNNNNN, so every node contributes a distinct service. Each
    // wait returns at most 1024 events.
    CapacityRun(std::uint16_t port, int centerPid, std::size_t agents, double limitSeconds)
        : port_(port), center_(centerPid), limit_(limitSeconds), events_(1024) {
        for (std::size_t i = 0; i < agents; ++i)
            agents_.push_back(std::make_unique<FakeAgent>(poller_, traffic_, numbered("node", i),
                                                          std::vector<std::u16string>{numbered("svc", i)}));
    }

    // All agents start at once; reports how long until every one holds a complete list.
    void registerAll(const char* phase) {
        // Measure is built before any agent starts, so traffic, the peak and the CPU baseline are
        // reset before the first connection.
        Measure m(*this);
        for (auto& a : agents_) a->start(port_);
        waitForLists(phase, m);
    }

    void reconnectAll(const char* phase) {
        Measure m(*this);
        // Every agent drops before any restarts, so the Center sees all links reset and then all
        // arrive again.
        for (auto& a : agents_) a->drop();
        for (auto& a : agents_) a->start(port_);
        waitForLists(phase, m);
    }

    // Opens the session pairs, measures relay throughput with nothing disturbed, then measures it
    // again while waves of the N agents leave and return. All results go on one JSON line.
    void churn(std::size_t sessions, std::size_t perSecond, double seconds) {
        JsonLine out;
        out.add("phase", "churn").add("agents", static_cast<std::uint64_t>(agents_.size()));
        RelaySessions relay(poller_, 16);
        std::vector<std::unique_ptr<FakeAgent>> pairs;
        const std::size_t kPairs = 10;
        for (std::size_t i = 0; i < kPairs; ++i) {
            // Pairs alternate: a consumer offering nothing at even index 2i, then a provider
            // offering u"data" at 2i+1. relay.add below relies on this layout.
            pairs.push_back(std::make_unique<FakeAgent>(poller_, traffic_, numbered("consumer", i),
                                                        std::vector<std::u16string>{}, &relay));
            pairs.push_back(std::make_unique<FakeAgent>(poller_, traffic_, numbered("provider", i),
                                                        std::vector<std::u16string>{u"data"}, &relay));
        }
        for (auto& a : pairs) a->start(port_);
        bool registered = runUntil([&] {
            return std::all_of(pairs.begin(), pairs.end(),
                               [](auto& a) { return a->state() == FakeAgent::State::Registered; });
        }, limit_);
        if (registered)
            for (std::size_t i = 0; i < kPairs; ++i)
                relay.add(*pairs[2 * i], *pairs[2 * i + 1], u"data", sessions / kPairs + (i < sessions % kPairs));
        // Waits until every requested session is either established or refused.
        bool opened = registered && runUntil([&] { return relay.established() + relay.refused() == sessions; }, limit_);
        out.add("sessions", static_cast<std::uint64_t>(relay.established()));
        if (!opened || relay.established() == 0) {
            out.add("ok", false).add("error", registered ? "sessions did not open" : "session agents not registered");
            out.print();
            return;
        }

        // Taken with every session open and before churn starts, for comparison with
        // center_fds_after.
        out.add("center_fds_with_sessions", center_.descriptors());
        std::uint64_t before = relay.bytesRead();
        runFor(seconds, [] {});
        // MiB per second: 524288000 bytes read in 10 s gives 50.
        double quietRate = static_cast<double>(relay.bytesRead() - before) / seconds / (1u << 20);

        // This Measure covers only the churn window, not the quiet one.
        Measure m(*this);
        std::size_t next = 0, refusedAgain = 0;
        std::vector<FakeAgent*> away;
        auto start = Clock::now();
        int tick = 0;   // half-seconds: leave on even ticks, return on odd ones
        before = relay.bytesRead();
        runFor(seconds, [&] {
            // The lambda runs before every poll but acts at most once per half second; tick 0 acts
            // at once.
            if (secondsSince(start) < tick * 0.5) return;
            if (tick % 2 == 0) {
                for (std::size_t i = 0; i < perSecond; ++i, ++next) {
                    // Waves wrap around agents_: with 1000 agents and 100 per wave, waves take
                    // 0-99, then 100-199, and so on.
                    FakeAgent* a = agents_[next % agents_.size()].get();
                    a->drop();
                    away.push_back(a);
                }
            } else {
                for (FakeAgent* a : away) a->start(port_);
                away.clear();
            }
            // Agents refused because the Center still held their old link go again next time.
            for (auto& a : agents_)
                if (a->state() == FakeAgent::State::Refused || a->state() == FakeAgent::State::Dropped) {
                    // This counts sightings at each check, not distinct agents. An agent that is
                    // still refused at the next check is counted, and pushed into away, again.
                    ++refusedAgain;
                    a->drop();
                    away.push_back(a.get());
                }
            ++tick;
        });
        double churnRate = static_cast<double>(relay.bytesRead() - before) / seconds / (1u << 20);
        // Restarts the agents still out when the window closes.
        for (FakeAgent* a : away) a->start(port_);
        out.add("ok", relay.broken() == 0).add("quiet_mib_per_s", quietRate).add("churn_mib_per_s", churnRate);
        // With no quiet traffic the ratio is reported as 0 rather than dividing by zero.
        out.add("ratio", quietRate > 0 ? churnRate / quietRate : 0.0);
        out.add("sessions_broken", static_cast<std::uint64_t>(relay.broken()));
        out.add("agents_refused_or_dropped", static_cast<std::uint64_t>(refusedAgain));
        m.report(out);
        out.print();
    }

private:
    // Traffic, CPU and peak memory of the Center from construction to report().
    class Measure {
    public:
        // Zeroes the shared Traffic, so a phase's counts begin here. A Measure must therefore
        // exist before the phase's first frame, and building a second one discards the first one's
        // counts.
        explicit Measure(CapacityRun& run) : run_(run), start_(Clock::now()) {
            run.traffic_ = Traffic{};
            run.center_.resetPeak();
            cpu_ = run.center_.cpuSeconds();
        }
        double elapsed() const { return secondsSince(start_); }
        Clock::time_point start() const { return start_; }
        void report(JsonLine& out) const {
            out.add("center_bytes", run_.traffic_.bytes).add("center_frames", run_.traffic_.frames);
            out.add("center_lists", run_.traffic_.lists);
            out.add("center_cpu_s", run_.center_.cpuSeconds() - cpu_);
            out.add("center_peak_rss_kib", run_.center_.statusKiB("VmHWM"));
            out.add("center_rss_after_kib", run_.center_.statusKiB("VmRSS"));
            out.add("center_fds_after", run_.center_.descriptors());
        }

    private:
        CapacityRun& run_;
        Clock::time_point start_;
        double cpu_ = 0;
    };

    // Each agent should see every other node's service, capped at what one list frame holds.
    // agents_.size() - 1 needs at least one agent, and runCenterCapacity requires two.
    std::size_t expectedEntries() const {
        return std::min(agents_.size() - 1, control::kMaxServiceListEntries);
    }

    // Until every agent holds a complete list, then until lists have stopped for a second
    // (their traffic belongs to the phase), or the limit.
    void waitForLists(const char* phase, const Measure& m) {
        // Waits until every agent holds a complete list and no list frame has arrived for a
        // second, then prints the phase's counts and the Center's state.
        const std::size_t expected = expectedEntries();
        double completeAt = -1;
        auto allComplete = [&] {
            return std::all_of(agents_.begin(), agents_.end(), [&](auto& a) {
                return a->state() == FakeAgent::State::Registered && a->listComplete(expected);
            });
        };
        std::uint64_t lists = 0;
        double listsMovedAt = 0;
        auto lastCheck = Clock::now();
        runUntil([&] {
            // Checks at most every 10 ms, because allComplete walks every agent.
            if (secondsSince(lastCheck) < 0.01) return false;
            lastCheck = Clock::now();
            bool complete = allComplete();
            // completeAt marks the start of the current unbroken stretch of completeness. It is
            // cleared whenever any agent falls out, and taken again later.
            if (complete && completeAt < 0) completeAt = m.elapsed();
            if (!complete) completeAt = -1;
            if (traffic_.lists != lists) {
                lists = traffic_.lists;
                listsMovedAt = m.elapsed();
            }
            // On timeout, completeAt keeps whatever the last check left, so ok can be true even if
            // lists were still arriving.
            return complete && m.elapsed() - listsMovedAt >= 1.0;
        }, limit_);
        std::size_t dropped = 0, refused = 0, registered = 0, complete = 0;
        for (auto& a : agents_) {
            dropped += a->state() == FakeAgent::State::Dropped;
            refused += a->state() == FakeAgent::State::Refused;
            registered += a->state() == FakeAgent::State::Registered;
            complete += a->state() == FakeAgent::State::Registered && a->listComplete(expected);
        }
        JsonLine out;
        out.add("phase", phase).add("agents", static_cast<std::uint64_t>(agents_.size()));
        // complete_seconds is -1 when the last check did not find every list complete.
        out.add("ok", completeAt >= 0).add("complete_seconds", completeAt);
        out.add("registered", static_cast<std::uint64_t>(registered));
        out.add("complete", static_cast<std::uint64_t>(complete));
        out.add("dropped", static_cast<std::uint64_t>(dropped)).add("refused", static_cast<std::uint64_t>(refused));
        out.add("center_alive", center_.alive());
        m.report(out);
        out.print();
    }

    // done is tested before every poll. Returns false once the limit passes or the Center process
    // is no longer alive.
    bool runUntil(const std::function<bool()>& done, double limit) {
        auto start = Clock::now();
        while (!done()) {
            if (secondsSince(start) >= limit || !center_.alive()) return false;
            pollOnce();
        }
        return true;
    }

    // each runs before every poll, so roughly every 10 ms when no events arrive.
    void runFor(double seconds, const std::function<void()>& each) {
        auto start = Clock::now();
        while (secondsSince(start) < seconds) {
            each();
            pollOnce();
        }
    }

    void pollOnce() {
        // The 10 ms wait bounds how late the timed checks in runUntil and runFor can act.
        int n = poller_.wait(events_, 10);
        // Each registered pointer must be a Polled*; FakeAgent registers itself cast to Polled*.
        for (int i = 0; i < n; ++i) static_cast<Polled*>(events_[i].data.ptr)->onEvents(events_[i].events);
    }

    std::uint16_t port_;
    CenterProcess center_;
    double limit_;
    Poller poller_;
    Traffic traffic_;
    std::vector<epoll_event> events_;
    // Declared after poller_ and traffic_, which every agent holds by reference, so the agents are
    // destroyed before them.
    std::vector<std::unique_ptr<FakeAgent>> agents_;
};

}  // namespace

// The phases run in a fixed order, because reconnect drops the links that register made. The
// return is 0 once options pass; each phase's outcome is only in its JSON line.
int runCenterCapacity(const Options& options) {
    auto port = static_cast<std::uint16_t>(options.number("port", 0));
    int pid = static_cast<int>(options.number("pid", 0));
    std::size_t agents = options.number("agents", 1000);
    double limit = options.seconds("limit", 60);
    std::size_t sessions = options.number("sessions", 500);
    std::size_t churn = options.number("churn", 100);
    double churnSeconds = options.seconds("churn-seconds", 10);
    // Fewer than two agents would leave no other node's service to expect.
    if (!options.conversionError().empty() || port == 0 || pid == 0 || agents < 2) {
        std::fprintf(stderr, "center: needs --port P --pid PID --agents N (at least 2)\n");
        return 2;
    }
    CapacityRun run(port, pid, agents, limit);
    run.registerAll("register");
    run.reconnectAll("reconnect");
    if (sessions > 0) run.churn(sessions, std::min(churn, agents), churnSeconds);
    return 0;
}

}  // namespace bench
