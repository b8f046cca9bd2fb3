#pragma once
// The operator line of a relay session's end, shared by the consumer and the provider side.
#include <string>

#include "platform/AsyncSocket.h"

namespace sessionlines {
// "session N ended: B bytes from WHO, B bytes to it; DETAIL", with what the session's
// local connection carried (WHO: "the local program", "the service"); no "; DETAIL" when
// detail is empty.
std::string ended(int sessionID, const CAsyncSocket* local, const char* who, const std::string& detail);
}  // namespace sessionlines
