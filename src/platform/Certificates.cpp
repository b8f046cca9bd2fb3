/*
 * Builds an ECDSA P-256 CA certificate, or a leaf certificate signed by such a CA, with OpenSSL
 * and writes each certificate and its key as PEM files. createCa and issue both make a fresh key,
 * fill an unsigned certificate through newCertificate, add X.509v3 extensions with addExtension,
 * sign with SHA-256, and hand the result to save. save encodes both into memory BIOs and writes
 * them through writeFile. Every failure returns false with a message in error, to which failed
 * appends OpenSSL's reason when there is one.
 */
#include "platform/Certificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/FileCheck.h"
#include "platform/TlsContext.h"

namespace certs {
namespace {

// Adapts an OpenSSL free function to unique_ptr, so keys, certificates and BIOs are freed on every
// early return.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Always returns false, so callers can write return failed(...); with what "cannot make a key" and
// reason "x" the message is "cannot make a key: x", and with an empty reason it is just what.
bool failed(std::string& error, const std::string& what) {
    std::string reason = tls::takeErrorReason();
    error = reason.empty() ? what : what + ": " + reason;
    return false;
}

// Null when generation fails; every caller checks before use.
Key newKey() { return Key(EVP_EC_gen("P-256")); }

// Writes the bytes of a memory BIO to path with the given mode (the file is replaced).
bool writeFile(const std::string& path, BIO* bio, mode_t mode, std::string& error) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    ::unlink(path.c_str());
    // Because the path was just unlinked, O_CREAT makes a new file with mode instead of keeping an
    // existing file's permissions; the umask still narrows open's mode, which the fchmod below
    // undoes.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return failed(error, "cannot write " + path + ": " + filecheck::systemReason(errno));
    // Cleared so that a short write, which sets no errno, gives a message without a stale system
    // reason.
    errno = 0;
    bool ok = ::fchmod(fd, mode) == 0 && ::write(fd, data, static_cast<std::size_t>(size)) == size;
    // close runs even after a failed write, and a failing close also fails the call.
    ok = ::close(fd) == 0 && ok;
    if (!ok) return failed(error, "cannot write " + path + (errno != 0 ? ": " + filecheck::systemReason(errno) : ""));
    return true;
}

bool save(const Cert& cert, const Key& key, const std::string& certFile, const std::string& keyFile,
          std::string& error) {
    Bio certPem(BIO_new(BIO_s_mem())), keyPem(BIO_new(BIO_s_mem()));
    if (!certPem || !keyPem || PEM_write_bio_X509(certPem.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return failed(error, "cannot encode the certificate");
    // The key is written first with 0600 and the certificate with 0644; && stops at the first
    // failure, so the certificate file is not written when the key cannot be.
    return writeFile(keyFile, keyPem.get(), 0600, error) && writeFile(certFile, certPem.get(), 0644, error);
}

// Parses value in OpenSSL's extension syntax (such as "critical,CA:TRUE") for nid and appends it;
// issuer matters for "keyid", which takes the issuer's subject key identifier. The extension is
// freed here because X509_add_ext appends a copy.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for key with the subject's common name, valid as asked, not yet signed.
Cert newCertificate(const std::string& commonName, EVP_PKEY* key, const Validity& validity) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    // 16 random bytes become a big-endian 128-bit serial through BN_bin2bn.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    serial[0] &= 0x7F;   // a positive serial number
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(bn);
    // Both times are offsets in seconds from now: with backdate 2 and days 825, notBefore is now -
    // 172800 s and notAfter is now - 172800 + 71280000 s, so backdating moves the end back as
    // well.
    const long start = -static_cast<long>(validity.backdate) * 86400;
    // X509_set_version is zero-based, so 2 means X.509 v3, the version that carries extensions.
    ok = ok && X509_set_version(cert.get(), 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(cert.get()), start) &&
         X509_gmtime_adj(X509_getm_notAfter(cert.get()), start + static_cast<long>(validity.days) * 86400) &&
         X509_set_pubkey(cert.get(), key) == 1 &&
         X509_NAME_add_entry_by_NID(X509_get_subject_name(cert.get()), NID_commonName, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1;
    return ok ? std::move(cert) : nullptr;
}

std::string altNameList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        in_addr a{};
        if (!list.empty()) list += ",";
        list += (::inet_pton(AF_INET, name.c_str(), &a) == 1 ? "IP:" : "DNS:") + name;
    }
    return list;
}

}  // namespace

bool createCa(const std::string& name, const Validity& validity, const std::string& certFile,
              const std::string& keyFile, std::string& error) {
    Key key = newKey();
    if (!key) return failed(error, "cannot make a key");
    Cert cert = newCertificate(name, key.get(), validity);
    // Self-signed: the issuer name is the subject, and the certificate is its own issuer context.
    // pathlen:0 lets it sign end-entity certificates only.
    if (!cert || X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1 ||
        !addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return failed(error, "cannot make the CA certificate");
    return save(cert, key, certFile, keyFile, error);
}

bool issue(const std::string& caCertFile, const std::string& caKeyFile, const std::string& commonName,
           const std::vector<std::string>& altNames, const Validity& validity, const std::string& certFile,
           const std::string& keyFile, std::string& error) {
    // A CA key file that keyFileIsPrivate rejects is refused before it is opened.
    if (!TlsContext::keyFileIsPrivate(caKeyFile, error)) return false;
    Bio caCertIn(BIO_new_file(caCertFile.c_str(), "r")), caKeyIn(BIO_new_file(caKeyFile.c_str(), "r"));
    // A BIO that failed to open gives a null certificate or key, reported as unreadable.
    Cert ca(caCertIn ? PEM_read_bio_X509(caCertIn.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!ca) return failed(error, "cannot read CA certificate " + caCertFile);
    Key caKey(caKeyIn ? PEM_read_bio_PrivateKey(caKeyIn.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!caKey) return failed(error, "cannot read CA key " + caKeyFile);
    Key key = newKey();
    if (!key) return failed(error, "cannot make a key");
    Cert cert = newCertificate(commonName, key.get(), validity);
    // The leaf cannot sign certificates, may serve both server and client authentication, and gets
    // its authority key identifier from the CA certificate.
    bool ok = cert && X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get())) == 1 &&
              addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
              addExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature") &&
              addExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth,clientAuth") &&
              addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid");
    // Without altNames the certificate names only its common name.
    if (ok && !altNames.empty()) ok = addExtension(cert.get(), ca.get(), NID_subject_alt_name, altNameList(altNames));
    if (!ok || X509_sign(cert.get(), caKey.get(), EVP_sha256()) == 0)
        return failed(error, "cannot make the certificate for " + commonName);
    return save(cert, key, certFile, keyFile, error);
}

}  // namespace certs
