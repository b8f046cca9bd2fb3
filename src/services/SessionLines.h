#pragma once
// Pieces of the operator lines about relay sessions, shared by the consumer and the
// provider side.
#include <string>

#include "platform/AsyncSocket.h"

namespace sessionlines {
// What the local connection carried: "N bytes from WHO, M bytes to it" (WHO: "the local
// program", "the service").
std::string bytesCarried(const CAsyncSocket* local, const char* who);
// "; " + what, or "" for an empty what.
std::string detail(const std::string& what);
}  // namespace sessionlines
