#include "platform/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cstdio>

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
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = "private key " + keyFile + " is readable by group or others (mode " + mode +
                "); make it readable by its owner only (chmod 600)";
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
    // Sends go out in pieces as the socket takes them, and a retried send may come from a
    // buffer that has moved (a ring's front).
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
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
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
        static const unsigned char kSessionContext[] = "tarnwick";
        SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    }
    return context;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }
