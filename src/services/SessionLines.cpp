/*
 * Builds the end line of a relay session from the local socket's byte counters, with a fixed note
 * in place of the counts when no socket is given.
 */
#include "services/SessionLines.h"

namespace sessionlines {

std::string ended(int sessionID, const CAsyncSocket* local, const char* who, const std::string& detail) {
    std::string line = "session " + std::to_string(sessionID) + " ended: ";
    // Received bytes are those that came from who, and sent bytes those that went to it.
    if (local)
        line += std::to_string(local->bytesReceived()) + " bytes from " + who + ", " +
                std::to_string(local->bytesSent()) + " bytes to it";
    else
        line += "byte counts not available";
    if (!detail.empty()) line += "; " + detail;
    return line;
}

}  // namespace sessionlines
