#include "control/CenterTls.h"

#include "platform/Profile.h"
#include "platform/Settings.h"

namespace {
constexpr char kSection[] = "SYSTEM";

std::string resolve(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return settings::pathOf(path);
}
}  // namespace

CenterTls CenterTls::load(const std::string& iniPath) {
    CenterTls tls;
    const std::string ca = profile::getString(iniPath, kSection, "TLSCA", "");
    const std::string cert = profile::getString(iniPath, kSection, "TLSCERT", "");
    const std::string key = profile::getString(iniPath, kSection, "TLSKEY", "");
    if (ca.empty() && cert.empty() && key.empty()) return tls;
    for (auto [name, value] : {std::pair{"TLSCA", &ca}, {"TLSCERT", &cert}, {"TLSKEY", &key}}) {
        if (value->empty()) {
            tls.error = std::string("TLS needs TLSCA, TLSCERT and TLSKEY together; ") + name + " is not set";
            return tls;
        }
    }
    tls.context = TlsContext::create(TlsContext::Role::Client, resolve(cert), resolve(key), resolve(ca), tls.error);
    if (!tls.context) tls.error = "TLS settings (TLSCA, TLSCERT, TLSKEY): " + tls.error;
    return tls;
}
