#pragma once
// A minimal HTTP/1.x responder for the metrics endpoint, on the Center's event loop (no
// threads). GET (or HEAD) /metrics answers the text that the render callback produces, in
// the Prometheus text format; every answer closes its connection. It is bounded: a request
// head of at most kMaxRequestBytes, at most kMaxConnections at once (the oldest is closed
// to admit a new one), and a connection that has not been answered and gone within
// kIdleMs is closed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "center/ListenSocket.h"
#include "platform/Graveyard.h"

class MetricsServer {
public:
    static constexpr std::size_t kMaxRequestBytes = 8192;
    static constexpr std::size_t kMaxConnections = 16;
    static constexpr int kIdleMs = 10000;

    explicit MetricsServer(std::function<std::string()> render);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Listens on address:port (port 0: the system chooses); false with the socket's last
    // error when it cannot.
    bool open(const std::string& address, unsigned port);
    unsigned port() const { return listener_.port(); }
    // Closes the listener and every connection.
    void close();

    class Connection;

private:
    void onAccept();
    // The connection is done (answered, failed or idle); it is destroyed later.
    void finished(std::uint64_t id);
    std::string answer(const std::string& head) const;

    std::function<std::string()> render_;
    Graveyard graveyard_;
    ListenSocket listener_;
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;   // oldest first
    std::uint64_t lastId_ = 0;
};
