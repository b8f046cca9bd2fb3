#pragma once
// Making the certificates of a TLS network (PEM files): a CA for the network, a
// certificate for the Center that names the host names and addresses agents use to
// reach it, and one for each agent that names its node. Keys are ECDSA P-256; private
// key files are written readable by their owner only (0600).
#include <string>
#include <vector>

namespace certs {

struct Validity {
    int days = 825;       // how long the certificate is valid
    int backdate = 0;     // days before now that it becomes valid (tests make expired ones)
};

// A self-signed CA certificate and its key.
bool createCa(const std::string& name, const Validity& validity, const std::string& certFile,
              const std::string& keyFile, std::string& error);

// A certificate for commonName signed by the CA. altNames (DNS names or dotted IPv4
// addresses) go into the subject's alternative names; a server certificate needs them,
// since clients check the name they connected to.
bool issue(const std::string& caCertFile, const std::string& caKeyFile, const std::string& commonName,
           const std::vector<std::string>& altNames, const Validity& validity, const std::string& certFile,
           const std::string& keyFile, std::string& error);

}  // namespace certs
