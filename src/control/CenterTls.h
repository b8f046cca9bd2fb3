#pragma once
// The agent's TLS settings for its connections to the Center: keys TLSCA, TLSCERT and
// TLSKEY of section SYSTEM in the settings file (file paths, see centerTlsFile). None set:
// clear text. All three set and usable: TLS on the control connection and on every relay
// connection. Anything else is an error that keeps the agent from connecting, so that it
// never falls back to clear text.
#include <memory>
#include <string>

#include "platform/TlsContext.h"

// What a relay connection needs to speak TLS to the Center: the context of the live
// control connection and the name its certificate was checked against.
struct CenterTlsPeer {
    std::shared_ptr<const TlsContext> context;   // null: clear text
    std::string name;
};

// Where the file of a TLS setting is: an absolute path as it stands; a value starting with
// "${CREDENTIALS_DIRECTORY}/" in the directory that systemd gives a service its credentials
// in (the environment variable of that name); any other path relative to settingsDir.
// Empty when the value names the credentials directory and the variable is not set.
std::string centerTlsFile(const std::string& value, const std::string& settingsDir);

struct CenterTls {
    std::shared_ptr<const TlsContext> context;   // null: clear text, or an error
    std::string error;                           // which setting is wrong, and why

    // Reads the keys from the settings file at iniPath and loads the files.
    static CenterTls load(const std::string& iniPath);
};
