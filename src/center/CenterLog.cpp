/*
 * Sends event lines to the operator log and renders names as escaped UTF-8 for them.
 */
#include "center/CenterLog.h"

#include <cstdio>

#include "platform/OperatorLog.h"
#include "platform/Text.h"

namespace centerlog {

void line(const std::string& text) { oplog::write(text); }

std::string quote(const std::u16string& name) {
    std::string utf8 = text::toUtf8(name);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        // Bytes of multibyte characters are 0x80 or above and pass through unchanged; a newline
        // becomes \x0A.
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace centerlog
