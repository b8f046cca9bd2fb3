#include "services/SessionLines.h"

namespace sessionlines {

std::string bytesCarried(const CAsyncSocket* local, const char* who) {
    std::uint64_t sent = 0, received = 0;
    if (!local || !local->GetByteCounts(sent, received)) return "byte counts not available";
    return std::to_string(received) + " bytes from " + who + ", " + std::to_string(sent) + " bytes to it";
}

std::string detail(const std::string& what) { return what.empty() ? what : "; " + what; }

}  // namespace sessionlines
