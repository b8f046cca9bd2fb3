#include "platform/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include "platform/FileCheck.h"

namespace {
// Sessions a server keeps for resumption; the oldest goes first. About 1 to 2 KiB each.
constexpr long kServerSessions = 4096;

// A client context's newest session and the server name it came from. It lives with the
// OpenSSL context, which every connection holds on to, so a connection that outlives its
// TlsContext object still hands its tickets to a live place; OpenSSL frees it with the
// context.
struct KeptSession {
    SSL_SESSION* session = nullptr;
    std::string peerName;
};

void freeKept(void*, void* kept, CRYPTO_EX_DATA*, int, long, void*) {
    if (auto* k = static_cast<KeptSession*>(kept)) {
        SSL_SESSION_free(k->session);
        delete k;
    }
}

int keptIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeKept);
    return index;
}

KeptSession* keptOf(SSL_CTX* ctx) { return static_cast<KeptSession*>(SSL_CTX_get_ex_data(ctx, keptIndex())); }

// Keeps a copy of each new resumable session (return 0: OpenSSL keeps its own reference).
int keepSession(SSL* ssl, SSL_SESSION* session) {
    KeptSession* kept = keptOf(SSL_get_SSL_CTX(ssl));
    const auto* peerName = static_cast<const std::string*>(SSL_get_app_data(ssl));
    if (!kept || !peerName || !SSL_SESSION_is_resumable(session)) return 0;
    if (SSL_SESSION* copy = SSL_SESSION_dup(session)) {
        SSL_SESSION_free(kept->session);
        kept->session = copy;
        kept->peerName = *peerName;
    }
    return 0;
}
}  // namespace

namespace tls {
std::string takeErrorReason() {
    unsigned long newest = 0;
    while (unsigned long e = ERR_get_error()) newest = e;
    if (newest == 0) return {};
    char text[256];
    ERR_error_string_n(newest, text, sizeof text);
    const char* reason = ERR_reason_error_string(newest);
    return reason ? reason : text;
}
}  // namespace tls

bool TlsContext::keyFileIsPrivate(const std::string& keyFile, std::string& error) {
    struct stat st {};
    if (::stat(keyFile.c_str(), &st) != 0) {
        error = "cannot read private key " + keyFile;
        return false;
    }
    std::string sharedWith = filecheck::sharedWith(keyFile);
    if (!sharedWith.empty()) {
        error = "private key " + keyFile + " is readable by " + sharedWith +
                "; make it readable by its owner only (chmod 600), or hand it to a service with LoadCredential=";
        return false;
    }
    return true;
}

std::shared_ptr<TlsContext> TlsContext::create(Role role, const std::string& certFile, const std::string& keyFile,
                                               const std::string& caFile, std::string& error) {
    if (!keyFileIsPrivate(keyFile, error)) return nullptr;
    SSL_CTX* ctx = SSL_CTX_new(role == Role::Client ? TLS_client_method() : TLS_server_method());
    if (!ctx) {
        error = "cannot create a TLS context: " + tls::takeErrorReason();
        return nullptr;
    }
    std::shared_ptr<TlsContext> context(new TlsContext(role, ctx));
    auto failed = [&](const std::string& what) {
        error = what + ": " + tls::takeErrorReason();
        return nullptr;
    };
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    // AES-128-GCM first: with the processor's AES instructions it is the cheapest suite
    // per byte, and a relay encrypts and decrypts every byte twice.
    SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384");
    // Sends go out in pieces as the socket takes them, and a retried send may come from a
    // buffer that has moved (a ring's front).
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // One recv takes as much of the stream as the buffer holds, not a record header and
    // then its body: half the system calls for a bulk transfer.
    SSL_CTX_set_read_ahead(ctx, 1);
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1)
        return failed("cannot use certificate " + certFile);
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return failed("cannot use private key " + keyFile);
    if (SSL_CTX_check_private_key(ctx) != 1) return failed("private key " + keyFile + " does not match " + certFile);
    if (SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1)
        return failed("cannot use CA certificate " + caFile);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    if (role == Role::Server) {
        // Clients learn which CA the server expects.
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(caFile.c_str())) SSL_CTX_set_client_CA_list(ctx, names);
        // Sessions stay in this context's memory and a ticket only names one: resuming
        // then skips decoding the session and its certificate, which a self-contained
        // ticket needs (that decoding costs more than the rest of a resumption). One
        // ticket per handshake is enough for a client that keeps only its newest.
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
        SSL_CTX_sess_set_cache_size(ctx, kServerSessions);
        SSL_CTX_set_num_tickets(ctx, 1);
        static const unsigned char kSessionContext[] = "tarnwick";
        SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    } else {
        // Tickets go to keepSession only; OpenSSL's own client cache would grow without use.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_set_ex_data(ctx, keptIndex(), new KeptSession);   // freed by freeKept with ctx
        SSL_CTX_sess_set_new_cb(ctx, keepSession);
    }
    return context;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

// The kept session is never one a connection uses: OpenSSL marks a connection's session
// as not resumable when that connection ends without close_notify, which must not spoil
// it for the connections after it. So it is copied in (keepSession) and copied out.
void TlsContext::prepareClient(SSL* ssl, const std::string& peerName) const {
    SSL_set_app_data(ssl, const_cast<std::string*>(&peerName));
    const KeptSession* kept = keptOf(ctx_);
    if (!kept || !kept->session || kept->peerName != peerName) return;
    if (SSL_SESSION* copy = SSL_SESSION_dup(kept->session)) {
        SSL_set_session(ssl, copy);
        SSL_SESSION_free(copy);
    }
}
