#include "platform/TlsSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "platform/AsyncSocket.h"

namespace {
// The first byte of a TLS connection: a handshake record.
constexpr unsigned char kHandshakeRecord = 0x16;

bool isAddress(const std::string& name) {
    in_addr a{};
    return ::inet_pton(AF_INET, name.c_str(), &a) == 1;
}
}  // namespace

TlsSession::TlsSession(const TlsContext& context, int fd, const std::string& peerName)
    : ssl_(SSL_new(context.native())), fd_(fd), server_(context.role() == TlsContext::Role::Server), peerName_(peerName) {
    if (!ssl_) return;
    SSL_set_fd(ssl_, fd);
    nonBlocking_ = (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
    if (server_) {
        SSL_set_accept_state(ssl_);
        return;
    }
    SSL_set_connect_state(ssl_);
    if (isAddress(peerName_)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), peerName_.c_str());
    } else {
        SSL_set1_host(ssl_, peerName_.c_str());
        SSL_set_tlsext_host_name(ssl_, peerName_.c_str());
    }
    context.prepareClient(ssl_, peerName_);
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

TlsSession::Step TlsSession::fail(int code, std::string reason) {
    broken_ = true;
    failureCode_ = code;
    failureReason_ = std::move(reason);
    ERR_clear_error();
    return Step::Failed;
}

TlsSession::Step TlsSession::handshake() {
    if (!ssl_) return fail(sockerr::TlsHandshake, "cannot create a TLS connection: " + tls::takeErrorReason());
    if (server_ && !checkedFirstByte_) {
        // A peer that does not start with a handshake record speaks no TLS at all.
        unsigned char first = 0;
        ssize_t n = ::recv(fd_, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Step::WantRead;
        if (n <= 0) return fail(sockerr::TlsClosed, "the peer closed the connection before the TLS handshake");
        if (first != kHandshakeRecord) return fail(sockerr::TlsNotTls, "the peer does not speak TLS");
        checkedFirstByte_ = true;
    }
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl_);
    if (rc == 1) return Step::Done;
    int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_WANT_READ) return Step::WantRead;
    if (error == SSL_ERROR_WANT_WRITE) return Step::WantWrite;
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK)
        return fail(sockerr::TlsCertificate, std::string("certificate not accepted: ") + X509_verify_cert_error_string(verify));
    std::string reason = tls::takeErrorReason();
    if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN || reason == "unexpected eof while reading")
        return fail(sockerr::TlsClosed, "the peer closed the connection during the TLS handshake");
    return fail(sockerr::TlsHandshake, reason.empty() ? "TLS handshake failed" : reason);
}

int TlsSession::brokenCode(int sslError) {
    if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) return sockerr::WouldBlock;
    int err = errno;
    broken_ = true;
    std::string reason = tls::takeErrorReason();
    if (sslError == SSL_ERROR_SYSCALL && err != 0) return sockerr::fromErrno(err);
    // An end without close_notify cannot be told from a cut connection: a reset.
    return sockerr::ConnReset;
}

int TlsSession::read(void* buf, int len, int& code) {
    if (peerEnded_) return 0;
    if (brokenAhead_ != 0) {
        code = std::exchange(brokenAhead_, 0);
        return -1;
    }
    if (broken_) {
        code = sockerr::ConnReset;
        return -1;
    }
    // A record holds at most 16 KiB: read on while records are there and room is left, so
    // that a large buffer fills in one call. On a blocking socket (a caller that waits for
    // readability itself) only what is already inside the session, so it never waits.
    auto* into = static_cast<unsigned char*>(buf);
    int total = 0;
    while (total < len && (total == 0 || nonBlocking_ || SSL_has_pending(ssl_) == 1)) {
        ERR_clear_error();
        errno = 0;
        int n = SSL_read(ssl_, into + total, len - total);
        if (n > 0) {
            total += n;
            continue;
        }
        int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_ZERO_RETURN) {
            peerEnded_ = true;
        } else {
            code = brokenCode(error);
            if (total > 0 && broken_) brokenAhead_ = code;
        }
        // The bytes read so far go out first; an end or a break found after them is
        // reported by the next call.
        if (total == 0) return peerEnded_ ? 0 : -1;
        break;
    }
    return total;
}

int TlsSession::write(const void* buf, int len, int& code) {
    if (len == 0) return 0;
    if (broken_ || endSent_) {
        code = sockerr::Shutdown;
        return -1;
    }
    ERR_clear_error();
    errno = 0;
    int n = SSL_write(ssl_, buf, len);
    if (n > 0) return n;
    code = brokenCode(SSL_get_error(ssl_, n));
    return -1;
}

// Read ahead, OpenSSL may hold bytes of records it has not decrypted yet, which the
// socket no longer shows as readable.
bool TlsSession::pending() const { return ssl_ && !broken_ && SSL_has_pending(ssl_) == 1; }

bool TlsSession::resumed() const { return ssl_ && SSL_session_reused(ssl_) == 1; }

bool TlsSession::sendEnd() {
    if (endSent_ || broken_ || !ssl_) return true;
    ERR_clear_error();
    int rc = SSL_shutdown(ssl_);
    if (rc >= 0) {
        endSent_ = true;
        return true;
    }
    int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) return false;
    broken_ = true;
    ERR_clear_error();
    return true;
}

std::string TlsSession::peerCommonName() const {
    if (!ssl_) return {};
    X509* cert = SSL_get0_peer_certificate(ssl_);
    if (!cert || SSL_get_verify_result(ssl_) != X509_V_OK) return {};
    X509_NAME* subject = X509_get_subject_name(cert);
    int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0) return {};
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (n < 0) return {};
    std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return name;
}
