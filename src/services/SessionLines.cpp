#include "services/SessionLines.h"

namespace sessionlines {

std::string bytesCarried(const CAsyncSocket* local, const char* who) {
    if (!local) return "byte counts not available";
    return std::to_string(local->bytesReceived()) + " bytes from " + who + ", " + std::to_string(local->bytesSent()) +
           " bytes to it";
}

std::string detail(const std::string& what) { return what.empty() ? what : "; " + what; }

}  // namespace sessionlines
