#pragma once
// How connections end, compared between a direct path and a relayed one. A scenario pairs
// a client's behaviour with a service's; each party runs on a plain blocking socket in a
// thread of its own and reports what it read and how its input ended (in order, with a
// reset, or not before the deadline). The same table runs directly, through the agents
// with a scripted Center and through real processes, and the outcomes must agree.
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ends {

enum class EndKind { Open, Orderly, Reset };
const char* toString(EndKind end);

struct PartyOutcome {
    std::string received;
    EndKind end = EndKind::Open;
    std::size_t sent = 0;   // bytes handed to the socket
};

enum class ClientAct {
    SendThenHalfClose,   // sends its bytes, shuts its sending side down, reads to the end
    SendWhileReading,    // sends a small piece per chunk it reads; shuts down once its input ended
    SendThenWait,        // sends its bytes and reads to the end, half-closing only after that
};
enum class ServiceAct {
    AnswerAfterEnd,        // reads to the end of its input, then answers and closes
    Echo,                  // sends back what it reads; closes after the end of its input
    AnswerThenHalfClose,   // answers at once and half-closes, then reads to the end
    ResetAfterAnswer,      // answers, then closes with a reset
    CloseWithoutAnswer,    // reads to the end of its input and closes
};

struct EndScenario {
    const char* name;
    ClientAct client;
    std::size_t clientBytes;
    ServiceAct service;
    std::size_t serviceBytes;   // the size of its answer, where it sends one
};

// The scenarios every path runs.
const std::vector<EndScenario>& endScenarios();

struct Outcomes {
    PartyOutcome client, service;
};

// The client's and the service's side of a scenario on a connected socket (taken over
// and closed); every wait ends at the deadline.
PartyOutcome playClient(const EndScenario& s, int fd, std::chrono::milliseconds deadline);
PartyOutcome playService(const EndScenario& s, int fd, std::chrono::milliseconds deadline);

// A blocking connection to 127.0.0.1:port, or -1.
int connectLoopback(unsigned port);

// Listens on 127.0.0.1 at a port the system chooses; a thread accepts the connections one
// at a time and lets each play the role armed for it.
class PartyListener {
public:
    PartyListener();
    ~PartyListener();
    PartyListener(const PartyListener&) = delete;
    PartyListener& operator=(const PartyListener&) = delete;

    unsigned port() const { return port_; }
    // The next connection plays `role`; its outcome arrives through the future.
    std::future<PartyOutcome> expect(std::function<PartyOutcome(int fd)> role);

private:
    struct Shared;
    void serve();
    int listenFd_ = -1;
    unsigned port_ = 0;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// Whether the relayed outcomes match the direct ones: the client reads the same bytes with
// the same kind of end; the service reads everything the client sent, with the same kind
// of end. After a service's reset the client must see a reset too, having read no more
// than a prefix of what the service sent.
::testing::AssertionResult sameEnds(const EndScenario& s, const Outcomes& direct, const Outcomes& relayed);

// Runs the scenario directly between a client and a service in this process.
Outcomes runDirect(const EndScenario& s, std::chrono::milliseconds deadline);
// The outcome of a party in another thread; no end and nothing read if it does not come
// by the deadline.
PartyOutcome outcomeOf(std::future<PartyOutcome>& party, std::chrono::milliseconds deadline);

}  // namespace ends
