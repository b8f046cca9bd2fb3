#pragma once
// The agent's TLS settings for its connections to the Center: keys TLSCA, TLSCERT and
// TLSKEY of section SYSTEM in the settings file (file paths; a relative path is relative
// to the settings directory). None set: clear text. All three set and usable: TLS on the
// control connection and on every relay connection. Anything else is an error that keeps
// the agent from connecting, so that it never falls back to clear text.
#include <memory>
#include <string>

#include "platform/TlsContext.h"

// What a relay connection needs to speak TLS to the Center: the context of the live
// control connection and the name its certificate was checked against.
struct CenterTlsPeer {
    std::shared_ptr<const TlsContext> context;   // null: clear text
    std::string name;
};

struct CenterTls {
    std::shared_ptr<const TlsContext> context;   // null: clear text, or an error
    std::string error;                           // which setting is wrong, and why

    // Reads the keys from the settings file at iniPath and loads the files.
    static CenterTls load(const std::string& iniPath);
};
