/*
 * Serves one HTTP request per connection from the event loop. Accepted Connections are kept by
 * rising id; each reads a request head, asks answer for the reply, sends it and reports through
 * finished. The server then buries it, so it is destroyed only after its own handler returns.
 * answer looks only at the request line and calls render for GET or HEAD /metrics.
 */
#include "center/MetricsServer.h"

#include <algorithm>
#include <string_view>

#include "platform/ScopedTimer.h"

namespace {
constexpr int kBacklog = 64;

// Content-Length always gives the body's size, even without the body, so a HEAD answer reports the
// length a GET would carry.
std::string response(std::string_view status, std::string_view type, const std::string& body, bool withBody,
                     std::string_view extra = {}) {
    std::string out = "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: ";
    out += type;
    out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    out += extra;
    out += "Connection: close\r\n\r\n";
    if (withBody) out += body;
    return out;
}

std::string plain(std::string_view status, const std::string& body, std::string_view extra = {}) {
    return response(status, "text/plain; charset=utf-8", body, true, extra);
}
}  // namespace

// One client: reads the request head, sends the answer, then ends in order.
class MetricsServer::Connection : public CAsyncSocket {
public:
    Connection(MetricsServer& server, std::uint64_t id) : server_(server), id_(id) {}

    void start() {
        // Ends the connection unanswered if it is still open after kIdleMs.
        idle_.start(kIdleMs, false, [this] { done(false); });
    }
    // Closes at once, without telling the server (shutdown, or making room).
    void drop() {
        idle_.cancel();
        Close();
    }

protected:
    void OnReceive(int nErrorCode) override {
        if (nErrorCode != 0) return done(false);
        if (!out_.empty()) {   // answered: whatever else comes is not read
            char ignored[512];
            Receive(ignored, sizeof ignored);
            return;
        }
        char buf[2048];
        // room is never zero here: a head that reaches kMaxRequestBytes is answered below, and
        // answered connections return above.
        std::size_t room = kMaxRequestBytes - head_.size();
        int n = Receive(buf, static_cast<int>(std::min(room, sizeof buf)));
        if (n < 0) {
            if (GetLastError() != sockerr::WouldBlock) done(false);
            return;
        }
        if (n == 0) return done(false);   // ended before a whole request
        head_.append(buf, static_cast<std::size_t>(n));
        // A blank line ends the head, and bare LF line endings count too. Whatever follows the
        // head is never parsed.
        if (head_.find("\r\n\r\n") != std::string::npos || head_.find("\n\n") != std::string::npos)
            return reply(server_.answer(head_));
        // For example, 8192 bytes with no blank line yield a 431 answer.
        if (head_.size() >= kMaxRequestBytes) return reply(plain("431 Request Header Fields Too Large", "request head too large\n"));
    }
    void OnSend(int nErrorCode) override {
        if (nErrorCode == 0 && !out_.empty()) flush();
    }
    void OnClose(int) override { done(false); }

private:
    void reply(std::string text) {
        out_ = std::move(text);
        flush();
    }
    void flush() {
        while (sent_ < out_.size()) {
            int n = Send(out_.data() + sent_, static_cast<int>(out_.size() - sent_));
            if (n < 0) {
                if (GetLastError() != sockerr::WouldBlock) done(false);
                return;   // the rest on OnSend
            }
            sent_ += static_cast<std::size_t>(n);
        }
        // Reached once every byte is with the kernel, also when flush is called again from OnSend.
        done(true);
    }
    // Ends the connection (in order once the whole answer is with the kernel) and tells the
    // server, the last thing it does.
    void done(bool answered) {
        idle_.cancel();
        if (answered) CloseOrderly();
        else Close();
        // This must come last, because finished buries this object. It survives until the loop's
        // posted phase, so returning through this handler stays valid.
        server_.finished(id_);
    }

    MetricsServer& server_;
    std::uint64_t id_;
    ScopedTimer idle_;
    std::string head_;
    std::string out_;
    std::size_t sent_ = 0;
};

MetricsServer::MetricsServer(std::function<std::string()> render)
    : render_(std::move(render)), listener_([this] { onAccept(); }) {}

MetricsServer::~MetricsServer() { close(); }

bool MetricsServer::open(const std::string& address, unsigned port) {
    return listener_.open(address, port, kBacklog);
}

void MetricsServer::close() {
    listener_.Close();
    for (auto& [id, connection] : connections_) connection->drop();
    connections_.clear();
}

void MetricsServer::onAccept() {
    for (;;) {
        // The id is claimed only after Accept succeeds, so a failed accept leaves lastId_
        // unchanged and the next attempt reuses the id.
        auto connection = std::make_unique<Connection>(*this, lastId_ + 1);
        if (!listener_.Accept(*connection)) return;   // none waits (or it went away)
        ++lastId_;
        // With 16 open, the smallest id, which is the oldest since ids only grow, is dropped and
        // buried to make room.
        if (connections_.size() >= kMaxConnections) {
            auto oldest = connections_.begin();
            oldest->second->drop();
            graveyard_.bury(std::move(oldest->second));
            connections_.erase(oldest);
        }
        connection->start();
        connections_[lastId_] = std::move(connection);
    }
}

void MetricsServer::finished(std::uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    graveyard_.bury(std::move(it->second));
    connections_.erase(it);
}

std::string MetricsServer::answer(const std::string& head) const {
    // The request line: METHOD SP TARGET SP HTTP/1.x
    std::string_view line(head);
    // Only the first line is parsed. For "GET /metrics?x=1 HTTP/1.1" the method is GET and the
    // target, cut at '?', is /metrics.
    line = line.substr(0, line.find_first_of("\r\n"));
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // A line with fewer than two spaces leaves sp2 at npos and gets a 400, as does a third word
    // not starting with HTTP/1.
    if (sp2 == std::string_view::npos || line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0)
        return plain("400 Bad Request", "not an HTTP/1.x request\n");
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    target = target.substr(0, target.find('?'));
    // The method is checked before the path, so POST /other gets a 405, not a 404.
    if (method != "GET" && method != "HEAD") return plain("405 Method Not Allowed", "only GET and HEAD\n", "Allow: GET, HEAD\r\n");
    if (target != "/metrics") return plain("404 Not Found", "the metrics are at /metrics\n");
    // render_ runs for HEAD too, so the reported length matches a GET's body.
    return response("200 OK", "text/plain; version=0.0.4; charset=utf-8", render_(), method == "GET");
}
