/*
 * Resolves the agent's TLS settings into a client TLS context, or into an error text. load reads
 * TLSCA, TLSCERT and TLSKEY from section SYSTEM. All three empty means clear text; one missing, or
 * a credentials path that cannot be resolved, is an error. Otherwise each value goes through
 * centerTlsFile before the context is created.
 */
#include "control/CenterTls.h"

#include <cstdlib>

#include "platform/Profile.h"
#include "platform/Settings.h"

namespace {
constexpr char kSection[] = "SYSTEM";
constexpr char kCredentialsPrefix[] = "${CREDENTIALS_DIRECTORY}/";
}  // namespace

std::string centerTlsFile(const std::string& value, const std::string& settingsDir) {
    if (value.empty() || value[0] == '/') return value;
    if (value.rfind(kCredentialsPrefix, 0) == 0) {
        const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
        if (!credentials || !*credentials) return std::string();
        // Example: with CREDENTIALS_DIRECTORY set to /run/creds,
        // "${CREDENTIALS_DIRECTORY}/key.pem" becomes "/run/creds/key.pem"; sizeof minus one leaves
        // out the terminating NUL, so exactly the prefix is cut.
        return std::string(credentials) + "/" + value.substr(sizeof kCredentialsPrefix - 1);
    }
    return settingsDir + "/" + value;
}

CenterTls CenterTls::load(const std::string& iniPath) {
    CenterTls tls;
    enum { Ca, Cert, Key };
    const char* const names[] = {"TLSCA", "TLSCERT", "TLSKEY"};
    std::string values[3];
    for (int i : {Ca, Cert, Key}) values[i] = profile::getString(iniPath, kSection, names[i], "");
    if (values[Ca].empty() && values[Cert].empty() && values[Key].empty()) return tls;
    std::string files[3];
    for (int i : {Ca, Cert, Key}) {
        if (values[i].empty()) {
            tls.error = std::string("TLS needs TLSCA, TLSCERT and TLSKEY together; ") + names[i] + " is not set";
            return tls;
        }
        files[i] = centerTlsFile(values[i], settings::programDirectory());
        if (files[i].empty()) {
            tls.error = std::string(names[i]) +
                        " names ${CREDENTIALS_DIRECTORY}, which is not set (systemd sets it for a service with "
                        "LoadCredential=)";
            return tls;
        }
    }
    tls.context = TlsContext::create(TlsContext::Role::Client, files[Cert], files[Key], files[Ca], tls.error);
    // The context stays null, and the error from create is prefixed with the keys it concerns.
    if (!tls.context) tls.error = "TLS settings (TLSCA, TLSCERT, TLSKEY): " + tls.error;
    return tls;
}
