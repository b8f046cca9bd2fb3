#pragma once
// The TLS settings one program uses for its connections: its own certificate and private
// key, and the CA that signs its peers' certificates (PEM files). TLS 1.3 only, and both
// sides always present and verify certificates: a server asks every client for one and
// refuses a connection without it; a client checks the server's certificate against the
// CA and against the name it connected to (a DNS name or an IP address in the subject's
// alternative names).
//
// A client context keeps the newest session ticket its server gave it: later connections
// to the same server (the relay connections beside a control connection) resume that
// session, with no certificates sent and no signatures made, and the server still knows
// the client's verified certificate from the session. A server keeps its sessions in its
// context, so a new server context (new certificates) makes every client start with a
// full handshake again.
#include <memory>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

class TlsContext {
public:
    enum class Role { Client, Server };

    // Loads the files; null with `error` naming the file and the reason when one is
    // unreadable, malformed, does not match, or (the key) is readable by group or others.
    static std::shared_ptr<TlsContext> create(Role role, const std::string& certFile, const std::string& keyFile,
                                              const std::string& caFile, std::string& error);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    Role role() const { return role_; }
    ssl_ctx_st* native() const { return ctx_; }

    // Whether a private key file may be used: readable by its owner only. Otherwise
    // `error` says so.
    static bool keyFileIsPrivate(const std::string& keyFile, std::string& error);

    // A client connection to peerName: offers the session kept for that name, if any, and
    // keeps the tickets the connection receives.
    void prepareClient(ssl_st* ssl, const std::string& peerName) const;

private:
    TlsContext(Role role, ssl_ctx_st* ctx) : role_(role), ctx_(ctx) {}
    Role role_;
    ssl_ctx_st* ctx_;
};

namespace tls {
// The reason of the newest OpenSSL error on this thread ("" when none), and clears them.
std::string takeErrorReason();
}  // namespace tls
